/*
 * Shows two floating lists, search suggestions and search history, and reports the user's choice
 * through event nodes. The shared base class creates the window, builds one row per entry, places
 * the list over an anchor rectangle and follows the mouse in a pre-message listener; the two
 * subclasses fill the rows and decide what a click fires. Create comes first, then a fill, which
 * starts with CleanData, then ShowResult. A click counts only while the state is kItemHovered and
 * the hover index points at an existing row.
 */
#include "SearchDropDowns.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/WindowPlacement.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/UtilHB.h>

namespace {

constexpr const wchar_t* kSmartSource = L"windows\\HBSmartSearchWnd";
constexpr const wchar_t* kHistorySource = L"windows\\HBDefaultSearchWnd";
constexpr const wchar_t* kSmartItem = L"platformxtml:SearchWnd.xml|SmartSearchItemFrame";
constexpr const wchar_t* kHistoryItem = L"platformxtml:SearchWnd.xml|HistoryItemFrame";

// COM promises a stable pointer only for the IUnknown got by QueryInterface, and the rows may hold
// other interfaces of the same objects, so comparing a and b directly could miss a match. Null
// matches nothing, not even null.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b)
    return false;
  CComPtr<IUnknown> ua, ub;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  return ua && ua == ub;
}

}  // namespace

// ---- event nodes --------------------------------------------------------------------------------------------

void CSearchEventNode::Bind(std::weak_ptr<void> owner, Handler handler) {
  // The handler is kept no longer than its owner: Fire sweeps out entries whose owner has expired.
  // An empty weak_ptr counts as expired, so its handler would be removed without running.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_handlers.emplace_back(std::move(owner), std::move(handler));
}

void CSearchEventNode::Fire(const CStringW& text) {
  // The lock is held while the handlers run, so Bind on another thread waits; being recursive, it
  // lets a handler call Bind or Fire on this thread.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto it = m_handlers.begin(); it != m_handlers.end();) {
    if (it->first.expired()) {
      it = m_handlers.erase(it);
      continue;
    }
    // A copy: the handler may bind or fire again.
    Handler handler = it->second;
    ++it;
    handler(text);
  }
}

size_t CSearchEventNode::Count() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_handlers.size();
}

// ---- the common part ----------------------------------------------------------------------------------------

CHBSearchDropDown::CHBSearchDropDown(const wchar_t* layout, const wchar_t* listName, const wchar_t* source,
                                     bool history)
    : m_layout(layout), m_listName(listName), m_source(source), m_bHistory(history) {}

CHBSearchDropDown::~CHBSearchDropDown() {
  // The derived part is already gone here, so a destroy event raised by this call reaches this
  // class's handler, not the one of the history window.
  if (IsWindow())
    Destroy();
}

void CHBSearchDropDown::Create(HWND) {
  if (IsWindow())
    return;
  // Built without owner: the drop-down floats over the main window; the smart one keeps itself on screen.
  CreateByXtml(nullptr, m_layout, !m_bHistory, !m_bHistory);
  if (!IsWindow()) {
    hbwrapper::LogAssert(m_source, __LINE__, L"m_pWnd");
    return;
  }
  ModifyStyleEx(0, 0x80000080, 0);
  m_pWnd->put_LayeredStyle(L"Volume_layerd");
  Util::HB::GetElementByName<IHBElement>(m_pWnd, m_listName, m_pList);
  if (!CreateExtras())
    return;
  InitializeListaner();
  if (!m_bHistory)
    melodex::WriteLog(melodex::kLogInfo, L"CHBSmartSearchWnd::Create() successfull");
}

void CHBSearchDropDown::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  m_preMessageSink.Create(this);
  m_preMessageSink.SetPreMessage(this, &CHBSearchDropDown::OnPreMessage);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->AddMessageListener(m_preMessageSink.get());
}

HRESULT CHBSearchDropDown::OnHBMsg_ShowWindow(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}

