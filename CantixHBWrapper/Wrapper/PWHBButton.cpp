/*
 * Wraps an engine button and adds a key filter and a mouse-leave callback. CreateButton or
 * AttachToElementByName supplies the element and subscribes to its messages; Release undoes both
 * and leaves the wrapper ready for another element. Key presses arrive through m_keySink and
 * mouse-leave through m_messageHelper. Most other methods forward to the element and do nothing,
 * or return a default, when there is none.
 */
#include <CantixHBWrapper/PWHBControls.h>
#include <win/window.h>

using hbwrapper::SysText;

CPWHBButton::CPWHBButton() : m_messageHelper(this) {}

// The copy shares the element and the action but gets its own message helper bound to itself. Key
// hook and callback are not taken over.
CPWHBButton::CPWHBButton(const CPWHBButton& other)
    : m_pBtn(other.m_pBtn), m_messageHelper(this), m_action(other.m_action) {}

CPWHBButton& CPWHBButton::operator=(const CPWHBButton& other) {
  m_pBtn = other.m_pBtn;
  m_action = other.m_action;
  return *this;
}

CPWHBButton::~CPWHBButton() {
  UnhookKeys();
  m_messageHelper.RemoveAllListeners();
}

// Needs m_pBtn to be set. Keys go through a separate sink so that PreKeyDown runs as a pre-message
// handler.
void CPWHBButton::SubscribeKeys() {
  m_messageHelper.AddMessageSupporter(m_pBtn.get());
  // Drops the hook from an earlier element, as m_keySupporter can hold only one.
  UnhookKeys();
  m_keySink.Create(this);
  m_keySink.SetPreMessage(this, &CPWHBButton::PreKeyDown);
  IHBMessageSupporter* supporter = nullptr;
  if (SUCCEEDED(m_pBtn->QueryInterface(IID_IHBMessageSupporter, reinterpret_cast<void**>(&supporter))) &&
      supporter) {
    supporter->AddMessageListener(m_keySink.get());
    // Keeps the reference from QueryInterface; UnhookKeys releases it.
    m_keySupporter = supporter;
  }
}

void CPWHBButton::UnhookKeys() {
  if (IHBMessageSupporter* supporter = m_keySupporter) {
    // Cleared first, so a repeated call finds nothing to undo and the reference is released once.
    m_keySupporter = nullptr;
    supporter->RemoveMessageListener(m_keySink.get());
    supporter->Release();
  }
}

HRESULT CPWHBButton::PreKeyDown(IHBFrame*, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) {
  if (!arg || arg->uMsg != HBMSG_KEYDOWN)
    return 0;
  return OnHBMsg_KeyDown(arg, handled, result, def);
}

// The name parameter is ignored. The action matters for the Space key, see OnHBMsg_KeyDown.
BOOL CPWHBButton::CreateButton(IHBElement* pParent, wchar_t*, int action) {
  if (!hbwrapper::CreateElement(m_pBtn, IID_IHBButton, pParent, L"button", L"m_pBtn", L"PWHBButton", __LINE__))
    return FALSE;
  SubscribeKeys();
  m_action = action;
  return TRUE;
}

BOOL CPWHBButton::AttachToElementByName(IHBElement* pParent, wchar_t* name, int action) {
  if (!hbwrapper::AttachElement(m_pBtn, pParent, name, L"m_pBtn", L"PWHBButton", __LINE__))
    return FALSE;
  SubscribeKeys();
  m_action = action;
  return TRUE;
}

void CPWHBButton::Release() {
  // Listeners are removed while the element is still held; m_pBtn is released last.
  UnhookKeys();
  m_messageHelper.RemoveAllListeners();
  m_mouseLeave = nullptr;
  m_userData = nullptr;
  m_pBtn.Release();
}

// Call it after the element exists: without one the callback is stored, but no listener is
// registered. A null callback is allowed and turns the notification off.
void CPWHBButton::SetNotify_MouseLeave(MouseLeaveCallback callback, void* userData) {
  m_mouseLeave = callback;
  m_userData = userData;
  if (m_pBtn)
    m_messageHelper.AddMessageListener(m_pBtn.get(), HBMSG_MOUSELEAVE, &CPWHBButton::OnHBMsg_MouseLeave);
}

// With action 0, Space is marked as handled and last is cleared. Other keys and other actions
// leave the flags alone.
HRESULT CPWHBButton::OnHBMsg_KeyDown(tagBaseArg* arg, BOOL* handled, LRESULT*, BOOL* last) {
  if (arg && arg->p1 == VK_SPACE && m_action == 0) {
    if (last)
      *last = 0;
    if (handled)
      *handled = 1;
  }
  return 0;
}

