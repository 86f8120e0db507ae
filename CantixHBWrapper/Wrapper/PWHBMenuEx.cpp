/*
 * Wraps one popup menu: creates it, adds items, widens it to fit their text, shows it and reports
 * clicks on chosen submenu items. CreatePopupMenu must come first; updates stay locked from there
 * until the menu is tracked or attached as a submenu. A click arrives at HBOnMessage, which looks
 * for the item's name in m_parentItems, calls the subscribers kept in a linked list under m_lock,
 * and then tears the menu down.
 */
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/PWHBMenuEx.h>
#include <win/window.h>

#include <cwchar>

namespace {
// Scoped lock that can be let go early; Leave clears lock_, so the destructor does not unlock a
// second time.
class Hold {
 public:
  explicit Hold(CZLPCritSec& lock) : lock_(&lock) { lock_->Lock(); }
  ~Hold() { Leave(); }
  void Leave() {
    if (lock_)
      lock_->Unlock();
    lock_ = nullptr;
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CZLPCritSec* lock_;
};
}  // namespace

CPWHBMenuEx::CPWHBMenuEx() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = kNonClientMetricsLegacySize;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
    m_font = CreateFontIndirectW(&metrics.lfMenuFont);
}

CPWHBMenuEx::~CPWHBMenuEx() {
  Release();
  RemoveAllEvent_ClickParentItem();
}

BOOL CPWHBMenuEx::CreatePopupMenu(IHBFrame* parent, int listen, CComBSTR style) {
  if (m_pMenuEx) {
    hbwrapper::Assert(L"!m_pMenuEx", L"PWHBMenuEx", __LINE__);
    return FALSE;
  }
  IHBMenu* made = nullptr;
  if (!Util::HB::CreateObject(IID_IHBMenu, IID_IHBMenu, reinterpret_cast<void**>(&made)) || !made) {
    hbwrapper::Assert(L"m_pMenuEx", L"PWHBMenuEx", __LINE__);
    return FALSE;
  }
  m_pMenuEx.Attach(made);
  const HRESULT status = made->Create(parent, nullptr);
  SetBlockMode(1);
  made->LockUpdate();
  m_hWnd = nullptr;
  made->get_hWnd(&m_hWnd);
  if (m_hWnd) {
    made->put_ItemWidth(m_itemWidth);
    made->put_MaxHeight(500);
    made->put_DefaultItemHeight(22);
    for (const std::wstring& name : StyleNames(style))
      made->put_Config(name.c_str());
  }
  if (listen) {
    // A listener left from a menu that was destroyed without Release goes first.
    if (m_listener)
      m_listener->ClearPreMessage();
    delete m_listener;
    m_listener = new CHBMessageListenerPtr<CPWHBMenuEx>();
    m_listener->Create(this);
    m_listener->SetPreMessage(this, &CPWHBMenuEx::HBOnMessage);
    if (CComQIPtr<IHBMessageSupporter> supporter{made})
      supporter->AddMessageListener(m_listener->get());
  }
  // The status of Create is judged only after the setup, so on FALSE m_pMenuEx may still be held;
  // Destroy or Release is needed before another try.
  return m_hWnd && SUCCEEDED(status);
}

// Only ever widens, so the widest item decides. Callers must have checked m_pMenuEx.
void CPWHBMenuEx::Widen(int width) {
  if (width > m_itemWidth) {
    m_itemWidth = width;
    m_pMenuEx->put_ItemWidth(width);
  }
}