HRESULT CHBSearchDropDown::OnHBEvent_Destroy(INVData* data) {
  // The sink is silenced and unhooked before the elements go, so OnPreMessage does not run on a
  // half-cleared list. The index is reset together with the rows it refers to.
  m_preMessageSink.ClearPreMessage();
  if (m_pWnd)
    if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
      supporter->RemoveMessageListener(m_preMessageSink.get());
  m_pList.Release();
  m_pHoverElement.Release();
  m_vecItems.clear();
  m_iHoverIndex = -1;
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

void CHBSearchDropDown::SetHidden(IHBElement* parent, const wchar_t* name, bool hidden) {
  CComPtr<IHBFrame> element;
  if (Util::HB::GetElementByName<IHBFrame>(parent, name, element) && element)
    element->put_Hidden(hidden);
}

// Builds a row inside m_pList and looks up the parts the other methods rely on. If one is missing
// the frame is destroyed again, so m_vecItems holds complete rows only.
bool CHBSearchDropDown::AddItem(const wchar_t* itemLayout, Item item, bool withArrow) {
  CComPtr<IHBElement> frame;
  melodex::CreateHBObjectByXtml(itemLayout, &typeid(IHBElement), reinterpret_cast<void**>(&frame), m_pList, nullptr);
  if (!frame) {
    hbwrapper::LogAssert(m_source, __LINE__, L"pFrame");
    return false;
  }
  CComPtr<IHBCheckButton> button;
  CComPtr<IHBControl> text, selText;
  if (!Util::HB::GetElementByName<IHBCheckButton>(frame, L"SearchMatchItem", button) || !button) {
    hbwrapper::LogAssert(m_source, __LINE__, L"pItemBtn");
    frame->Destroy();
    return false;
  }
  if (!Util::HB::GetElementByName<IHBControl>(frame, L"MatchText", text) || !text) {
    hbwrapper::LogAssert(m_source, __LINE__, L"pTextStatic");
    frame->Destroy();
    return false;
  }
  if (!Util::HB::GetElementByName<IHBControl>(frame, L"selectItem", selText) || !selText) {
    hbwrapper::LogAssert(m_source, __LINE__, L"pSelTextStatic");
    frame->Destroy();
    return false;
  }
  if (m_bHistory) {
    CComPtr<IHBElement> del;
    if (!Util::HB::GetElementByName<IHBElement>(frame, L"deleteHistoryItemBtn", del) || !del) {
      hbwrapper::LogAssert(m_source, __LINE__, L"pDeleteBtn");
      frame->Destroy();
      return false;
    }
    item.deleteButton = del;
    SetHidden(frame, L"deleteHistoryItemBtn", true);
  } else {
    CComPtr<IHBFrame> arrow;
    if (!Util::HB::GetElementByName<IHBFrame>(frame, L"arrowIcon", arrow) || !arrow) {
      hbwrapper::LogAssert(m_source, __LINE__, L"pArrowStatic");
      frame->Destroy();
      return false;
    }
    arrow->put_Hidden(!withArrow);
  }
  // Each row carries its text twice, in MatchText and in selectItem; Highlight swaps which of them
  // is visible, and a new row starts unhighlighted.
  selText->put_Hidden(TRUE);
  if (!item.text.IsEmpty()) {
    text->put_Text(item.text);
    selText->put_Text(item.text);
    button->put_Name(item.text);
    button->put_ToolTip(item.text);
  }
  button->put_Cursor(L"hand");
  item.frame = frame;
  item.button = button;
  m_vecItems.push_back(std::move(item));
  return true;
}

void CHBSearchDropDown::Highlight(Item& item, bool on) {
  item.highlighted = on;
  if (CComQIPtr<IHBCheckButton> button{item.button})
    button->put_Checked(on);
  SetHidden(item.frame, L"MatchText", on);
  SetHidden(item.frame, L"selectItem", !on);
  CComPtr<IHBElement> num;
  if (Util::HB::GetElementByName<IHBElement>(item.frame, L"MatchNumText", num) && num) {
    SetHidden(item.frame, L"MatchNumText", on);
    SetHidden(item.frame, L"selectNumItem", !on);
  }
}

void CHBSearchDropDown::CleanData() {
  // SWP_NOSIZE is not given, so the window shrinks to 0 by 0 in place; ShowResult sets a size
  // again.
  if (HWND hwnd = GetHMainWindow())
    melodex::MusicSetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE,
                               L"CHBDefaultSearchWnd::CleanData SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE");
  if (m_pList) {
    LONG count = 0;
    m_pList->get_ChildCount(&count);
    // From the last to the first, so that a removal does not shift the children still to visit.
    for (LONG i = count - 1; i >= 0; --i) {
      CComPtr<IHBElement> child;
      m_pList->GetChild(i, &child);
      if (!child) {
        hbwrapper::LogAssert(m_source, __LINE__, L"pElement");
        break;
      }
      m_pList->RemoveChild(child);
      child->Destroy();
    }
  }
  m_vecItems.clear();
  m_iHoverIndex = -1;
  m_pHoverElement.Release();
  m_nState = kListCleared;
}

