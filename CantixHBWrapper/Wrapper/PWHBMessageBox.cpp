/*
 * Shows a message box built from an XML layout and returns 1 for OK or 2 otherwise. The
 * constructor does the whole job: Build creates the window and binds its elements, an animation
 * and a timer may be started, and DoModal runs until the box closes. Meanwhile the OK and Cancel
 * handlers set m_nResult, and they, the close button, Escape and the timer end the box through
 * CloseWindow. The destroy event drops the element and window references, after which HBMessageBox
 * reads the result and deletes the object.
 */
#include <CantixCommon/Misc.h>
#include <CantixHBWrapper/CreateHBObjectByXtml.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixHBWrapper/UtilHB.h>
#include <CantixInterface_Common.h>
#include <win/window.h>

#include <new>
#include <string>

namespace {

constexpr LPCWSTR kSource = L"PWHBMessageBox";
constexpr LPCWSTR kLayout = L"platformxtml:MessageBox.xml|MessageBoxWnd";

// Finds `name` as I; a missing one is logged with the member it was meant for.
template <class I>
bool Bind(IHBElement* window, LPCWSTR name, LPCWSTR member, ATL::CNVComPtr<I>& out, int line) {
  // A lookup that succeeds but yields null still counts as missing.
  if (Util::HB::GetElementByName<I>(window, name, out) && out)
    return true;
  std::wstring op = std::wstring(L"SUCCEEDED(m_pWnd->GetElementByName(L\"") + name + L"\", (IHBElement**)&" + member +
                    L")) && " + member;
  hbwrapper::LogAssert(kSource, line, op.c_str());
  return false;
}

}  // namespace

CPWHBMessageBox::CPWHBMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type,
                                 const wchar_t* linkUrl, const wchar_t*, int animate, const wchar_t* okText,
                                 int autoCloseMs)
    : m_eventHelper(this) {
  // Set before Build, so a failed build, the close button, Escape and the timer all give 2.
  m_nResult = 2;
  m_strLinkUrl = linkUrl ? linkUrl : L"";
  if (!Build(owner, text, caption, type, okText))
    return;
  if (animate)
    StartShowAnimation();
  if (autoCloseMs > 0)
    SetTimer(L"CPWHBMessageBox::close", kCloseTimer, UINT(autoCloseMs));
  // The system's "asterisk" sound would go here; this platform plays no system sounds.
  CComPtr<IHBStandardWin> keep(m_pWnd);
  HWND owned = m_hOwner;
  SetFocus(m_hWnd);
  // The destroy event can release m_pWnd while this runs, so the call goes through keep's own
  // reference.
  keep->DoModal(owned, HBMODAL_DISABLEOWNER);
}

CPWHBMessageBox::~CPWHBMessageBox() {
  // Still held only when the layout could not be bound: the box was never shown, so it goes now rather than
  // staying behind as a hidden window.
  if (m_pWnd) {
    CComPtr<IHBStandardWin> keep(m_pWnd);
    keep->DestroyWnd();
  }
  ReleaseElements();
  m_preMessageSink.Release();
  m_animationSink.Release();
  // m_pWnd is a raw pointer owning one reference. It is cleared before Release, here and in
  // OnHBEvent_Destroy, so the reference is given up once.
  if (IHBStandardWin* w = std::exchange(m_pWnd, nullptr))
    w->Release();
}

