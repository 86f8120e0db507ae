#pragma once
// The logic of the login window (CCantixAppScanLoginDlg): the login page's commands turned into the client's
// login record, the web key obtained, the main window told (10076); the kick-off notice of the access service
// and the hidden environment switch. UI thread. What it needs of its browser frame, message boxes and windows goes
// through Services, as with the main window.
#include <win/cstring.h>
#include <win/types.h>

#include <memory>
#include <utility>

#include <HBHost/UserLoginInfo.h>

#include <windows/CantixDlgCore.h>  // the message numbers and the cookie flag

class IStatusMgrHost;
struct HBHostXmlCmd;

enum : UINT {
  WM_ON_UPLOAD_KICKOFF_ERR = 10103,
  WM_LOGIN_POST_MAIN = 10112,
};

class CCantixAppScanLoginCore {
 public:
  class Services {
   public:
    virtual ~Services() = default;
    // The identifier of the dialog's browser frame (-1 without one).
    virtual int FrameIdentifier();
    virtual void ReloadPage(int level);
    virtual void CallPageCallback(int identifier, const CString& callback, const CString& answer);
    virtual unsigned MessageBox(const CString& text, const CString& caption, const CString& button);
    virtual void PostToSelf(UINT msg, WPARAM wParam, LPARAM lParam);
    // The main window (the owner given to Create).
    virtual void PostToOwner(UINT msg);
    virtual void RequestWebKey(const CString& muid, const CString& openId, const CString& openKey);
    virtual void StopPlayer();
    virtual void SetEnvironment(int environment);
    virtual DWORD TickCount();
    // The scan-login page's stage report (sent once per process by the report itself).
    virtual void ReportLoginStage(int stage);
  };

  explicit CCantixAppScanLoginCore(std::unique_ptr<Services> services = nullptr);
  virtual ~CCantixAppScanLoginCore();
  CCantixAppScanLoginCore(const CCantixAppScanLoginCore&) = delete;
  CCantixAppScanLoginCore& operator=(const CCantixAppScanLoginCore&) = delete;

  int OnHBHostEvent(long eventId, void* data);
  BOOL DealWebFakeAsyncJsonInfo(const HBHostXmlCmd* payload);
  bool DealWebJsonInfo(const CString* text, CString* callback);
  HRESULT HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Ctrl+Down: production -> experience -> development -> production.
  void SwitchEnvironment();
  static int Environment();
  void SetClosing() { m_bClosing = true; }

 private:
  std::unique_ptr<Services> m_services;
  IStatusMgrHost* m_pStatusMgrHost = nullptr;
  bool m_bClosing = false;
  bool m_bKickOffShown = false;
};