void CHBSearchDropDown::ShowResult(const RECT& anchor, bool boxVisible) {
  if (!IsWindow()) {
    melodex::WriteLog(melodex::kLogInfo, m_bHistory ? L"CHBDefaultSearchWnd::ShowResult windows is gone!"
                                                    : L"CHBSmartSearchWnd::ShowResult window is gone!");
    return;
  }
  if (!m_bHistory)
    melodex::WriteLog(melodex::kLogInfo, L"CHBSmartSearchWnd::ShowResult");
  if (Empty())
    return;
  if (!m_pList) {
    hbwrapper::LogAssert(m_source, __LINE__, L"pItemStackPanel");
    return;
  }
  if (!m_bHistory)
    melodex::WriteLog(melodex::kLogInfo, L"CHBSmartSearchWnd::ShowResult find SearchList successful");
  // The list is as tall as its items (it measures itself); the window adds its margins.
  SIZE list{0, 0};
  if (CComQIPtr<IHBCalcSizeSupporter> calc{m_pList})
    calc->CalcSize(-1, -1, &list);
  // With an anchor of left 100, top 50, right 400 and a list 200 high, the history window goes to
  // (107, 52) with a size of 292 by 220; the suggestions start at x = 109.
  const int height = int(list.cy) + 20;
  const int x = anchor.left + (m_bHistory ? 7 : 9);
  const int y = anchor.top + 2;
  const int width = anchor.right - anchor.left - 8;
  melodex::MusicSetWindowPos(GetHMainWindow(), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE,
                             L"CHBDefaultSearchWnd::ShowResult SWP_NOZORDER | SWP_NOACTIVATE");
  ShowWindow(boxVisible ? SW_SHOW : SW_HIDE);
}

void CHBSearchDropDown::Hide() {
  // The rows survive hiding, so the highlight is taken off now; otherwise the row would still look
  // hovered at the next ShowResult. The reset index also makes a following click do nothing.
  if (m_iHoverIndex >= 0 && size_t(m_iHoverIndex) < m_vecItems.size())
    Highlight(m_vecItems[m_iHoverIndex], false);
  m_iHoverIndex = -1;
  m_pHoverElement.Release();
  if (IsWindow())
    ShowWindow(SW_HIDE);
}

int CHBSearchDropDown::ItemOf(IHBFrame* target) const {
  // The message may target an element inside a row, so the search climbs from the target through
  // its parents until a row's button or frame matches. Running out of parents, or a null target,
  // gives -1.
  for (CComPtr<IHBElement> e = target; e;) {
    for (size_t i = 0; i < m_vecItems.size(); ++i)
      if (SameObject(e, m_vecItems[i].button) || SameObject(e, m_vecItems[i].frame))
        return int(i);
    CComPtr<IHBElement> parent;
    e->get_Parent(&parent);
    e = parent;
  }
  return -1;
}

HRESULT CHBSearchDropDown::OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg)
    return S_OK;
  switch (arg->uMsg) {
    case HBMSG_MOUSEMOVE: {
      // The old row is reset before the new one is looked up, which also covers leaving the rows:
      // index is then -1, and OnHover still gets it to reset its own decorations.
      if (m_iHoverIndex >= 0 && size_t(m_iHoverIndex) < m_vecItems.size())
        Highlight(m_vecItems[m_iHoverIndex], false);
      m_iHoverIndex = -1;
      m_pHoverElement.Release();
      const int index = ItemOf(target);
      if (index >= 0) {
        m_iHoverIndex = index;
        m_pHoverElement = m_vecItems[index].button;
        m_nState = kItemHovered;
        Highlight(m_vecItems[index], true);
      }
      OnHover(index);
      break;
    }
    case HBMSG_LBUTTONDOWN:
    case HBMSG_LBUTTONUP:
      // Press and release both lead here. A handler that hides or refills the list on the press
      // sets the hover index to -1, so the release finds no row unless the mouse has moved onto
      // one in between.
      if (m_nState == kItemHovered && m_iHoverIndex >= 0 && size_t(m_iHoverIndex) < m_vecItems.size()) {
        // A copy: the handlers may rebuild the list.
        Item item = m_vecItems[m_iHoverIndex];
        m_strCurText = item.text;
        OnItemChosen(item, HBArgPoint(arg));
      }
      break;
    case HBMSG_ACTIVATE:
      if (arg->p1 == 0)
        Hide();
      break;
    default:
      break;
  }
  return S_OK;
}

// ---- suggestions --------------------------------------------------------------------------------------------

CHBSmartSearchWnd::CHBSmartSearchWnd() : CHBSearchDropDown(kLayout, L"SearchList", kSmartSource, false) {}

