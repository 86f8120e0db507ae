/*
 * Turns edit events, mouse clicks, Enter and the button into calls on m_box, and carries out what
 * m_box asks back through the ISearchBoxHost methods. Create has to succeed before anything
 * arrives here, since it finds the elements and registers the listeners; Destroy takes the same
 * links down again. The colour of the text and the placeholder follow the focus. Two flags and a
 * short timer decide when a click selects the whole text.
 */
#include "MainSearchBox.h"

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/UtilHB.h>

namespace {

constexpr const wchar_t* kSource = L"CantixDlg";

}  // namespace

// m_box receives `this` while the members declared after it, the drop-downs among them, are not
// yet constructed, so its constructor must not call back into the host.
CMainSearchBox::CMainSearchBox(CCantixDlgCore* core, IHBWin* layout, HWND notify, IConfigInfo* store)
    : m_core(core), m_layout(layout), m_notify(notify), m_box(this, store) {
  m_request.RegNotifyWnd(notify);
  std::weak_ptr<void> token = m_token;
  m_smart.SelectItem.Bind(token, [this](const CStringW& text) {
    if (m_smart.IsWindow())
      m_box.OnSmartSearchSelectItem(text);
  });
  m_history.SelectItem.Bind(token, [this](const CStringW& text) { m_box.OnHistorySelectItem(text); });
  m_history.DeleteItem.Bind(token, [this](const CStringW& text) { m_box.OnHistoryDeleteItem(text); });
}

CMainSearchBox::~CMainSearchBox() {
  Destroy();
  m_request.UnRegNotifyWnd(m_notify);
}

// The constructor has already registered the notify window, so a failed Create simply drops the
// box and lets the destructor unregister it.
std::unique_ptr<IMainSearchBox> CMainSearchBox::ForMainWindow(CCantixDlgCore* core, IHBWin* layout, HWND notify) {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  auto box = std::make_unique<CMainSearchBox>(core, layout, notify, store);
  if (!box->Create())
    return nullptr;
  return box;
}

bool CMainSearchBox::Create() {
  if (!m_layout)
    return false;
  Util::HB::GetElementByName<IHBEdit>(m_layout, L"Search_RichEdit", m_pSearchEdit);
  Util::HB::GetElementByName<IHBElement>(m_layout, L"Button_Search", m_btnSearch);
  // Only the edit is required. Without the button its click is lost, but Enter still starts a
  // search.
  if (!m_pSearchEdit) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pSearchEdit");
    return false;
  }
  // The layout's own colour has to be read before the placeholder grey is put; afterwards the grey
  // would be remembered as the normal colour.
  m_pSearchEdit->get_TextColor(&m_clrNormalText);
  m_pSearchEdit->put_DefaultText(CSearchBox::kPlaceholder);
  m_pSearchEdit->put_TextColor(kPlaceholderColor);
  m_events.AddListener(m_pSearchEdit, HBEVT_EDIT_CHANGE, &CMainSearchBox::OnTextChanged);
  m_events.AddListener(m_pSearchEdit, HBEVT_EDIT_SETFOCUS, &CMainSearchBox::OnSetFocus);
  m_events.AddListener(m_pSearchEdit, HBEVT_EDIT_KILLFOCUS, &CMainSearchBox::OnKillFocus);
  if (m_btnSearch)
    m_events.AddListener(m_btnSearch, HBEVT_CLICK, &CMainSearchBox::OnSearchClick);
  // The sink sees mouse and key messages before the edit does, which the edit events above do not
  // offer.
  m_editSink.Create(this);
  m_editSink.SetPreMessage(this, &CMainSearchBox::OnEditPreMessage);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pSearchEdit})
    supporter->AddMessageListener(m_editSink.get());
  CreateDropDowns();
  return true;
}

// Called by Create and by ResetDropDowns. The window tests keep a drop-down that already exists,
// and the history is loaded again on each call.
void CMainSearchBox::CreateDropDowns() {
  HWND owner = nullptr;
  if (m_layout)
    m_layout->get_hWnd(&owner);
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::CreateHBSearchMatchWnd()");
  if (!m_smart.IsWindow())
    m_smart.Create(owner);
  if (!m_history.IsWindow())
    m_history.Create(owner);
  m_box.LoadSearchHistory();
}

// Both windows are destroyed first, because CreateDropDowns would otherwise keep the old ones;
// hiding them at the end leaves neither open after the reset.
void CMainSearchBox::ResetDropDowns() {
  if (m_smart.IsWindow())
    m_smart.Destroy();
  if (m_history.IsWindow())
    m_history.Destroy();
  CreateDropDowns();
  m_smart.Hide();
  m_history.Hide();
}