HRESULT CPWHBButton::OnHBMsg_MouseLeave(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  if (m_mouseLeave)
    m_mouseLeave(this, m_userData);
  return 0;
}

// Returns whether the call succeeded, not the earlier visibility as the Win32 function does.
BOOL CPWHBButton::ShowWindow(int command) {
  return m_pBtn && SUCCEEDED(m_pBtn->ShowWindow(command));
}

int CPWHBButton::IsEnable() {
  BOOL on = FALSE;
  if (m_pBtn)
    m_pBtn->get_Enable(&on);
  return on;
}

int CPWHBButton::GetFace() {
  LONG face = 0;
  if (m_pBtn)
    m_pBtn->get_Face(&face);
  return face;
}

// Reports an assertion on each call and returns 0; GetFace is the replacement.
int CPWHBButton::IsFocus() {
  hbwrapper::Assert(L"!_T(\"此函数作废！请改用GetFace方法获取button的双面状态！\")", L"PWHBButton", __LINE__);
  return 0;
}

void CPWHBButton::Enable(int enable) {
  if (m_pBtn)
    m_pBtn->put_Enable(enable);
}
void CPWHBButton::SetTransparent(int transparent) {
  if (m_pBtn)
    m_pBtn->put_Transparent(transparent);
}
void CPWHBButton::Hidden(int hidden) {
  if (m_pBtn)
    m_pBtn->put_Hidden(hidden);
}
void CPWHBButton::SetFace(int face) {
  if (m_pBtn)
    m_pBtn->put_Face(face);
}
void CPWHBButton::SetFocus() {
  if (m_pBtn)
    m_pBtn->SetFocus();
}
void CPWHBButton::SetSize(SIZE size) {
  if (m_pBtn)
    m_pBtn->put_Size(size);
}

// Leaves *visible untouched if there is no element or the query fails, which is why IsVisible
// starts from 0.
void CPWHBButton::GetVisible(int* visible) {
  BOOL hidden = FALSE;
  if (m_pBtn && visible && SUCCEEDED(m_pBtn->get_Hidden(&hidden)))
    *visible = !hidden;
}

int CPWHBButton::IsVisible() {
  int visible = 0;
  GetVisible(&visible);
  return visible;
}

// One colour for the normal, hover and pressed looks, so the text does not change under the mouse.
void CPWHBButton::SetColor(tagARGB color) {
  if (!m_pBtn)
    return;
  m_pBtn->put_NormalColor(color);
  m_pBtn->put_HoverColor(color);
  m_pBtn->put_PressedColor(color);
}

void CPWHBButton::SetText(wchar_t* text) {
  if (m_pBtn)
    m_pBtn->SetText(SysText(text), 1);
}
void CPWHBButton::SetText2(wchar_t* text) {
  if (m_pBtn)
    m_pBtn->SetText2(SysText(text));
}
// Hands out the engine's BSTR, which by COM rules the caller frees with SysFreeString. *text is
// not written without an element.
void CPWHBButton::GetText(wchar_t** text) {
  if (m_pBtn && text)
    m_pBtn->get_Text(reinterpret_cast<BSTR*>(text));
}
void CPWHBButton::SetToolTip(wchar_t* tip) {
  if (m_pBtn)
    m_pBtn->put_ToolTip(SysText(tip));
}
void CPWHBButton::SetToolTip2(wchar_t* tip) {
  if (m_pBtn)
    m_pBtn->put_ToolTip2(SysText(tip));
}

// Without an element this returns 1, which is S_FALSE and passes SUCCEEDED; compare with S_OK to
// detect it.
HRESULT CPWHBButton::PutConfig(wchar_t* config) {
  return m_pBtn ? m_pBtn->put_Config(SysText(config)) : 1;
}

void CPWHBButton::GetLocation(POINT& location) {
  if (m_pBtn)
    m_pBtn->get_Location(&location);
}

void CPWHBButton::GetWindowRect(RECT* rect) {
  if (!rect) {
    hbwrapper::Assert(L"pRect", L"PWHBButton", __LINE__);
    return;
  }
  if (m_pBtn)
    m_pBtn->get_ScreenRect(rect);
}

// Returns 1 without an element and otherwise 0, whatever put_Margin reports.
int CPWHBButton::SetMargin(RECT margin) {
  if (!m_pBtn)
    return 1;
  m_pBtn->put_Margin(margin);
  return 0;
}

HRESULT CPWHBButton::GetMargin(RECT* margin) {
  if (!m_pBtn) {
    hbwrapper::LogAssert(L"PWHBButton.cpp", __LINE__, L"m_pBtn");
    return 1;
  }
  return m_pBtn->get_Margin(margin);
}
