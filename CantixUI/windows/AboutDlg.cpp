/*
 * Builds the about dialog from its layout: version text, three links and an opening animation.
 * Create fills the elements, binds the events in InitializeListaner, and then starts the
 * animations. The buttons only hide the window, while Escape closes it, and the close and destroy
 * events bring the main player forward and release the sinks.
 */
#include "AboutDlg.h"

#include <CantixCommon/ForegroundWindow.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/Misc.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/WindowPlacement.h>
#include <CantixHBWrapper/UtilHB.h>
#include <Common/NVString.h>

#include "CantixInterface_Common.h"

namespace {

// The path is appended as it is, so it has to bring its own leading slash.
CStringW OnWebHost(const wchar_t* path) {
  CStringW url = vocora::service::GetServerSetting(vocora::service::kWebBase).c_str();
  url += path;
  return url;
}

// An element the layout does not have is skipped without an error.
void SetText(IHBElement* root, const wchar_t* name, const wchar_t* text) {
  CComPtr<IHBControl> control;
  if (Util::HB::GetElementByName<IHBControl>(root, name, control) && control)
    control->put_Text(text);
}

// A rich static holding one link run (its click fires the link event).
void SetLink(IHBElement* root, const wchar_t* name, const wchar_t* text) {
  CComPtr<IHBRichStaticEx> link;
  if (Util::HB::GetElementByName<IHBRichStaticEx>(root, name, link) && link) {
    // Cleared first, so that setting a link again replaces its text and does not add a second run.
    link->ClearNodes();
    link->AppendStyledText(text, L"RSLinkTextNode_NoFont", L"");
  }
}

}  // namespace

CAboutDlg::~CAboutDlg() = default;

// The short version keeps only the tens of the sub number. Main 9, sub 57, build 3, private 12
// gives "9.5" and "9.57.3.0012"; a sub of 5 gives "9.0" and "05".
CStringW CAboutDlg::VersionText(unsigned main, unsigned sub, unsigned build, unsigned privateNo) {
  CStringW shortVersion, mainText, subText, buildText, privateText, text;
  shortVersion.Format(L"%u.%u", main, sub / 10);
  mainText.Format(L"%u", main);
  subText.Format(L"%02u", sub);
  buildText.Format(L"%u", build);
  privateText.Format(L"%04u", privateNo);
  text.Format(L"%s：%s（%s.%s.%s.%s）", L"VocoraPC版", shortVersion.GetString(), mainText.GetString(),
              subText.GetString(), buildText.GetString(), privateText.GetString());
  return text;
}

// Both rectangles share the parent's centre; the first has half the box's width and height, the
// second its full size. For a parent from 0,0 to 1000,800 and a box of 400 by 200, it grows from
// 400,350,600,450 to 300,300,700,500.
void CAboutDlg::ShowRects(RECT parent, SIZE box, RECT* from, RECT* to) {
  LONG cx = (parent.left + parent.right) / 2, cy = (parent.top + parent.bottom) / 2;
  *from = RECT{cx - box.cx / 4, cy - box.cy / 4, cx + box.cx / 4, cy + box.cy / 4};
  *to = RECT{cx - box.cx / 2, cy - box.cy / 2, cx + box.cx / 2, cy + box.cy / 2};
}

CStringW CAboutDlg::WebsiteUrl() {
  return OnWebHost(L"/cv/html/contest/order_pc.html");
}

CStringW CAboutDlg::UserProtocolUrl() {
  return OnWebHost(L"/pcclient/agreement.html");
}

CStringW CAboutDlg::SecretProtocolUrl() {
  return OnWebHost(L"/m/client/intro/privacy.html");
}

// Does nothing while a window exists, so a dialog that was only hidden is neither rebuilt nor
// shown by this call.
void CAboutDlg::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, kLayout);
  if (!IsWindow())
    return;
  SetLink(m_pWnd, L"website", NVLoadString(L"platform", L"IDS_CANTIX_WEBSITEN", L""));
  SetLink(m_pWnd, L"UserProtocol", L"用户协议");
  SetLink(m_pWnd, L"SecretProtocol", L"隐私政策");
  SetText(m_pWnd, L"version",
          VersionText(melodex::GetAppMainVersion(), melodex::GetAppSubVersion(), melodex::GetAppVersionBuildNo(),
                      melodex::GetAppVersionPrivateNo()));
  InitializeListaner();
  // Starts fully transparent, before the animations are looked up and started.
  m_pWnd->put_WindowAlpha(0);

  // Stays zero if the parent's rectangle can't be read; the animation is then centred on the
  // screen's origin.
  RECT parentRect{0, 0, 0, 0};
  ::GetWindowRect(parent, &parentRect);
  Util::HB::GetElementByName<IHBElement>(m_pWnd, L"PNL_BOX", m_pBox);
  CComPtr<IHBAnimation> show, showRect;
  Util::HB::GetElementByName<IHBAnimation>(m_pWnd, L"ANI_SHOW", show);
  Util::HB::GetElementByName<IHBAnimation>(m_pWnd, L"ANI_SHOW_RECT", showRect);
  if (showRect) {
    // The sink is connected before the animation starts, so its end event can't be missed.
    m_animationSink.Create(this);
    m_animationSink.SetOnEvent(this, &CAboutDlg::OnAnimationEvent);
    showRect->AddEventSink(m_animationSink.get());
    SIZE size{0, 0};
    m_pWnd->get_Size(&size);
    RECT from, to;
    ShowRects(parentRect, size, &from, &to);
    showRect->put_RectRange(from, to);
    m_pWnd->StartAnimation(showRect);
    ++m_nOpenings;
  }
  if (show)
    m_pWnd->StartAnimation(show);
  // Centred on the main player window, which need not be the parent the animation was computed
  // from.
  CenterWindow(GetHMainWindow(), GetMainPlayerSafeHwnd());
}

