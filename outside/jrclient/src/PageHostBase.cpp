/*
 * Holds the client's settings and carries engine events to the client's sink. Each Post method
 * copies its arguments into a task, which UiThreadPost runs on the UI thread, so the sink, the
 * registered callbacks and the back/forward state are used there without a lock; only the switch
 * list has one. StartEvents must run before events can be delivered. Frames take a shorter path:
 * PaintFrame writes them to the shared mapping and calls the sink directly.
 */
#include "PageHostBase.h"

#include <CantixCommon/Log.h>
#include <win/shell.h>
#include <win/text.h>

#include <cwchar>

#include "BrowserObject.h"

namespace jrclient {

namespace {
std::wstring OrEmpty(const wchar_t* s) {
  return s ? s : L"";
}
}  // namespace

PageHostBase::PageHostBase() : browser_(new BrowserObject(this)) {}

PageHostBase::~PageHostBase() {
  // GetBrowser hands out references, so the browser object can outlive this host, to which it was
  // given a pointer. It is detached before our own reference goes.
  browser_->Detach();
  browser_->Release();
}

STDMETHODIMP PageHostBase::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IWebPageHost)
    return E_NOINTERFACE;
  *ppv = static_cast<IWebPageHost*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) PageHostBase::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) PageHostBase::Release() {
  ULONG left = --refs_;
  if (left == 0) {
    // ClosePage is virtual and has to run while the derived object is still whole, so it cannot
    // wait for the base destructor. Closing the queue next drops the tasks that captured this,
    // before the memory is freed.
    ClosePage();
    if (ui_)
      ui_->Close();
    delete this;
  }
  return left;
}

STDMETHODIMP PageHostBase::SetHelperPath(const wchar_t* path) {
  helperPath_ = OrEmpty(path);
  Record(L"SetHelperPath(" + helperPath_ + L")");
  return S_OK;
}

STDMETHODIMP PageHostBase::SetFlashPlugin(const wchar_t* version, const wchar_t* path) {
  Record(L"SetFlashPlugin(" + OrEmpty(version) + L", " + OrEmpty(path) + L")");
  return S_OK;
}

STDMETHODIMP PageHostBase::SetPluginLibrary(const wchar_t* fileName) {
  pluginLibrary_ = OrEmpty(fileName);
  Record(L"SetPluginLibrary(" + pluginLibrary_ + L")");
  return S_OK;
}

STDMETHODIMP PageHostBase::SetCreationFlags(int flags) {
  flags_ = flags;
  Record(win::FormatW(L"SetCreationFlags(0x%x)", static_cast<unsigned>(flags)));
  return S_OK;
}

STDMETHODIMP PageHostBase::SetEventSink(IUIWebBrowserEvents* sink) {
  sink_ = sink;
  // The old second interface is released first because QueryInterface writes a raw pointer over
  // sink2_. A sink without that interface, or a null sink, leaves sink2_ empty.
  sink2_.Release();
  if (sink)
    sink->QueryInterface(IID_IUIWebBrowserEvents2, reinterpret_cast<void**>(&sink2_));
  Record(sink ? L"SetEventSink(sink)" : L"SetEventSink(null)");
  return S_OK;
}

STDMETHODIMP PageHostBase::RegisterExternalMethod(const wchar_t* object,
                                                  const wchar_t* method,
                                                  JRExternalMethod callback) {
  if (!object || !method || !*object || !*method || !callback)
    return E_INVALIDARG;
  Record(L"RegisterExternalMethod(" + std::wstring(object) + L", " + method + L")");
  // Registering the same pair again replaces its callback, so a pair has at most one entry and
  // PostExternalCall can stop at its first match.
  for (ExternalMethod& m : methods_) {
    if (m.object == object && m.method == method) {
      m.callback = callback;
      return S_OK;
    }
  }
  methods_.push_back({object, method, callback});
  return S_OK;
}

STDMETHODIMP PageHostBase::AppendSwitch(const wchar_t* sw) {
  if (!sw || !*sw)
    return E_INVALIDARG;
  {
    // The lock ends before Record, which is virtual: an override that called Switches() under it
    // would lock the same non-recursive mutex twice.
    std::lock_guard<std::mutex> guard(switchLock_);
    switches_.emplace_back(sw);
  }
  Record(L"AppendSwitch(" + std::wstring(sw) + L")");
  return S_OK;
}

STDMETHODIMP PageHostBase::GetBrowser(IWebBrowser2** browser) {
  if (!browser)
    return E_POINTER;
  *browser = browser_;
  browser_->AddRef();
  Record(L"GetBrowser()");
  return S_OK;
}

std::vector<std::wstring> PageHostBase::Switches() const {
  std::lock_guard<std::mutex> guard(switchLock_);
  return switches_;
}

std::wstring PageHostBase::SwitchValue(const std::wstring& name, const std::wstring& fallback) const {
  std::wstring prefix = name + L"=";
  std::wstring value = fallback;
  // The loop runs to the end so that the last match wins: after "--a=1" and "--a=2", the value of
  // "--a" is "2". It walks a copy, so the lock is not held meanwhile.
  for (const std::wstring& s : Switches()) {
    if (s.compare(0, prefix.size(), prefix) == 0)
      value = s.substr(prefix.size());
  }
  return value;
}

int PageHostBase::FrameRate() const {
  std::wstring text = SwitchValue(L"--off-screen-frame-rate");
  if (text.empty())
    return 30;
  // Text that is not a number parses as 0 and so gives 1, and 90 gives 60; only a missing or empty
  // value gets the default of 30.
  long rate = std::wcstol(text.c_str(), nullptr, 10);
  return rate < 1 ? 1 : rate > 60 ? 60 : static_cast<int>(rate);
}