void CMainSearchBox::Destroy() {
  // The timer goes first so that no delayed selection starts during the teardown. The sink has to
  // be removed while m_pSearchEdit is still held, because the edit is what it is registered with.
  NVTimer::EraseTimerCallback(&m_clickTimer, kClickTimer);
  m_events.RemoveAllListeners();
  if (m_pSearchEdit)
    if (CComQIPtr<IHBMessageSupporter> supporter{m_pSearchEdit})
      supporter->RemoveMessageListener(m_editSink.get());
  m_editSink.ClearPreMessage();
  m_pSearchEdit.Release();
  m_btnSearch.Release();
  if (m_smart.IsWindow())
    m_smart.Destroy();
  if (m_history.IsWindow())
    m_history.Destroy();
}

// ---- the box's events ---------------------------------------------------------------------------------------

HRESULT CMainSearchBox::OnTextChanged(INVData*) {
  // With either drop-down missing the whole change is ignored, the colour and the flags included.
  if (!DropDownsReady())
    return S_OK;
  m_bSelectAllOnClick = true;
  // Typing right after the click: selecting the text now would have the next key replace what was typed.
  NVTimer::EraseTimerCallback(&m_clickTimer, kClickTimer);
  m_box.OnTextChanged();
  if (m_pSearchEdit)
    m_pSearchEdit->put_TextColor(m_clrNormalText);
  return S_OK;
}

HRESULT CMainSearchBox::OnSetFocus(INVData*) {
  // While the box has the focus its placeholder is empty.
  if (m_pSearchEdit) {
    m_pSearchEdit->put_DefaultText(L"");
    m_pSearchEdit->put_TextColor(m_clrNormalText);
  }
  m_box.OnSetFocus();
  return S_OK;
}

HRESULT CMainSearchBox::OnKillFocus(INVData*) {
  m_box.OnKillFocus();
  // Both flags are set back for the next focus: its first click may start the timer, and the timer
  // may select the text.
  m_bSelectAllOnClick = true;
  m_bSearchClickTimer = false;
  if (m_pSearchEdit) {
    m_pSearchEdit->put_DefaultText(CSearchBox::kPlaceholder);
    m_pSearchEdit->put_TextColor(kPlaceholderColor);
  }
  return S_OK;
}

HRESULT CMainSearchBox::OnSearchClick(INVData*) {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::OnHBEvent_SearchSongBtnClick begin");
  m_box.SearchFromBox();
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::OnHBEvent_SearchSongBtnClick end");
  return S_OK;
}

// A click is not marked handled, so the edit still processes it. Enter is marked handled, so the
// key ends here after starting the search.
HRESULT CMainSearchBox::OnEditPreMessage(IHBFrame*, tagBaseArg* arg, BOOL* handled, LRESULT*, BOOL*) {
  if (!arg)
    return S_OK;
  if (arg->uMsg == HBMSG_LBUTTONDOWN) {
    OnClickInBox();
  } else if (arg->uMsg == HBMSG_KEYDOWN && arg->wParam == VK_RETURN) {
    m_box.SearchFromBox();
    if (handled)
      *handled = TRUE;
  }
  return S_OK;
}

void CMainSearchBox::OnClickInBox() {
  if (!DropDownsReady())
    return;
  if (!m_pSearchEdit) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pSearchEdit");
    return;
  }
  // Trimming works on a copy. A box holding only spaces, such as "  ", counts as empty, so m_box
  // gets the click even while suggestions are showing.
  CStringW text = GetBoxText();
  text.Trim(L' ');
  // Suggestions already on screen stay as they are.
  if (text.IsEmpty() || m_smart.GetHidden())
    m_box.OnClickInBox();
  // This runs ahead of the edit's own handling of the click, so the selection waits 100 ms. The
  // flag is not cleared when the timer fires, only when the focus is lost, so a second click in
  // the same focus starts no new timer.
  if (!m_bSearchClickTimer) {
    m_clickTimer.SetTimeout(L"CMelodexDlg::LButtonDown", kClickTimer, kClickDelayMs);
    m_bSearchClickTimer = true;
  }
}