void CHBSmartSearchWnd::AddSmartSearchList(const std::vector<CStringW>& list) {
  CleanData();
  m_vecSuggestion = list;
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    Item item;
    item.text = list[i];
    // The test for the last entry comes first, so a single entry gets 2; three entries get 1, 0,
    // 2. The arrow is shown on the first and the last row.
    item.kind = i + 1 == n ? 2 : (i == 0 ? 1 : 0);
    AddItem(kSmartItem, std::move(item), i + 1 == n || i == 0);
  }
}

void CHBSmartSearchWnd::OnItemChosen(const Item& item, POINT) {
  SelectItem.Fire(item.text);
}

// ---- history ------------------------------------------------------------------------------------------------

CHBDefaultSearchWnd::CHBDefaultSearchWnd() : CHBSearchDropDown(kLayout, L"HistoryList", kHistorySource, true) {}

bool CHBDefaultSearchWnd::CreateExtras() {
  // Leaves out either loaded or null: a Load result other than S_OK, S_FALSE included, releases
  // the texture, and SetIcon skips a null one.
  auto texture = [](const wchar_t* path, CComPtr<IHBTexture>& out) {
    out.Release();
    if (!Util::HB::CreateObject(IID_IHBTexture, IID_IHBTexture, reinterpret_cast<void**>(&out)) || !out)
      return false;
    out->put_Image(path);
    if (out->Load() != S_OK) {
      out.Release();
      return false;
    }
    return true;
  };
  if (!texture(kNormalIcon, m_pTextureHisNormalImage)) {
    hbwrapper::LogAssert(m_source, __LINE__, L"m_pTextureHisNormalImage");
    return false;
  }
  if (!texture(kHoverIcon, m_pTextureHisHoverImage)) {
    hbwrapper::LogAssert(m_source, __LINE__, L"m_pTextureHisHoverImage");
    return false;
  }
  return true;
}

HRESULT CHBDefaultSearchWnd::OnHBEvent_Destroy(INVData* data) {
  m_pTextureHisNormalImage.Release();
  m_pTextureHisHoverImage.Release();
  return CHBSearchDropDown::OnHBEvent_Destroy(data);
}

void CHBDefaultSearchWnd::SetIcon(const Item& item, IHBTexture* texture) {
  CComPtr<IHBImageStatic> icon;
  if (texture && Util::HB::GetElementByName<IHBImageStatic>(item.frame, L"historyIcon", icon) && icon)
    icon->put_Image(texture);
}

BOOL CHBDefaultSearchWnd::UpdateHistoryList(const std::vector<CStringW>& shown) {
  CleanData();
  m_history = shown;
  bool added = false;
  int number = 1;
  for (const CStringW& word : shown) {
    Item item;
    item.text = word;
    item.number = number;
    if (AddItem(kHistoryItem, std::move(item), false)) {
      // The local item was moved from, so the icon goes to the stored row. The number advances
      // only on success: if the second of three words fails, the others get 1 and 2.
      SetIcon(m_vecItems.back(), m_pTextureHisNormalImage);
      ++number;
      added = true;
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CHBDefaultSearchWnd::UpdateHistoryList done!");
  return added;
}

void CHBDefaultSearchWnd::OnHover(int index) {
  // Visits each row, so at most one shows the delete button and the hover icon; an index of -1
  // puts them all back to normal.
  for (int i = 0; i < int(m_vecItems.size()); ++i) {
    Item& item = m_vecItems[i];
    const bool hovered = i == index;
    if (!hovered)
      Highlight(item, false);
    SetHidden(item.frame, L"deleteHistoryItemBtn", !hovered);
    if (hovered)
      if (CComQIPtr<IHBFrame> del{item.deleteButton})
        del->put_Enable(TRUE);
    SetIcon(item, hovered ? m_pTextureHisHoverImage : m_pTextureHisNormalImage);
  }
}

void CHBDefaultSearchWnd::OnItemChosen(const Item& item, POINT cursor) {
  RECT del{0, 0, 0, 0};
  // Starts as TRUE, so a row whose delete button cannot be reached counts as a selection.
  BOOL hidden = TRUE;
  if (CComQIPtr<IHBFrame> button{item.deleteButton}) {
    button->get_ScreenRect(&del);
    button->get_Hidden(&hidden);
  }
  // The right and bottom edges are outside: with left 100 and right 116, x = 115 can delete while
  // x = 116 selects.
  const bool onDelete = cursor.x >= del.left && cursor.x < del.right && cursor.y >= del.top && cursor.y < del.bottom;
  if (!hidden && onDelete)
    DeleteItem.Fire(item.text);
  else
    SelectItem.Fire(item.text);
}
