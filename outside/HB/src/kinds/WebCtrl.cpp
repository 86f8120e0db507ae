// The web control (HB/HBWebCtrl.h): one page of the outside browser engine, made at the first navigation and
// painted from the engine's frames.
#include <HB/HBWebCtrl.h>
#include <jrclient/JRClient.h>
#include <jrclient/WebBrowser.h>
#include <win/module.h>
#include <win/sync.h>
#include <win/thread.h>

#include <cairo.h>
#include <win/process.h>

#include <array>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "core/Kinds.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// The engine's class object, loaded once per process (null when there is no engine).
IJRClassObject* EngineClassObject() {
  // Runs at the first call only, and a failure is remembered too: null then stays for the life of
  // the process. The library is not unloaded, because the object's code lives in it.
  static IJRClassObject* object = [] {
    IJRClassObject* made = nullptr;
    HMODULE module = LoadLibraryW(L"jrclient\\jrclient.dll");
    auto entry = module ? reinterpret_cast<JRGetClassObjectFn>(GetProcAddress(module, "GetClassObject")) : nullptr;
    if (!entry || FAILED(entry(CLSID_JRClient, reinterpret_cast<void**>(&made))))
      return static_cast<IJRClassObject*>(nullptr);
    return made;
  }();
  return object;
}

