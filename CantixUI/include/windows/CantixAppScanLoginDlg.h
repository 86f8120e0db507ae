#pragma once
// The client's login window: the service's scan-login page ("/pc_login" on the web host) in a browser frame.
// The page's commands reach it as host event 10063; what it posts to itself (10112, and 10110 from the web-key
// request, 10101 from the access-service login) comes back as engine message 1500. The logic is
// CCantixAppScanLoginCore; this class is the window around it. It owns the one access-service login object.
// The login manager makes it next to the main window and shows it at start. UI thread only.
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HBHost/CHBHostWrapper.h>
#include <protocol/CProtocolLoginGetWebkey.h>

#include <memory>

#include <windows/CantixAppScanLoginCore.h>

class CBrowserFrame;
class NIMBOLogin;
class NIMBOTransferCallBack;

class CCantixAppScanLoginDlg : public CPWHBWindow, public CHBHostWrapper, public IBrowserCallBack {
 public:
  static constexpr const wchar_t* kLayout = L"platformxtml:CantixLogin.xml|VocoraScanLoginDlg";
  // Rebuilds the browser frame after a crash, once the crashed frame's own call has returned.
  static constexpr UINT kRebuildFrame = 0x7E11;

  CCantixAppScanLoginDlg();
  ~CCantixAppScanLoginDlg() override;

  void Create(HWND owner) override;
  void WindowDestroy();
  // The login page's address: the web host's "/pc_login".
  static CStringW LoginPageAddress();

  int OnHBHostEvent(long eventId, void* data) override;
  HRESULT HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam);
  HRESULT OnButtonClick(IHBFrame* element);

  void OnBeforeNavigate(INVData*) override {}
  void OnDocumentComplete(INVData* data) override;
  void OnNavigateError(INVData* data) override;
  void OnCommandStateChange(INVData*) override {}
  void OnNavigateComplete(INVData*) override {}
  void OnPageClose(INVData* data) override;
  void OnWebCrash(INVData* data) override;

  CBrowserFrame* Frame() const { return m_pBrowserFrame; }
  CCantixAppScanLoginCore& Core() { return m_core; }
  const std::shared_ptr<NIMBOLogin>& Login() const { return m_pLogin; }
  HWND Owner() const { return m_hOwner; }

 private:
  class LoginServices;
  HRESULT OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void InstallListeners();
  void MakeFrame();
  void OpenLoginPage();
  void DestroyFrame();

  CHBMessageListenerPtr<CCantixAppScanLoginDlg> m_listener;
  CComPtr<IHBFrame> m_pOprArea;
  CComPtr<IHBElement> m_pCloseBtn;
  HWND m_hOwner = nullptr;
  CBrowserFrame* m_pBrowserFrame = nullptr;
  std::shared_ptr<NIMBOLogin> m_pLogin;
  std::shared_ptr<NIMBOTransferCallBack> m_pTransfer;
  CProtocolLoginGetWebkey m_webKey;
  bool m_bClosing = false;
  CCantixAppScanLoginCore m_core;
};
