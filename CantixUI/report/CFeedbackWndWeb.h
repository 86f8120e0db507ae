#pragma once
// The feedback window: the service's feedback page in a page frame of the embedded browser. The page drives it with three commands
// (event 10063, group "1074"): "SetWindowSize" sizes and shows it, "FeedbackSubmit" sends the text to the
// feedback request, asks the owner (the main window) to upload the audio/video SDK's log (message 10095) and
// queues the log mail (CSendMail::SendLogMail) on the common worker, then closes; "FeedbackCancel" closes. A page
// that fails shows the error frame instead. The main window owns the object as a member and calls Create on the
// first open, ShowFeedback on later ones. UI thread only.
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HBHost/CHBHostWrapper.h>

#include <string>

#include "report/FeedbackPageFrame.h"

// The private message that asks the main window to upload the SDK logs (wParam 0, lParam 0 from here).
inline constexpr UINT WM_UPLOAD_AVSDK_LOG = 10095;

class CFeedbackWndWeb : public CPWHBWindow, public IBrowserCallBack, public CHBHostWrapper {
 public:
  CFeedbackWndWeb();
  ~CFeedbackWndWeb() override;

  void Create(HWND parent) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;
  int OnHBHostEvent(long eventId, void* data) override;

  // Page events of the frame; the others do nothing.
  void OnBeforeNavigate(INVData*) override {}
  void OnDocumentComplete(INVData* data) override;
  void OnNavigateError(INVData* data) override;
  void OnCommandStateChange(INVData*) override {}
  void OnNavigateComplete(INVData*) override {}
  void OnPageClose(INVData* data) override;
  void OnWebCrash(INVData* data) override;

  void ShowFeedback();
  std::wstring GetFeedbackUrl();
  void ResizeAndShow(int height, int width);
  void CenterAndShow();
  void SetQuaCookie();
  void OnWebSubmit(const std::wstring& content);
  int DealWebFakeAsyncJsonInfo(const HBHostXmlCmd* command);
  int DealWebJsonInfo(const std::wstring& command, HWND window, std::wstring& callback);
  HRESULT OnHBEvent_CloseWindowClick(INVData* data);

  int IsPageShown() const { return m_bPageShown; }
  // Who makes the page frames of feedback windows (process-wide): by default the embedded browser's page frame
  // (CBrowserFrame) with its shared cookie store; a test may put its own in place (an empty maker restores it).
  static void SetPageFrameMaker(FeedbackPageFrameMaker maker);
  // The owner that 10095 goes to when the window has none of its own yet (the main window).
  void SetOwner(HWND owner) { m_hOwner = owner; }

 protected:
  // Owned; made in Create by the page-frame maker.
  IFeedbackPageFrame* m_pBrowserFrame = nullptr;

 private:
  HRESULT OnPreMessage(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HWND Owner() const;

  CPWHBButton m_btnClose;
  IHBFrame* m_pErrorFrame = nullptr;
  int m_bPageShown = 0;
  std::string m_strDeviceId;
  HWND m_hOwner = nullptr;
};