void CPWHBMenuEx::AppendMenuEx(const CComBSTR& name, const CComBSTR& caption, const CComBSTR& icon, int enable,
                               int state, IHBMenu* submenu, int parentItem, const CComBSTR& secondText,
                               int height) {
  if (!m_pMenuEx)
    return;
  CComPtr<IHBMenuItem> item;
  if (FAILED(m_pMenuEx->CreateItem(&item)) || !item) {
    hbwrapper::Assert(L"pMenuItem", L"PWHBMenuEx", __LINE__);
    return;
  }
  const CComBSTR& shown = caption.Length() ? caption : name;
  item->put_SecondText(secondText);
  item->put_Name(name);
  item->SetText(shown, 1);
  if (icon.Length()) {
    item->put_Icon(icon);
    item->put_IconSize(SIZE{16, 16});
  }
  item->put_Enable(enable);
  item->put_State(state);
  if (submenu) {
    // Counterpart of the LockUpdate in CreatePopupMenu, for a menu that is shown as a submenu and
    // not tracked itself.
    submenu->UnlockUpdate();
    item->put_SubMenu(submenu);
    if (parentItem)
      m_parentItems.push_back(name.Copy());
  }
  if (m_autoWidth) {
    // An empty BSTR may be null, which std::wstring cannot be built from.
    std::wstring text(shown ? static_cast<LPCWSTR>(shown) : L"");
    if (secondText.Length())
      text += static_cast<LPCWSTR>(secondText);
    Widen(MeasureText(CString(text.c_str())));
  }
  if (height)
    item->put_ItemHeight(height);
  m_pMenuEx->AppendItem(item);
}

void CPWHBMenuEx::AppendSeperator(int height) {
  if (!m_pMenuEx)
    return;
  CComPtr<IHBMenuItem> item;
  if (FAILED(m_pMenuEx->CreateItem(&item)) || !item) {
    hbwrapper::Assert(L"pMenuItem", L"PWHBMenuEx", __LINE__);
    return;
  }
  item->put_ItemHeight(height);
  item->put_ItemType(2);
  item->put_NoHover(1);
  m_pMenuEx->AppendItem(item);
}

// Values above 0x7FFFFFFF would turn negative as an int, so they are ignored.
void CPWHBMenuEx::SetItemWidth(unsigned int width) {
  if (m_pMenuEx && width <= 0x7FFFFFFF)
    Widen(static_cast<int>(width));
}

void CPWHBMenuEx::EnableMenuItem(CComBSTR name, int enable) {
  if (!m_pMenuEx)
    return;
  CComPtr<IHBMenuItem> item;
  if (SUCCEEDED(m_pMenuEx->GetItemByName(name, &item)) && item)
    item->put_Enable(enable);
}

BOOL CPWHBMenuEx::TrackPopupMenu(IHBFrame* frame, int x, int y) {
  if (!m_pMenuEx)
    return FALSE;
  m_pMenuEx->UnlockUpdate();
  return SUCCEEDED(m_pMenuEx->TrackPopupMenu(frame, x, y));
}

void CPWHBMenuEx::CloseMenuWindow() {
  if (m_pMenuEx)
    m_pMenuEx->CloseMenuWindow();
}
// Without a menu, this and the three setters below return 0, which reads as S_OK.
HRESULT CPWHBMenuEx::ListenAllItem(IHBEventListener* listener, int flags) {
  return m_pMenuEx ? m_pMenuEx->ListenAllItem(listener, flags) : 0;
}
HRESULT CPWHBMenuEx::SetBlockMode(int mode) {
  return m_pMenuEx ? m_pMenuEx->put_BlockMode(mode) : 0;
}
HRESULT CPWHBMenuEx::SetFixHeight(int height) {
  return m_pMenuEx ? m_pMenuEx->put_FixHeight(height) : 0;
}
HRESULT CPWHBMenuEx::SetScrollBarMode(int mode) {
  return m_pMenuEx ? m_pMenuEx->put_ScrollBarMode(mode) : 0;
}

HRESULT CPWHBMenuEx::HBOnMessage(IHBFrame* target, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg || arg->uMsg != HBMSG_CLICK)
    return 0;
  if (!target) {
    hbwrapper::LogAssert(L"PWHBMenuEx.cpp", __LINE__, L"pTargetFrame");
    return E_FAIL;
  }
  CComBSTR name;
  target->get_Name(&name);
  for (BSTR parent : m_parentItems) {
    if (wcscmp(name ? static_cast<LPCWSTR>(name) : L"", parent ? parent : L"") == 0) {
      if (m_pMenuEx)
        m_pMenuEx->ShowWindow(SW_HIDE);
      ClickParentItem(name);
      Destroy();
      Release();
      // Release has emptied m_parentItems, the vector this loop walks, so the loop must end here.
      break;
    }
  }
  return 0;
}

