// The publish-complete page in the client's browser frame: the frame's page events become the window's shown
// states, and answers go to the page by the frame's identifier.
#include "Record/CPublishCompleteWnd.h"

#if __has_include(<CantixHBWrapper/Browser/BrowserFrame.h>)
#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>

namespace {

// The adapter owns the CBrowserFrame and is also its callback object, so page events arrive here
// and are passed on to the window. After Destroy the calls that need the frame do nothing or
// answer FALSE.
class CPublishPageBrowserFrame : public IPublishPageFrame, public IBrowserCallBack {
 public:
  explicit CPublishPageBrowserFrame(CPublishCompleteWnd* window) : m_pWindow(window), m_pFrame(new CBrowserFrame(this)) {}
  ~CPublishPageBrowserFrame() override { Destroy(); }

  // Once the frame is gone the identifier is -1, and CallJS passes that value on as it is.
  int GetIdentifier() const override { return m_pFrame ? m_pFrame->m_nIdentifier : -1; }
  BOOL AttachToElementByName(IHBElement* parent, const wchar_t* name) override {
    return m_pFrame && m_pFrame->AttachToElementByName(parent, const_cast<wchar_t*>(name));
  }
  BOOL OpenUrl(const std::wstring& url, IHBElement* parentElement) override {
    if (!m_pFrame)
      return FALSE;
    // The TRUE below means that there was a frame to take the address; how the page loaded is told
    // later by OnDocumentComplete or OnNavigateError.
    m_pFrame->OpenUrl(url.c_str(), parentElement, 1, 0, 0);
    return TRUE;
  }
  void ShowWindow(int command) override {
    if (m_pFrame)
      m_pFrame->ShowWindow(command);
  }
  void CallJS(const std::wstring& callback, const std::wstring& answer) override {
    CIECompProxy::SpecialBrowserCallJS(GetIdentifier(), callback.c_str(), answer.c_str());
  }
  void Destroy() override {
    // The member is cleared before the frame is destroyed, so a second Destroy, such as the one
    // from the destructor, finds null, and a call back into the adapter meanwhile cannot reach the
    // dying frame.
    if (CBrowserFrame* frame = std::exchange(m_pFrame, nullptr)) {
      frame->Destroy();
      delete frame;
    }
  }

  void OnBeforeNavigate(INVData*) override {}
  void OnCommandStateChange(INVData*) override {}
  void OnNavigateComplete(INVData*) override {}
  void OnDocumentComplete(INVData* data) override {
    if (!data)
      return;
    INT error = 0;
    data->GetInt(L"IsErrorUrl", &error);
    m_pWindow->OnDocumentComplete(error != 0);
  }
  void OnNavigateError(INVData*) override { m_pWindow->OnNavigateError(); }
  void OnPageClose(INVData*) override { m_pWindow->OnPageClose(); }

 private:
  CPublishCompleteWnd* m_pWindow;
  CBrowserFrame* m_pFrame;
};

}  // namespace

std::unique_ptr<IPublishPageFrame> MakePublishBrowserFrame(CPublishCompleteWnd* window) {
  return std::make_unique<CPublishPageBrowserFrame>(window);
}
#else
std::unique_ptr<IPublishPageFrame> MakePublishBrowserFrame(CPublishCompleteWnd*) {
  return nullptr;
}
#endif