// The flag is used up by one selection; `always` selects regardless of it. m_box hears of the
// focus and the colour is set even when nothing was selected.
void CMainSearchBox::SelectAllOnClick(bool always) {
  if (!m_pSearchEdit)
    return;
  if (always || m_bSelectAllOnClick) {
    m_pSearchEdit->SelectAll();
    m_bSelectAllOnClick = false;
  }
  m_box.OnSetFocus();
  m_pSearchEdit->put_TextColor(m_clrNormalText);
}

// Receives the ticks of m_clickTimer as well as ids passed in through IMainSearchBox; an id that
// is neither of the two selection timers belongs to m_box.
void CMainSearchBox::OnTimer(UINT id) {
  if (id == kClickTimer)
    SelectAllOnClick(false);
  else if (id == kDoubleClickTimer)
    SelectAllOnClick(true);
  else
    m_box.OnTimer(id);
}

// The LPARAM has to carry the address of a std::vector<CStringW>; the cast cannot check it.
void CMainSearchBox::OnSuggestions(LPARAM list) {
  m_box.OnSuggestionReply(reinterpret_cast<std::vector<CStringW>*>(list));
}

void CMainSearchBox::SearchByKeyWord(const CString& key, int type) {
  m_box.SearchByKeyWord(key, type);
}

// ---- what the search logic needs of the box -----------------------------------------------------------------

CStringW CMainSearchBox::GetBoxText() {
  // CComBSTR frees the returned string. A missing edit or a null text both come out as an empty
  // string.
  CComBSTR text;
  if (m_pSearchEdit)
    m_pSearchEdit->get_Text(&text);
  return CStringW(text.m_str ? text.m_str : L"");
}

void CMainSearchBox::SetBoxText(const CStringW& text) {
  if (m_pSearchEdit)
    m_pSearchEdit->put_Text(text);
}

bool CMainSearchBox::BoxHasFocus() {
  BOOL focus = FALSE;
  if (m_pSearchEdit)
    m_pSearchEdit->get_HasFocus(&focus);
  return focus != FALSE;
}

bool CMainSearchBox::DropDownsReady() {
  return m_smart.IsWindow() && m_history.IsWindow();
}

bool CMainSearchBox::GetSearchAnchorRect(RECT* rect) {
  *rect = RECT{0, 0, 0, 0};
  if (!m_pSearchEdit)
    return false;
  RECT box{0, 0, 0, 0};
  m_pSearchEdit->get_ScreenRect(&box);
  // A box of {100, 50, 300, 80} is 30 high, so down is 27 and the result is {96, 77, 296, 107}:
  // the drop-down overlaps the box's lower edge by 3. A hidden box still gets its rectangle, but
  // the method returns false.
  const LONG down = (box.bottom - box.top) - 3;
  *rect = RECT{box.left - 4, box.top + down, box.right - 4, box.bottom + down};
  BOOL visible = FALSE;
  m_pSearchEdit->get_Visible(&visible);
  return visible != FALSE;
}

void CMainSearchBox::ShowSuggestions(const std::vector<CStringW>& items) {
  RECT anchor;
  const bool visible = GetSearchAnchorRect(&anchor);
  m_smart.AddSmartSearchList(items);
  m_smart.ShowResult(anchor, visible);
}

void CMainSearchBox::HideSuggestions() {
  m_smart.Hide();
}

void CMainSearchBox::ShowHistory(const std::vector<CStringW>& items) {
  RECT anchor;
  const bool visible = GetSearchAnchorRect(&anchor);
  // A false result from the update means the list is not to be shown, so a window left open from
  // before is hidden.
  if (m_history.UpdateHistoryList(items))
    m_history.ShowResult(anchor, visible);
  else
    m_history.Hide();
}

void CMainSearchBox::HideHistory() {
  m_history.Hide();
}

void CMainSearchBox::SendSuggestionRequest(const CStringW& key) {
  if (m_send)
    m_send(key);
  else
    m_request.Search(key);
}

void CMainSearchBox::OpenSearchPage(const CStringW& url) {
  // The tab is switched before its frame is asked for. TabFrame may give null, and then the
  // address goes only to SwitchTab.
  m_core->SwitchTab(100, FALSE, url);
  if (IPageFrameSeam* frame = m_core->TabFrame(100))
    frame->OpenUrl(url);
  m_core->services().ShowMainWindow(SW_SHOW);
}

bool CMainSearchBox::IsRecordingBusy() {
  return m_core->IsRecordingBusy();
}

void CMainSearchBox::ShowMessage(const wchar_t* text, const wchar_t* caption) {
  m_core->services().MessageBox(text, caption, 0, L"");
}