// Appends at the tail, so subscribers are called in the order they were added.
void CPWHBMenuEx::AddEvent_ClickParentItem(std::function<BOOL()> isAlive,
                                           std::function<void(const CComBSTR&)> invoke) {
  auto* node = new ClickParentItemNode{std::move(isAlive), std::move(invoke)};
  Hold hold(m_lock);
  ClickParentItemNode** tail = &m_head;
  while (*tail)
    tail = &(*tail)->next;
  *tail = node;
}

// Walks the list through the link that points at each node, so unlinking the head needs no special
// case. Nodes marked removed or no longer alive are freed on the way. With A dead and B and C
// alive, A is freed, B is called under the lock, and C is called after the lock is let go.
void CPWHBMenuEx::ClickParentItem(const CComBSTR& name) {
  Hold hold(m_lock);
  ClickParentItemNode** link = &m_head;
  while (ClickParentItemNode* node = *link) {
    if (node->removed || !node->isAlive || !node->isAlive()) {
      *link = node->next;
      delete node;
      continue;
    }
    if (!node->next) {
      // The last subscriber runs outside the lock (it may well add or clear subscribers).
      auto invoke = node->invoke;
      // The copy of invoke outlives the node, which another call may delete once the lock is gone.
      hold.Leave();
      if (invoke)
        invoke(name);
      return;
    }
    if (node->invoke)
      node->invoke(name);
    link = &node->next;
  }
}

void CPWHBMenuEx::RemoveAllEvent_ClickParentItem() {
  Hold hold(m_lock);
  while (ClickParentItemNode* node = m_head) {
    m_head = node->next;
    delete node;
  }
}

// Leaves the listener, the font and the parent names in place; Release frees those.
void CPWHBMenuEx::Destroy() {
  if (!m_pMenuEx)
    return;
  m_pMenuEx->DestroyMenuWindow();
  m_pMenuEx.Release();
}

// The listener is removed while m_pMenuEx is still held, since the supporter is reached through
// the menu. CreatePopupMenu does not remake the font, so after this MeasureText returns 0 and auto
// width no longer grows the menu.
void CPWHBMenuEx::Release() {
  if (m_listener) {
    m_listener->ClearPreMessage();
    if (IHBMenu* menu = m_pMenuEx.get())
      if (CComQIPtr<IHBMessageSupporter> supporter{menu})
        supporter->RemoveMessageListener(m_listener->get());
    delete m_listener;
    m_listener = nullptr;
  }
  if (m_font)
    DeleteObject(m_font);
  m_font = nullptr;
  m_pMenuEx.Release();
  for (BSTR name : m_parentItems)
    SysFreeString(name);
  m_parentItems.clear();
}

std::vector<std::wstring> CPWHBMenuEx::StyleNames(const CComBSTR& style) {
  return {style.Length() ? std::wstring(style, style.Length()) : std::wstring(L"menuShadow"), L"Volume_layerd"};
}

// Pads to the next multiple of 4 and adds at least one space: a tab after two characters adds two
// spaces, a tab after four adds four.
std::wstring CPWHBMenuEx::ExpandTabs(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\t') {
      do
        out += L' ';
      while (out.size() % 4 != 0);
    } else {
      out += c;
    }
  }
  return out;
}

int CPWHBMenuEx::MeasureText(CString text) {
  if (!m_font)
    return 0;
  HDC dc = GetDC(m_hWnd);
  if (!dc)
    return 0;
  const std::wstring expanded = ExpandTabs(text.GetString());
  HGDIOBJ old = SelectObject(dc, m_font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, expanded.c_str(), static_cast<int>(expanded.size()), &size);
  // The old object goes back first, so m_font is no longer selected when Release deletes it.
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  return size.cx + 50;
}