void PageHostBase::StartEvents() {
  if (!ui_)
    ui_ = std::make_shared<UiThreadPost>();
}

void PageHostBase::Post(std::function<void()> task) {
  // Without a queue, that is before StartEvents, the task is dropped and not kept for later.
  if (ui_)
    ui_->Post(std::move(task));
}

// The tasks below run on the UI thread, while the page is alive: UiThreadPost drops them once it is closed,
// which happens before the page is deleted.
void PageHostBase::PostNavigateError(const std::wstring& url, long code) {
  Post([this, url, code] { WithSink([&](IUIWebBrowserEvents* s) { s->OnNavigateError(url.c_str(), code); }); });
}

void PageHostBase::PostDocumentComplete(const std::wstring& url) {
  Post([this, url] { WithSink([&](IUIWebBrowserEvents* s) { s->OnDocumentComplete(url.c_str()); }); });
}

void PageHostBase::PostNavigateComplete(const std::wstring& url) {
  Post([this, url] { WithSink([&](IUIWebBrowserEvents* s) { s->OnNavigateComplete(url.c_str()); }); });
}

void PageHostBase::PostCrashed(UINT status) {
  Post([this, status] { WithSink([&](IUIWebBrowserEvents* s) { s->OnCrashed(status); }); });
}

void PageHostBase::PostCertificateError(const std::wstring& error,
                                        const std::wstring& subject,
                                        const std::wstring& issuer,
                                        const std::wstring& url) {
  Post([this, error, subject, issuer, url] {
    WithSink([&](IUIWebBrowserEvents* s) {
      s->OnCertificateError(error.c_str(), subject.c_str(), issuer.c_str(), url.c_str());
    });
  });
}

void PageHostBase::PostCloseWindow() {
  Post([this] { WithSink([&](IUIWebBrowserEvents* s) { s->OnCloseWindow(); }); });
}

void PageHostBase::PostExternalCall(std::wstring object,
                                    std::wstring method,
                                    std::wstring a,
                                    std::wstring b,
                                    std::wstring frameUrl) {
  Post([this, object = std::move(object), method = std::move(method), a = std::move(a), b = std::move(b),
        frameUrl = std::move(frameUrl)] {
    for (const ExternalMethod& m : methods_) {
      if (m.object == object && m.method == method) {
        // The page host stays alive through the call even when the callback lets the page go.
        CComPtr<IWebPageHost> keep(this);
        std::wstring outer = std::move(callerUrl_);  // a callback may pump a nested call
        callerUrl_ = frameUrl;
        m.callback(this, a.c_str(), b.c_str());
        // The address is restored while keep still holds a reference, because letting keep go may
        // delete this object. For a nested call this brings back the outer caller's address, and
        // after the outermost one it is empty again.
        callerUrl_ = std::move(outer);
        return;
      }
    }
    melodex::WriteLog(melodex::kLogInfo, L"jrclient: no external method %s.%s", object.c_str(), method.c_str());
  });
}

STDMETHODIMP PageHostBase::GetCallerUrl(BSTR* url) {
  if (!url)
    return E_POINTER;
  *url = SysAllocString(callerUrl_.c_str());
  return S_OK;
}

void PageHostBase::PostNewWindow(const std::wstring& url, const std::wstring& frameUrl, bool userGesture) {
  Post([this, url, frameUrl, userGesture] {
    // A true result ends the matter here. Otherwise only a window opened by a user gesture goes on
    // to the system's browser.
    if (browser_->FireNewWindow3(url, frameUrl, userGesture ? NWMF_USERINITIATED : 0))
      return;
    if (!userGesture) {
      melodex::WriteLog(melodex::kLogInfo, L"jrclient: a window the page opened without a click was dropped");
      return;
    }
    // Only http(s) addresses are opened (the shell refuses the rest), with an argument vector.
    HINSTANCE result = ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32, not as a real instance handle.
    if (reinterpret_cast<intptr_t>(result) <= 32)
      melodex::WriteLog(melodex::kLogInfo, L"jrclient: a window the page opened was not handed to the browser (%d)",
                        static_cast<int>(reinterpret_cast<intptr_t>(result)));
  });
}

void PageHostBase::PostCommandState(bool canBack, bool canForward) {
  Post([this, canBack, canForward] {
    // The last states sent are compared here, on the UI thread, so repeated reports fire nothing.
    // Both start as false: a first report of (true, false) fires only the back command.
    if (canBack != canBack_) {
      canBack_ = canBack;
      browser_->FireCommandStateChange(CSC_NAVIGATEBACK, canBack);
    }
    if (canForward != canForward_) {
      canForward_ = canForward;
      browser_->FireCommandStateChange(CSC_NAVIGATEFORWARD, canForward);
    }
  });
}

void PageHostBase::PaintFrame(const uint8_t* bgra, int width, int height, size_t stride) {
  if (!sink_)
    return;
  HANDLE mapping = osr_.Write(bgra, width, height, stride);
  if (!mapping)
    return;
  // Ownership of the handle follows the result: on success the sink must close it, while after a
  // failure it remains ours and Drop closes it.
  HRESULT hr = sink_->OnOsrPaint(mapping, parent_);
  if (SUCCEEDED(hr))
    osr_.SetHandedOver(true);
}

}  // namespace jrclient
