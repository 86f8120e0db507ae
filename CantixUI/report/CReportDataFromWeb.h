#pragma once
// The hidden report page: an engine window from the layout "platformxtml:Cantix.xml|ReportDataWebPage" whose
// element "BrowserFrame" carries a page of the element engine's web control, opened on "about:blank" and never
// anywhere else. The audience window creates it when it is created; the main window ends it at shutdown
// (Shutdown). One instance per process, made on first use. Its page events do nothing. UI thread only.
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/PWHBWindow.h>

class CBrowserFrameWb;

class CReportDataFromWeb : public CPWHBWindow, public IBrowserCallBack {
 public:
  static CReportDataFromWeb* GetInstance();
  ~CReportDataFromWeb() override;

  // Makes the window and its frame on "about:blank"; nothing while the window exists.
  void Create();
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  // The main window's shutdown: the frame destroyed and deleted, the window destroyed at once.
  void Shutdown();

  void OnBeforeNavigate(INVData*) override {}
  void OnDocumentComplete(INVData*) override {}
  void OnNavigateError(INVData*) override {}
  void OnCommandStateChange(INVData*) override {}
  void OnNavigateComplete(INVData*) override {}
  void OnPageClose(INVData*) override {}
  void OnWebCrash(INVData*) override {}
  void OnWebCertificateError(INVData*) override {}

  bool HasPageFrame() const { return m_pBrowserFrame != nullptr; }
  const CString& GetCurrentUrl() const { return m_strCurrentUrl; }

 private:
  CReportDataFromWeb() = default;
  void DestroyPageFrame();

  CBrowserFrameWb* m_pBrowserFrame = nullptr;
  CString m_strCurrentUrl;
};