// A text as a script string literal: every character that could end the literal or the line is escaped.
std::wstring ScriptString(const wchar_t* text) {
  std::wstring out = L"'";
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    wchar_t c = *p;
    if (c == L'\\' || c == L'\'' || c == L'"' || c < 0x20 || c == 0x2028 || c == 0x2029 || c == L'<') {
      // Holds the six characters of an escape and its terminator; the characters escaped here all
      // fit in four hex digits.
      wchar_t esc[8];
      swprintf(esc, 8, L"\\u%04x", unsigned(c));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + L"'";
}

// Accepts names that can stand in a script unquoted, dotted paths included: app.show2 passes,
// while 2show and a name with a space or bracket do not. Null and empty names fail.
bool IsIdentifier(const wchar_t* name) {
  if (!name || !*name)
    return false;
  for (const wchar_t* p = name; *p; ++p) {
    bool letter = (*p >= L'a' && *p <= L'z') || (*p >= L'A' && *p <= L'Z') || *p == L'_' || *p == L'$';
    if (!letter && !(p != name && *p >= L'0' && *p <= L'9') && *p != L'.')
      return false;
  }
  return true;
}

class WebCtrl;

// Pages of the controls by page host (UI thread).
std::map<IWebPageHost*, WebCtrl*>& Pages() {
  // Holds plain pointers without references. EnsureHost adds the entry and ClosePage removes it,
  // which must happen before the control is gone. The trampolines receive only the host and find
  // their control here.
  static std::map<IWebPageHost*, WebCtrl*> pages;
  return pages;
}

// External methods reach the control through one trampoline per method slot.
constexpr size_t kMaxMethods = 8;

// The engine side is built in two stages: EnsureHost makes the page host with its event sink,
// which is enough for cookies, and EnsurePage adds the browser object at the first navigation.
// Events then come in through the sink, frames through TakeFrame and script calls through
// External. ClosePage takes everything down again.
class WebCtrl : public TControlPart<IHBWebCtrl> {
 public:
  using TControlPart::TControlPart;

  STDMETHODIMP Navigate(LPCWSTR url) override {
    if (!url)
      return E_POINTER;
    if (!EnsurePage())
      return E_FAIL;
    CComVariant address(url);
    // Kept whatever the navigation returns; get_LocationURL falls back on it while the engine has
    // no address to give.
    location_ = url;
    return browser_->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
  }
  STDMETHODIMP GoBack() override { return browser_ ? browser_->GoBack() : E_FAIL; }
  STDMETHODIMP GoForward() override { return browser_ ? browser_->GoForward() : E_FAIL; }
  STDMETHODIMP Reload() override { return browser_ ? browser_->Refresh() : E_FAIL; }
  STDMETHODIMP Stop() override { return browser_ ? browser_->Stop() : E_FAIL; }
  STDMETHODIMP get_LocationURL(BSTR* url) override {
    if (!url)
      return E_POINTER;
    // The engine's own address is preferred, since it also follows navigations that did not start
    // in Navigate.
    CComBSTR now;
    if (browser_ && SUCCEEDED(browser_->get_LocationURL(&now)) && now && now[0])
      return CopyOut(std::wstring(now), url);
    return CopyOut(location_, url);
  }
  // Without a page there is nothing to stop, so this succeeds where Stop fails.
  STDMETHODIMP PrepareNavigate() override { return browser_ ? browser_->Stop() : S_OK; }
  STDMETHODIMP SetLoadingPage(LPCWSTR url, LPCWSTR text) override {
    loading_ = {url ? url : L"", text ? text : L""};
    return S_OK;
  }
  STDMETHODIMP SetErrorPage(LPCWSTR url, LPCWSTR text) override {
    error_ = {url ? url : L"", text ? text : L""};
    return S_OK;
  }
  STDMETHODIMP SetExternalMethods(const HBWebExternalMethod* methods, LONG count, IHBWebJSHost* host) override {
    if (count < 0 || (count > 0 && !methods) || size_t(count) > kMaxMethods)
      return E_INVALIDARG;
    methods_.clear();
    for (LONG i = 0; i < count; ++i) {
      if (!IsIdentifier(methods[i].name))
        return E_INVALIDARG;
      methods_.emplace_back(methods[i].name);
    }
    jsHost_ = host;
    // Before the host exists the names just wait in methods_; EnsureHost registers them when it
    // makes the host.
    if (host_)
      RegisterMethods();
    return S_OK;
  }
  STDMETHODIMP CallJSFunction(LPCWSTR function, const LPCWSTR* args, LONG count) override {
    if (!IsIdentifier(function) || count < 0 || (count > 0 && !args))
      return E_INVALIDARG;
    if (!host_)
      return E_FAIL;
    std::wstring script = function;
    script += L"(";
    for (LONG i = 0; i < count; ++i)
      script += (i ? L", " : L"") + ScriptString(args[i]);
    script += L");";
    return host_->ExecuteScript(script.c_str());
  }
  STDMETHODIMP SetCookie(LPCWSTR url, LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path) override {
    if (!url || !name || !value)
      return E_POINTER;
    // Only the host is needed, so a cookie can be set before the first navigation.
    if (!EnsureHost())
      return E_FAIL;
    // The path travels as part of the value: 1 with the path / is sent as "1; path=/".
    std::wstring data = value;
    if (path && *path)
      data += std::wstring(L"; path=") + path;
    return host_->SetCookie(url, name, data.c_str(), domain && *domain ? domain : nullptr, 0, 0, 0);
  }
  // Does not create the host, so it fails before the first navigation or SetCookie. The callback
  // runs before this returns, its result is passed on, and the text is freed afterwards, so the
  // callback must copy what it wants to keep.
  STDMETHODIMP GetCookie(LPCWSTR url, IHBWebCookieCallback* callback) override {
    if (!url || !callback)
      return E_POINTER;
    CComBSTR text;
    if (!host_ || FAILED(host_->GetCookie(url, 0, &text)))
      return E_FAIL;
    return callback->OnGetCookie(url, text ? text.m_str : L"");
  }

  // The page's call of external method slot `slot`.
  static void External(size_t slot, IWebPageHost* host, const wchar_t* a, const wchar_t* b) {
    // A closed control has left the map, so a late call from its page is dropped here.
    auto it = Pages().find(host);
    if (it == Pages().end())
      return;
    WebCtrl* self = it->second;
    // The script host called from Deliver may release the control; this reference keeps it alive
    // until the call is over.
    self->AddRefCore();
    self->Deliver(slot, a, b);
    self->ReleaseCore();
  }

  // ---- the engine's events ----
  void Fire(DWORD id, const std::wstring& url, const wchar_t* intKey = nullptr, LONGLONG value = 0) {
    // Empty parts are left out of the data: a crash event, for example, carries its status code
    // but no address.
    CComPtr<INVData> data;
    Util::Data::CreateNVData(&data);
    if (!url.empty())
      data->PutString(L"NavigateUrl", url.c_str());
    if (intKey)
      data->PutInt64(intKey, value);
    FireEventCore(id, data);
  }
  // The answer comes back in the event's own data: a handler that sets cancel to a non-zero number
  // stops the navigation. With no such entry it goes on.
  bool FireBeforeNavigate(const std::wstring& url) {
    CComPtr<INVData> data;
    Util::Data::CreateNVData(&data);
    data->PutString(L"NavigateUrl", url.c_str());
    FireEventCore(HBEVT_WEB_BEFORENAVIGATE, data);
    INT cancel = 0;
    data->GetInt(L"cancel", &cancel);
    return cancel != 0;
  }
  void FireCommandState(long command, bool enable) {
    CComPtr<INVData> data;
    Util::Data::CreateNVData(&data);
    data->PutInt64(L"nCommand", command);
    data->PutBool(L"bEnable", enable);
    FireEventCore(HBEVT_WEB_COMMANDSTATECHANGE, data);
  }

  // A frame of the page (a bitmap file image in the mapping, rows top-down): kept and painted.
  bool TakeFrame(HANDLE mapping) {
    if (!mapping)
      return false;
    // The control owns the handle from here on and closes it when another one arrives or the page
    // closes. The same handle coming again means new pixels in the same memory, so it is read
    // again.
    if (mapping != mapping_) {
      if (mapping_)
        CloseHandle(mapping_);
      mapping_ = mapping;
    }
    // The handle has been taken over by now, so a failed view still counts as accepted and the
    // previous frame stays.
    auto* view = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!view)
      return true;
    BITMAPINFOHEADER header;
    // The info header follows the 14 bytes of the bitmap file header, and the pixels start at 14 +
    // 40 = 54. It is copied out because that offset is not aligned for the structure.
    std::memcpy(&header, view + 14, sizeof header);
    // A negative height is how a bitmap marks top-down rows; only its size matters here.
    const LONG w = header.biWidth, h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // The frame comes from another process: only a sane 32-bit page is taken.
    if (header.biBitCount == 32 && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
      frame_.assign(view + 54, view + 54 + size_t(w) * size_t(h) * 4);
      frameSize_ = SIZE{w, h};
      InvalidateCore(nullptr);
    }
    UnmapViewOfFile(view);
    return true;
  }
  bool HasContent() override { return !frame_.empty(); }
  // The browser exists only together with the host, so testing browser_ covers both. Empty sizes
  // are not passed on, and the page keeps its last one.
  void OnSizeChanged(SIZE, SIZE newSize) override {
    if (browser_ && newSize.cx > 0 && newSize.cy > 0)
      host_->SetRect(0, 0, newSize.cx, newSize.cy);
  }
  void PaintContent(PaintContext& pc) override {
    if (frame_.empty())
      return;
    // The surface borrows the bytes of frame_ instead of copying them, so it is destroyed before
    // this returns; the next frame may move the buffer. RGB24 ignores the fourth byte of each
    // pixel, which makes the page opaque.
    cairo_surface_t* picture = cairo_image_surface_create_for_data(
        frame_.data(), CAIRO_FORMAT_RGB24, frameSize_.cx, frameSize_.cy, frameSize_.cx * 4);
    cairo_t* cr = pc.Cairo();
    cairo_save(cr);
    const double width = pc.bounds.right - pc.bounds.left, height = pc.bounds.bottom - pc.bounds.top;
    cairo_translate(cr, pc.bounds.left, pc.bounds.top);
    // The frame is stretched to the bounds whatever its size: 800 pixels across bounds of 1200
    // give a factor of 1.5. The save and restore keep this out of later drawing.
    cairo_scale(cr, width / frameSize_.cx, height / frameSize_.cy);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(picture);
  }

 protected:
  void OnDestroy() override { ClosePage(); }
  std::wstring DumpDetail() override { return location_; }

 private:
 public:
  // ClosePage may already have run from OnDestroy. Each of its steps tests or clears its own
  // field, so a second run does nothing.
  ~WebCtrl() override { ClosePage(); }

 private:

  // The sink of the page host and of the browser object's connection point.
  class Events : public IUIWebBrowserEvents, public IUIWebBrowserEvents2, public IDispatch {
   public:
    // The sink starts with one reference, which belongs to the control and is given back in
    // ClosePage. The creating thread is noted as the owner thread.
    explicit Events(WebCtrl* owner) : owner_(owner), thread_(GetCurrentThreadId()) {}
    virtual ~Events() = default;
    // The engine may hold the sink longer than the control lives. Once the owner is null, the
    // callbacks that would use it do nothing, and OnOsrPaint returns a failure.
    void Detach() { owner_ = nullptr; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv)
        return E_POINTER;
      // Each base brings its own IUnknown, so the request for it must be answered with the same
      // one each time, as COM compares these pointers for identity.
      if (riid == IID_IUnknown || riid == IID_IUIWebBrowserEvents)
        *ppv = static_cast<IUIWebBrowserEvents*>(this);
      else if (riid == IID_IUIWebBrowserEvents2)
        *ppv = static_cast<IUIWebBrowserEvents2*>(this);
      else if (riid == IID_IDispatch || riid == IID_DWebBrowserEvents2)
        *ppv = static_cast<IDispatch*>(this);
      else
        return (*ppv = nullptr), E_NOINTERFACE;
      AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
      // The count is copied because the member is gone after the delete.
      ULONG left = --refs_;
      if (!left)
        delete this;
      return left;
    }
    STDMETHODIMP_(DWORD) GetOwnerThreadId() override { return thread_; }
    STDMETHODIMP_(BOOL) IsOnOwnerThread() override { return GetCurrentThreadId() == thread_; }
    STDMETHODIMP OnNavigateError(const wchar_t* url, long code) override {
      if (owner_)
        owner_->Fire(HBEVT_WEB_NAVIGATEERROR, url ? url : L"", L"dwStatusCode", code);
      return S_OK;
    }
    STDMETHODIMP OnDocumentComplete(const wchar_t* url) override {
      if (owner_)
        owner_->Fire(HBEVT_WEB_DOCUMENTCOMPLETE, url ? url : L"");
      return S_OK;
    }
    STDMETHODIMP OnNavigateComplete(const wchar_t* url) override {
      if (owner_)
        owner_->Fire(HBEVT_WEB_NAVIGATECOMPLETE, url ? url : L"");
      return S_OK;
    }
    STDMETHODIMP OnCrashed(UINT status) override {
      if (owner_)
        owner_->Fire(HBEVT_WEB_CRASH, L"", L"statusCode", status);
      return S_OK;
    }
    // Failure is returned when the control has gone or no mapping came; the handle is then not
    // kept.
    STDMETHODIMP OnOsrPaint(HANDLE mapping, HWND) override {
      return owner_ && owner_->TakeFrame(mapping) ? S_OK : E_FAIL;
    }
    STDMETHODIMP OnCertificateError(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) override {
      return S_OK;
    }
    STDMETHODIMP OnCloseWindow() override {
      if (owner_)
        owner_->FireEventCore(HBEVT_WEB_CLOSE, nullptr);
      return S_OK;
    }
    STDMETHODIMP OnCommonMessage(UINT, UINT, long) override { return S_OK; }
    STDMETHODIMP OnFakeLButtonDown(int) override { return S_OK; }
    STDMETHODIMP OnRedirect(const wchar_t*, const wchar_t*) override { return S_OK; }
    // The cursor is not used, but its handle is closed so that handles do not pile up.
    STDMETHODIMP OnCursorChange(HANDLE cursor) override {
      if (cursor)
        CloseHandle(cursor);
      return S_OK;
    }
    STDMETHODIMP OnJSDialog(const wchar_t*, const wchar_t*, BOOL*) override { return S_OK; }
    STDMETHODIMP_(int) GetContextMenuMode() override { return 2; }
    // DWebBrowserEvents2.
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
      if (!owner_ || !p)
        return S_OK;
      // Arguments stand in reverse order: of the seven of BeforeNavigate2, Cancel comes last and
      // is at index 0, while the address comes second and is at index 5.
      if (id == DISPID_BEFORENAVIGATE2 && p->cArgs >= 6 && p->rgvarg[0].vt == (VT_BOOL | VT_BYREF)) {
        const VARIANT& u = p->rgvarg[5];
        // The address may be wrapped in a reference to another variant or given directly. Any
        // other type leaves it empty, and the event is still fired.
        const VARIANT* v = u.vt == (VT_VARIANT | VT_BYREF) ? u.pvarVal : &u;
        std::wstring url = v && v->vt == VT_BSTR && v->bstrVal ? v->bstrVal : L"";
        // Cancel is written only to stop the navigation; otherwise the value it came with stands.
        if (owner_->FireBeforeNavigate(url))
          *p->rgvarg[0].pboolVal = VARIANT_TRUE;
      } else if (id == DISPID_COMMANDSTATECHANGE && p->cArgs >= 2) {
        // Reversed here too: the command number is at index 1 and its new state at index 0.
        owner_->FireCommandState(p->rgvarg[1].lVal, p->rgvarg[0].boolVal != VARIANT_FALSE);
      }
      return S_OK;
    }

   private:
    WebCtrl* owner_;
    DWORD thread_;
    ULONG refs_ = 1;
  };

  bool EnsureHost() {
    if (host_)
      return true;
    IJRClassObject* engine = EngineClassObject();
    if (!engine || FAILED(engine->CreateWebPageHost(&host_)) || !host_)
      return false;
    engine->Initialize();
    events_ = new Events(this);
    host_->SetEventSink(events_);
    // The entry comes before the methods are registered, so a call through a trampoline can find
    // its control.
    Pages()[host_] = this;
    RegisterMethods();
    return true;
  }
  bool EnsurePage() {
    if (browser_)
      return true;
    if (!EnsureHost())
      return false;
    // A control that has not been laid out yet has no size, so the page starts at 800 by 600;
    // OnSizeChanged sends the real size later.
    SIZE size{0, 0};
    GetSizeCore(&size);
    // The engine's pages of this control run in their own group, apart from the browser frames' pages.
    if (FAILED(host_->Create(nullptr, 0, 0, size.cx > 0 ? size.cx : 800, size.cy > 0 ? size.cy : 600, L"",
                             kGroup)) ||
        FAILED(host_->GetBrowser(&browser_)) || !browser_) {
      // Only the browser pointer is dropped. The host stays with its sink and methods, and the
      // next Navigate tries to create the page again.
      browser_.Release();
      return false;
    }
    // The result is not checked: without the connection the page still works, but the events that
    // arrive through Invoke do not come.
    Util::IEEvent::AdviseWebBrowser(browser_, static_cast<IDispatch*>(events_), &cookie_);
    return true;
  }
  void RegisterMethods() {
    // The engine passes no context but the host, so each function has its slot number built in.
    // The lambdas capture nothing and can therefore serve as plain function pointers.
    static const std::array<JRExternalMethod, kMaxMethods> trampolines = {
        [](IWebPageHost* h, const wchar_t* a, const wchar_t* b) { External(0, h, a, b); },
        [](IWebPageHost* h, const wchar_t* a, const wchar_t* b) { External(1, h, a, b); },
        [](IWebPageHost* h, const wchar_t* a, const wchar_t* b) { External(2, h, a, b); },
        [](IWebPageHost* h, const wchar_t* a, const wchar_t* b) { External(3, h, a, b); },
        [](IWebPageHost* h, const wchar_t* a, const wchar_t* b) { External(4, h, a, b); },
        [](IWebPageHost* h, const wchar_t* a, const wchar_t* b) { External(5, h, a, b); },
        [](IWebPageHost* h, const wchar_t* a, const wchar_t* b) { External(6, h, a, b); },
        [](IWebPageHost* h, const wchar_t* a, const wchar_t* b) { External(7, h, a, b); },
    };
    for (size_t i = registered_; i < methods_.size(); ++i)
      host_->RegisterExternalMethod(L"external", methods_[i].c_str(), trampolines[i]);
    registered_ = std::max(registered_, methods_.size());
  }
  void Deliver(size_t slot, const wchar_t* a, const wchar_t* b) {
    // A slot registered earlier can lie beyond a list that has since become shorter; such a call
    // is ignored.
    if (slot >= methods_.size() || !jsHost_)
      return;
    // Host and name are copied first, because the called code may replace the methods or close the
    // control while it runs.
    CComPtr<IHBWebJSHost> host = jsHost_;
    std::wstring name = methods_[slot];
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    UINT count = 1;
    std::wstring second = b ? b : L"";
    // Arguments in DISPPARAMS order: the last one first.
    if (!second.empty()) {
      // The second argument becomes a number only if the whole text reads as one: 42 is passed as
      // an integer, 42px as a string.
      wchar_t* end = nullptr;
      long n = std::wcstol(second.c_str(), &end, 10);
      if (end && *end == 0) {
        args[0].vt = VT_I4;
        args[0].lVal = n;
      } else {
        args[0].vt = VT_BSTR;
        args[0].bstrVal = SysAllocString(second.c_str());
      }
      count = 2;
    }
    // The page's first argument goes last: index 0 when it is alone, index 1 when there is a
    // second.
    VARIANT& first = args[count - 1];
    first.vt = VT_BSTR;
    first.bstrVal = SysAllocString(a ? a : L"");
    DISPPARAMS params{args, nullptr, count, 0};
    CComVariant result;
    host->Invoke(name.c_str(), &params, &result);
    // A plain VARIANT does not free its string, so both are cleared by hand. The unused one was
    // initialised as empty and can be cleared as well.
    VariantClear(&args[0]);
    VariantClear(&args[1]);
  }
  // The order matters. The event connection is cut before the browser quits, the map entry is
  // erased while host_ still holds its key, and the sink is detached before its reference is given
  // back, since others may still hold it.
  void ClosePage() {
    if (browser_) {
      Util::IEEvent::UnadviseWebBrowser(browser_, cookie_);
      cookie_ = 0;
      browser_->Quit();
      browser_.Release();
    }
    if (host_) {
      Pages().erase(host_);
      host_.Release();
    }
    if (events_) {
      events_->Detach();
      events_->Release();
      events_ = nullptr;
    }
    jsHost_.Release();
    if (mapping_) {
      CloseHandle(mapping_);
      mapping_ = nullptr;
    }
    frame_.clear();
  }

  static constexpr UINT kGroup = 2013;

  CComPtr<IWebPageHost> host_;
  CComPtr<IWebBrowser2> browser_;
  // A plain pointer that owns the reference the sink was created with.
  Events* events_ = nullptr;
  // Zero means not connected, and UnadviseWebBrowser then has nothing to do.
  DWORD cookie_ = 0;
  std::vector<std::wstring> methods_;
  size_t registered_ = 0;
  CComPtr<IHBWebJSHost> jsHost_;
  std::wstring location_;
  std::pair<std::wstring, std::wstring> loading_, error_;
  // Owned; the mapping of the last frame, kept to recognise the same handle when it comes again.
  HANDLE mapping_ = nullptr;
  // The control's own copy of the pixels, four bytes each without row padding, so painting does
  // not need the mapping. While it is empty the control has no content.
  std::vector<BYTE> frame_;
  SIZE frameSize_{0, 0};
};