// Returns false as soon as a needed element is missing. The constructor then skips DoModal and the
// destructor destroys the window.
bool CPWHBMessageBox::Build(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type,
                            const wchar_t* okText) {
  CComPtr<IHBWin> host;
  if (owner && Util::HB::CreateObject(IID_IHBWin, IID_IHBWin, reinterpret_cast<void**>(&host)) && host)
    host->put_HostWnd(owner);
  melodex::CreateHBObjectByXtml(kLayout, &typeid(IHBStandardWin), reinterpret_cast<void**>(&m_pWnd), host, nullptr);
  if (!m_pWnd) {
    hbwrapper::Assert(L"m_pWnd", kSource, __LINE__);
    return false;
  }
  m_pWnd->get_hWnd(&m_hWnd);
  if (!m_hWnd)
    return false;
  m_hOwner = owner ? owner : GetDesktopWindow();
  // For a top-level window this index sets the owner, not a parent.
  SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_hOwner));

  if (!Bind(m_pWnd, L"okBtn", L"m_pOkBtn", m_pOkBtn, __LINE__) ||
      !Bind(m_pWnd, L"cancelBtn", L"m_pCancelBtn", m_pCancelBtn, __LINE__) ||
      !Bind(m_pWnd, L"CloseButton", L"m_pCloseButton", m_pCloseButton, __LINE__) ||
      !Bind(m_pWnd, L"icon_image", L"m_pIconImage", m_pIconImage, __LINE__) ||
      !Bind(m_pWnd, L"text", L"m_pStaticText", m_pStaticText, __LINE__) ||
      !Bind(m_pWnd, L"TitleText", L"m_pTitleText", m_pTitleText, __LINE__))
    return false;

  m_pWnd->put_Caption(caption ? caption : L"");
  m_pTitleText->put_Text(caption ? caption : L"");
  m_pStaticText->put_Text(text ? text : L"");
  if (okText && *okText) {
    CStringW ok;
    ok.Format(L"  %s  ", okText);
    m_pOkBtn->put_Text(ok.GetString());
  }

  m_preMessageSink.Create(this);
  m_preMessageSink.SetPreMessage(this, &CPWHBMessageBox::OnHBPreMessage);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->AddMessageListener(m_preMessageSink.get());

  // The link elements are bound only when there is a URL, so later code tests m_pLinkFrame and
  // m_pLinkStatic before use.
  if (!m_strLinkUrl.IsEmpty()) {
    if (!Bind(m_pWnd, L"LinkFrame", L"m_pLinkFrame", m_pLinkFrame, __LINE__))
      return false;
    m_pLinkFrame->put_Hidden(FALSE);
    if (!Bind(m_pWnd, L"LinkText", L"m_pLinkStatic", m_pLinkStatic, __LINE__))
      return false;
  }

  // The low four bits choose the buttons: 0 shows OK alone, anything else OK and Cancel. A type of
  // 0x34 gives 4, so both appear, and its 0x30 shows the icon; 0x40 would hide it.
  if ((type & 0x0F) == 0) {
    m_pOkBtn->put_Margin(RECT{0, 0, 15, 10});
    m_pOkBtn->put_Hidden(FALSE);
    m_pCancelBtn->put_Hidden(TRUE);
  } else {
    m_pOkBtn->put_Hidden(FALSE);
    m_pCancelBtn->put_Hidden(FALSE);
  }
  unsigned icon = type & 0xF0;
  if (icon == 0x10 || icon == 0x20 || icon == 0x30) {
    m_pIconImage->put_Hidden(FALSE);
  } else {
    m_pIconImage->put_Hidden(TRUE);
    if (m_pLinkFrame) {
      m_pLinkFrame->put_Anchor(L"BOTTOMCENTER");
      m_pLinkFrame->put_Margin(RECT{0, 0, 0, 0});
    }
  }

  m_eventHelper.AddListener(m_pWnd, HBEVT_DESTROY, &CPWHBMessageBox::OnHBEvent_Destroy);
  m_eventHelper.AddListener(m_pOkBtn, HBEVT_CLICK, &CPWHBMessageBox::OnHBEvent_OkBtn);
  m_eventHelper.AddListener(m_pCancelBtn, HBEVT_CLICK, &CPWHBMessageBox::OnHBEvent_CancelBtn);
  m_eventHelper.AddListener(m_pCloseButton, HBEVT_CLICK, &CPWHBMessageBox::OnHBEvent_CloseWindow);
  if (m_pLinkStatic)
    m_eventHelper.AddListener(m_pLinkStatic, HBEVT_LINKCLICK, &CPWHBMessageBox::OnHBLinkUrl_Click);
  return true;
}

