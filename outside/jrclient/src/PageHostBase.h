#pragma once
// What both engines' page hosts share: the settings made before Create(), the switch list (any thread), the
// browser object and the delivery of events and external-method calls to the UI thread. A derived engine
// supplies the page itself (Create, navigation, cookies, HTML, scripts, frames).
//
// Reference counted; the last Release closes the page (on the UI thread, where the client releases it).
#include <jrclient/JRClient.h>
#include <jrclient/WebBrowser.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OsrMapping.h"
#include "UiThreadPost.h"

namespace jrclient {

class BrowserObject;

struct ExternalMethod {
  std::wstring object;
  std::wstring method;
  JRExternalMethod callback = nullptr;
};

class PageHostBase : public IWebPageHost {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  STDMETHOD(SetHelperPath)(const wchar_t* path) override;
  STDMETHOD(SetFlashPlugin)(const wchar_t* version, const wchar_t* path) override;
  STDMETHOD(SetPluginLibrary)(const wchar_t* fileName) override;
  STDMETHOD(SetCreationFlags)(int flags) override;
  STDMETHOD(SetEventSink)(IUIWebBrowserEvents* sink) override;
  STDMETHOD(RegisterExternalMethod)(const wchar_t* object, const wchar_t* method, JRExternalMethod callback) override;
  STDMETHOD(AppendSwitch)(const wchar_t* sw) override;
  STDMETHOD(GetBrowser)(IWebBrowser2** browser) override;
  STDMETHOD(GetCallerUrl)(BSTR* url) override;

  // The browser object's members, on the UI thread.
  virtual HRESULT Navigate(const std::wstring& url) = 0;
  virtual HRESULT StopLoading() = 0;
  virtual HRESULT Reload(bool ignoreCache) = 0;
  virtual HRESULT GoHistory(int delta) = 0;
  virtual HRESULT Quit() = 0;
  virtual std::wstring LocationUrl() = 0;
  virtual bool Busy() { return false; }

  // Snapshot of the switches appended so far.
  std::vector<std::wstring> Switches() const;
  // The value of the last "--name=value" switch, or `fallback`.
  std::wstring SwitchValue(const std::wstring& name, const std::wstring& fallback = L"") const;
  // Frames per second from "--off-screen-frame-rate=" (1..60, default 30).
  int FrameRate() const;

  int creation_flags() const { return flags_; }
  const std::wstring& helper_path() const { return helperPath_; }
  const std::wstring& plugin_library() const { return pluginLibrary_; }
  const std::vector<ExternalMethod>& external_methods() const { return methods_; }
  BrowserObject* browser() const { return browser_; }

 protected:
  PageHostBase();
  virtual ~PageHostBase();
  // Every call of the interface, as "Name(arg, ...)", in order (the fake engine keeps them).
  virtual void Record(const std::wstring& call) {}
  // Ends the page: the last Release calls it on the UI thread.
  virtual void ClosePage() {}

  // UI thread, in Create(): the queue events go through.
  void StartEvents();
  const std::shared_ptr<UiThreadPost>& ui() const { return ui_; }
  // The window given to Create(), handed to the sink's paint.
  HWND parent_ = nullptr;

  // Any thread: the event runs on the UI thread (dropped once the page is closed).
  void PostNavigateError(const std::wstring& url, long code);
  void PostDocumentComplete(const std::wstring& url);
  void PostNavigateComplete(const std::wstring& url);
  void PostCrashed(UINT status);
  void PostCertificateError(const std::wstring& error,
                            const std::wstring& subject,
                            const std::wstring& issuer,
                            const std::wstring& url);
  void PostCloseWindow();
  // `frameUrl` is the address of the frame that called.
  void PostExternalCall(std::wstring object, std::wstring method, std::wstring a, std::wstring b, std::wstring frameUrl);
  // Any thread: the frame at `frameUrl` opened a window for `url`, after a click in it when `userGesture`; on the
  // UI thread it is offered to the browser object's sinks (NewWindow3) and, unless one cancels, handed to the
  // system's browser when it came after a click.
  void PostNewWindow(const std::wstring& url, const std::wstring& frameUrl, bool userGesture);
  void PostCommandState(bool canBack, bool canForward);
  // UI thread: hands a frame (B G R A rows top-down, `stride` bytes apart) to the sink's paint.
  void PaintFrame(const uint8_t* bgra, int width, int height, size_t stride);

  // The sink's second interface, when it has one.
  IUIWebBrowserEvents2* sink2() const { return sink2_; }
  // UI thread: runs `fn` with the sink when there is one.
  template <class F>
  void WithSink(F&& fn) {
    if (sink_)
      fn(sink_.p);
  }

 private:
  void Post(std::function<void()> task);

  std::atomic<ULONG> refs_{1};
  std::wstring helperPath_;
  std::wstring pluginLibrary_;
  int flags_ = 0;
  CComPtr<IUIWebBrowserEvents> sink_;
  CComPtr<IUIWebBrowserEvents2> sink2_;
  std::vector<ExternalMethod> methods_;
  mutable std::mutex switchLock_;
  std::vector<std::wstring> switches_;
  BrowserObject* browser_ = nullptr;  // one reference
  std::shared_ptr<UiThreadPost> ui_;
  OsrMapping osr_;
  bool canBack_ = false;
  bool canForward_ = false;
  std::wstring callerUrl_;  // UI thread: set during an external-method callback
};

}  // namespace jrclient