HRESULT CreateWebCtrl(REFIID iid, void** o) {
  return CreateKind<WebCtrl>(&kWebCtrlKind, iid, o);
}

}  // namespace

const Kind kWebCtrlKind{L"webctrl", CLSID_HBWebCtrl, kKindVisual | kKindControl, CreateWebCtrl};

}  // namespace hb

namespace Util::IEEvent {

// The cookie is zeroed before the search, so a browser without this connection point leaves it at
// 0, the value UnadviseWebBrowser takes as not connected.
HRESULT AdviseWebBrowser(IUnknown* browser, IDispatch* sink, DWORD* cookie) {
  if (!browser || !sink || !cookie)
    return E_POINTER;
  *cookie = 0;
  CComQIPtr<IConnectionPointContainer> container(browser);
  CComPtr<IConnectionPoint> point;
  if (!container || FAILED(container->FindConnectionPoint(IID_DWebBrowserEvents2, &point)) || !point)
    return E_NOINTERFACE;
  // The connection point keeps its own reference to the sink until Unadvise.
  return point->Advise(sink, cookie);
}

// A zero cookie returns S_FALSE, which still counts as success, so a caller need not track whether
// the connection was made.
HRESULT UnadviseWebBrowser(IUnknown* browser, DWORD cookie) {
  if (!browser)
    return E_POINTER;
  if (!cookie)
    return S_FALSE;
  CComQIPtr<IConnectionPointContainer> container(browser);
  CComPtr<IConnectionPoint> point;
  if (!container || FAILED(container->FindConnectionPoint(IID_DWebBrowserEvents2, &point)) || !point)
    return E_NOINTERFACE;
  return point->Unadvise(cookie);
}

}  // namespace Util::IEEvent