void CPWHBMessageBox::StartShowAnimation() {
  Util::HB::GetElementByName<IHBFrame>(m_pWnd, L"PNL_BOX", m_pPanel);
  CComPtr<IHBAnimation> show, showRect;
  Util::HB::GetElementByName<IHBAnimation>(m_pWnd, L"ANI_SHOW", show);
  Util::HB::GetElementByName<IHBAnimation>(m_pWnd, L"ANI_SHOW_RECT", showRect);
  // Checked before the alpha is touched, so a layout without this animation still shows the box
  // normally.
  if (!showRect)
    return;
  // Transparent only when the fade-in is there to bring it back.
  if (show)
    m_pWnd->put_WindowAlpha(0);
  m_animationSink.Create(this);
  m_animationSink.SetOnEvent(this, &CPWHBMessageBox::OnAnimationEvent);
  // Attached before the animation starts so that its end event is not missed.
  showRect->AddEventSink(m_animationSink.get());

  HWND main = GetMainPlayerSafeHwnd();
  // A box owned by the portal window is centred on the main player window too.
  HWND reference = main && (m_hOwner == main || m_hOwner == GetMainPortalSafeHwnd()) ? main : m_hOwner;
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(reference, &r);
  LONG cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  SIZE s{0, 0};
  m_pWnd->get_Size(&s);
  // Grows from half size to full size about one centre. A 400x200 box over a reference of
  // 0,0-800,600 has its centre at 400,300 and goes from 300,250-500,350 to 200,200-600,400.
  showRect->put_RectRange(RECT{cx - s.cx / 4, cy - s.cy / 4, cx + s.cx / 4, cy + s.cy / 4},
                          RECT{cx - s.cx / 2, cy - s.cy / 2, cx + s.cx / 2, cy + s.cy / 2});
  m_pWnd->StartAnimation(showRect);
  if (show)
    m_pWnd->StartAnimation(show);
}

void CPWHBMessageBox::ReleaseElements() {
  m_pLinkFrame.Release();
  m_pLinkStatic.Release();
  m_pOkBtn.Release();
  m_pCancelBtn.Release();
  m_pStaticText.Release();
  m_pCloseButton.Release();
  m_pIconImage.Release();
  m_pTitleText.Release();
  m_pPanel.Release();
}

STDMETHODIMP CPWHBMessageBox::OnTimer(UINT id) {
  if (id == kCloseTimer)
    CloseWindow();
  return 0;
}

// The temporary pointer holds a reference during the call, because closing can lead to
// OnHBEvent_Destroy, which releases m_pWnd. Once that has happened this does nothing.
void CPWHBMessageBox::CloseWindow() {
  if (m_pWnd)
    CComPtr<IHBStandardWin>(m_pWnd)->CloseWindow(HBCLOSE_DEFAULT);
}

HRESULT CPWHBMessageBox::OnHBEvent_OkBtn(INVData*) {
  // Set before closing, since the modal loop may end as soon as the window goes.
  m_nResult = 1;
  CloseWindow();
  return S_OK;
}

HRESULT CPWHBMessageBox::OnHBEvent_CancelBtn(INVData*) {
  m_nResult = 2;
  CloseWindow();
  return S_OK;
}

HRESULT CPWHBMessageBox::OnHBEvent_CloseWindow(INVData*) {
  CloseWindow();
  return S_OK;
}

HRESULT CPWHBMessageBox::OnHBLinkUrl_Click(INVData*) {
  if (!m_strLinkUrl.IsEmpty())
    melodex::Navigate(m_strLinkUrl.GetString());
  return S_OK;
}

// Listeners go first so that no handler runs against released elements. With m_pWnd null the
// destructor does not destroy the window again.
HRESULT CPWHBMessageBox::OnHBEvent_Destroy(INVData*) {
  m_eventHelper.RemoveAllListeners();
  m_preMessageSink.ClearPreMessage();
  ReleaseElements();
  if (IHBStandardWin* w = std::exchange(m_pWnd, nullptr))
    w->Release();
  m_hWnd = nullptr;
  m_hOwner = nullptr;
  return S_OK;
}

HRESULT CPWHBMessageBox::OnHBPreMessage(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (arg && arg->uMsg == HBMSG_KEYDOWN && arg->wParam == VK_ESCAPE)
    CloseWindow();
  return 0;
}

HRESULT CPWHBMessageBox::OnAnimationEvent(IHBElement*, LONG type, LONG) {
  if (type == HBANIEVT_END && m_pPanel)
    m_pPanel->StartAnimation(nullptr);
  return 0;
}

// The result is ready once the constructor returns, because the box runs modally inside it. A
// failed allocation gives 2, the same as a cancelled box.
unsigned HBMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t* linkUrl,
                      const wchar_t* extra, const wchar_t* okText, int autoCloseMs) {
  auto* box = new (std::nothrow) CPWHBMessageBox(owner, text, caption, type, linkUrl, extra, 1, okText, autoCloseMs);
  if (!box) {
    hbwrapper::LogAssert(kSource, __LINE__, L"pMsgBox");
    return 2;
  }
  unsigned result = box->GetReturnValue();
  delete box;
  return result;
}