void CAboutDlg::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  m_preMessageSink.Create(this);
  m_preMessageSink.SetPreMessage(this, &CAboutDlg::OnPreMessage);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->AddMessageListener(m_preMessageSink.get());
  // One row per element, event and handler. Links use HBEVT_LINKCLICK, the two buttons share one
  // handler, and a name the layout lacks is skipped.
  struct Binding {
    const wchar_t* name;
    DWORD event;
    HRESULT (CAboutDlg::*handler)(INVData*);
  };
  for (const Binding& b : {Binding{L"okbtn", HBEVT_CLICK, &CAboutDlg::OnHBEvent_CloseWindowClick},
                           Binding{L"CloseButton", HBEVT_CLICK, &CAboutDlg::OnHBEvent_CloseWindowClick},
                           Binding{L"website", HBEVT_LINKCLICK, &CAboutDlg::OnWebsiteLink},
                           Binding{L"UserProtocol", HBEVT_LINKCLICK, &CAboutDlg::OnUserProtocolLink},
                           Binding{L"SecretProtocol", HBEVT_LINKCLICK, &CAboutDlg::OnSecretProtocolLink}}) {
    CComPtr<IHBElement> element;
    if (Util::HB::GetElementByName<IHBElement>(m_pWnd, b.name, element) && element)
      m_eventHelper.AddListener(element, b.event, b.handler);
  }
}

HRESULT CAboutDlg::OnHBEvent_CloseWindowClick(INVData*) {
  melodex::WriteLog(melodex::kLogInfo, L"CAboutDlg::OnHBEvent_CloseWindowClick()");
  // Hiding keeps the window and its listeners, unlike Escape in OnPreMessage, which closes it.
  ShowWindow(SW_HIDE);
  return S_OK;
}

HRESULT CAboutDlg::OnWebsiteLink(INVData*) {
  melodex::Navigate(WebsiteUrl());
  return S_OK;
}

HRESULT CAboutDlg::OnUserProtocolLink(INVData*) {
  melodex::Navigate(UserProtocolUrl());
  return S_OK;
}

HRESULT CAboutDlg::OnSecretProtocolLink(INVData*) {
  melodex::Navigate(SecretProtocolUrl());
  return S_OK;
}

HRESULT CAboutDlg::OnPreMessage(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (arg && arg->uMsg == HBMSG_KEYDOWN && arg->wParam == VK_ESCAPE)
    CloseWindow();
  return 0;
}

HRESULT CAboutDlg::OnAnimationEvent(IHBElement*, LONG type, LONG) {
  // Only the end of the animation matters. m_pBox is tested because OnHBEvent_Destroy releases it.
  if (type == HBANIEVT_END && m_pBox) {
    if (CComQIPtr<IHBFrame> box{m_pBox})
      box->StartAnimation(nullptr);
  }
  return 0;
}

HRESULT CAboutDlg::OnHBEvent_Close(INVData* data) {
  // Size and position are left alone; with a null insert-after window, the flags leave only a move
  // to the top of the z-order.
  melodex::MusicSetWindowPos(GetMainPlayerSafeHwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE,
                             L"CAboutDlg::OnHBEvent_Destroy SWP_NOSIZE | SWP_NOMOVE");
  return CPWHBWindow::OnHBEvent_Close(data);
}

// Lets go of the sinks, which were created with this dialog as their target, and of the box before
// the base class completes the destruction.
HRESULT CAboutDlg::OnHBEvent_Destroy(INVData* data) {
  m_preMessageSink.ClearPreMessage();
  m_pBox.Release();
  m_animationSink.Release();
  return CPWHBWindow::OnHBEvent_Destroy(data);
}
