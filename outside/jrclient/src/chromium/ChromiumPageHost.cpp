/*
 * Drives one browser page over a DevTools connection shared with the other pages of its group.
 * Create gets the process, opens a target and attaches to it; after that, commands carry the
 * session id, and events come back through OnCdpEvent on whichever thread holds the read turn.
 * Screencast frames go from OnFrame to PaintDue on the UI thread, then through PaintNow to
 * PaintPicture. What both threads touch (the newest frame, addresses, error and quit flags) is
 * guarded by state_. Event handlers answer with Send, since waiting for a reply there would block
 * the thread that has to read it.
 */
#include "ChromiumPageHost.h"

#include <limits.h>
#include <stdlib.h>

#include <CantixCommon/Base64.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <win/clock.h>
#include <win/file.h>
#include <win/gdi.h>
#include <win/module.h>
#include <win/shell.h>
#include <win/text.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "ChromiumEngine.h"
#include "ChromiumProcess.h"
#include "NetErrors.h"

namespace jrclient {

namespace {

constexpr unsigned kCallTimeoutMs = 10000;
constexpr DWORD kSizedFrameWaitMs = 300;
// The same name has to serve Runtime.addBinding, the page script that picks the function up and
// deletes it, and the test in Runtime.bindingCalled.
constexpr const char* kBinding = "__jrCall";
// 64 MiB, or 67,108,864 bytes: a local file of exactly that size is still served, one byte more is
// answered with 403.
constexpr size_t kMaxLocalFile = 64u << 20;

std::string U8(const std::wstring& s) {
  return win::WideToUtf8(s);
}
// A missing member or one of another type becomes empty text, so handlers can read optional fields
// such as urlFragment without testing for them.
std::wstring W(const Json::Value& v) {
  return win::Utf8ToWide(v.isString() ? v.asString() : std::string());
}

std::string JsString(const std::string& s) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(s));
}

// Resolves links and ".."; a path that does not exist gives "", which IsUnder refuses both as a
// root and as a path.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// True for paths strictly below the root; both must be resolved already, as this compares text.
// With root /opt/app, /opt/app/x passes, while /opt/application/x fails because the character
// after the prefix is "l" and not a slash.
bool IsUnder(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0)
    return false;
  // A root that ends in a slash, such as "/" itself, has its separator inside the prefix already.
  return root.back() == '/' || path[root.size()] == '/';
}

// Keeps an address from closing the title of the error page and adding markup of its own. The
// single quote is left alone, so the result fits element text and double-quoted attributes.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

Json::Value Header(const char* name, const std::string& value) {
  Json::Value h(Json::objectValue);
  h["name"] = name;
  h["value"] = value;
  return h;
}

}  // namespace

ChromiumPageHost::~ChromiumPageHost() = default;

// Takes state_ itself, and the mutex is not recursive: call it without the lock held.
bool ChromiumPageHost::Live() const {
  std::lock_guard<std::mutex> guard(state_);
  return process_ && !sessionId_.empty() && !quit_ && !crashed_;
}

DWORD ChromiumPageHost::process_id() const {
  return process_ ? process_->pid() : 0;
}

// Blocks until the reply or the time-out. Meanwhile this thread may take the read turn and run
// event handlers, which lock state_, so a caller must not hold state_ here, and a handler must not
// call this.
bool ChromiumPageHost::Call(const char* method, const Json::Value& params, Json::Value* result, unsigned timeoutMs) {
  if (!process_)
    return false;
  return process_->cdp().Call(method, params, sessionId_, timeoutMs, result);
}

// Does not wait and does not report failure: without a process, or on a closed connection, the
// command is simply not sent.
void ChromiumPageHost::Send(const char* method, const Json::Value& params) {
  if (process_)
    process_->cdp().Send(method, params, sessionId_);
}

std::string ChromiumPageHost::PageScript() const {
  // window.<object>.<method>(a, b) reaches the binding with both arguments as text; window.close asks the client
  // to close the page and window.open hands the address to the client instead of opening a window, with whether
  // the frame has a click (a user gesture) at that moment. The binding itself is taken out of the page's reach
  // and what the script calls is taken before any of the page's scripts runs, so a page can neither send
  // messages of its own making nor pretend a click.
  std::ostringstream js;
  // Two message shapes leave the page: {o,m,a,b} for a method of a client object, and {k:...} for
  // close and open. bind adds the methods to an object the page already has under that name and
  // defines a new property only if they did not take hold. Null and undefined arguments travel as
  // empty text.
  js << "(function(){var call=window." << kBinding << ";if(typeof call!=='function')return;"
     << "try{delete window." << kBinding << ";}catch(e){}"
     << "var apply=Reflect.apply,stringify=JSON.stringify,toStr=String,ua=null,active=null;"
     << "try{ua=navigator.userActivation;active=Object.getOwnPropertyDescriptor(Object.getPrototypeOf(ua),"
     << "'isActive').get;}catch(e){}"
     << "function clicked(){try{return !!(active&&apply(active,ua,[]));}catch(e){return false;}}"
     << "function str(v){return v===undefined||v===null?'':toStr(v);}"
     << "function send(o){try{apply(call,window,[apply(stringify,JSON,[o])]);}catch(e){}}"
     << "function bind(name,methods){var t=window[name];"
     << "if(!t||(typeof t!=='object'&&typeof t!=='function'))t={};"
     << "methods.forEach(function(m){try{t[m]=function(a,b){send({o:name,m:m,a:str(a),b:str(b)});};}catch(e){}});"
     << "if(window[name]!==t||typeof window[name][methods[0]]!=='function'){"
     << "try{Object.defineProperty(window,name,{value:t,configurable:true,writable:true});}catch(e){}}}";
  // Grouped by object so that each is bound once with its whole list. A group comes into being
  // with its first method, so methods[0] in the script exists.
  std::map<std::wstring, std::vector<std::wstring>> byObject;
  for (const ExternalMethod& m : external_methods())
    byObject[m.object].push_back(m.method);
  // An object "external" with methods "a" and "b" yields bind("external",["a","b"]);.
  for (const auto& [object, methods] : byObject) {
    js << "bind(" << JsString(U8(object)) << ",[";
    for (size_t i = 0; i < methods.size(); ++i)
      js << (i ? "," : "") << JsString(U8(methods[i]));
    js << "]);";
  }
  // A relative address is resolved against the page's own; if that throws, the text goes out as
  // given. The script gets null, as from a blocked popup.
  js << "window.close=function(){send({k:'close'});};"
     << "window.open=function(u){var a=str(u);try{a=new URL(a,location.href).href;}catch(e){}"
     << "send({k:'open',u:a,g:clicked()});return null;};})();";
  return js.str();
}

// A press and a release at the same point make the click. After a failure ok stays false and the
// remaining events are not sent.
bool ChromiumPageHost::Click(int x, int y) {
  bool ok = Live();
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    Json::Value p(Json::objectValue);
    p["type"] = type;
    p["x"] = x;
    p["y"] = y;
    p["button"] = "left";
    p["clickCount"] = 1;
    ok = ok && Call("Input.dispatchMouseEvent", p, nullptr);
  }
  return ok;
}

// Goes from context id to frame id to the frame's address, "" when either is unknown. The caller
// holds state_, which guards both maps; locking here as well would deadlock.
std::wstring ChromiumPageHost::FrameUrlOfContext(int contextId) const {
  auto context = contextFrames_.find(contextId);
  if (context == contextFrames_.end())
    return L"";
  auto frame = frameUrls_.find(context->second);
  return frame == frameUrls_.end() ? L"" : frame->second;
}

// The order of the steps matters: attach, register, enable the domains, then the binding and the
// script, all on a blank page, so that the first real document already finds everything in place.
// Once a process was obtained, a second call is refused even if a later step failed.
STDMETHODIMP
ChromiumPageHost::Create(HWND parent, int left, int top, int right, int bottom, const wchar_t* text, UINT groupId) {
  if (process_)
    return E_UNEXPECTED;  // one page per page host
  parent_ = parent;
  StartEvents();
  width_ = right - left;
  height_ = bottom - top;
  // The table of groups holds weak pointers, so this shared pointer is part of what keeps the
  // process running.
  process_ = AcquireGroup(helper_path(), Switches(), groupId);
  if (!process_)
    return E_FAIL;

  Json::Value r;
  Json::Value p(Json::objectValue);
  p["url"] = "about:blank";
  if (!process_->cdp().Call("Target.createTarget", p, "", kCallTimeoutMs, &r))
    return E_FAIL;
  std::string targetId = r["targetId"].asString();
  p = Json::Value(Json::objectValue);
  p["targetId"] = targetId;
  // With flatten the session's messages travel on the same connection, told apart by the session
  // id that Call and Send pass along.
  p["flatten"] = true;
  if (!process_->cdp().Call("Target.attachToTarget", p, "", kCallTimeoutMs, &r))
    return E_FAIL;
  {
    // Live() and the event handlers read these ids from other threads.
    std::lock_guard<std::mutex> guard(state_);
    targetId_ = targetId;
    sessionId_ = r["sessionId"].asString();
  }
  // Comes before the domains are enabled: Runtime.enable at once reports the contexts that already
  // exist, and those events have to find this page.
  process_->Register(sessionId_, targetId_, this);

  Json::Value none(Json::objectValue);
  bool ok = Call("Page.enable", none, nullptr) && Call("Network.enable", none, nullptr) &&
            Call("Runtime.enable", none, nullptr);
  p = Json::Value(Json::objectValue);
  p["name"] = kBinding;
  // The script returns at once in a document that lacks the binding, so the binding is added
  // first.
  ok = ok && Call("Runtime.addBinding", p, nullptr);
  p = Json::Value(Json::objectValue);
  p["source"] = PageScript();
  ok = ok && Call("Page.addScriptToEvaluateOnNewDocument", p, nullptr);
  if (!ok)
    return E_FAIL;

  // The plug-in is optional: if it does not load, the page works on without interception of
  // local-file addresses.
  if (!plugin_library().empty()) {
    plugin_ = LoadLibraryW(plugin_library().c_str());
    shouldRedirect_ = plugin_ ? reinterpret_cast<ShouldRedirectFn>(GetProcAddress(plugin_, "ShouldRedirect")) : nullptr;
    if (!shouldRedirect_) {
      melodex::WriteLog(melodex::kLogError, L"jrclient: the redirect plug-in %s did not load",
                        plugin_library().c_str());
    } else {
      // Resolved here because IsUnder compares them with resolved file paths. A root that cannot
      // be resolved is "", and nothing counts as lying under it.
      programRoot_ = RealPath(win::ProgramDir());
      appDataRoot_ = RealPath(win::ToNativePath(std::wstring(melodex::GetAppDataFolder().GetString())));
      Json::Value pattern(Json::objectValue);
      pattern["urlPattern"] = "http://" + U8(kJRLocalFileHost) + "/*";
      // Pausing at the request stage lets the answer come from disk before anything goes to the
      // network.
      pattern["requestStage"] = "Request";
      p = Json::Value(Json::objectValue);
      p["patterns"].append(pattern);
      // Enabled last: OnRedirectRequest reads the function pointer and both roots without a lock,
      // so they must be set before the first paused request can arrive.
      Call("Fetch.enable", p, nullptr);
    }
  }
  // Cookies given before the page existed go in now, ahead of the first navigation, so that its
  // request can already carry them.
  for (const PendingCookie& cookie : pendingCookies_)
    SetCookieNow(cookie);
  pendingCookies_.clear();
  ApplySize();
  return S_OK;
}

void ChromiumPageHost::ApplySize() {
  if (!Live())
    return;
  // An empty area needs no frames. Clearing screencasting_ makes SetRect start the cast again once
  // there is a size.
  if (width_ <= 0 || height_ <= 0) {
    if (screencasting_)
      Send("Page.stopScreencast", Json::Value(Json::objectValue));
    screencasting_ = false;
    return;
  }
  // The screencast keeps the size it started with: start it again for the new one. It sends frames only when
  // the page draws, so it starts before the page takes its new size: the drawing of that size then falls within
  // it (started after, a drawing in between would be lost, and the element would stretch the old frame until the
  // page next changed).
  if (screencasting_)
    Send("Page.stopScreencast", Json::Value(Json::objectValue));
  Json::Value p(Json::objectValue);
  p["format"] = "png";
  p["maxWidth"] = width_;
  p["maxHeight"] = height_;
  p["everyNthFrame"] = 1;
  Send("Page.startScreencast", p);
  screencasting_ = true;
  p = Json::Value(Json::objectValue);
  p["width"] = width_;
  p["height"] = height_;
  // One page pixel per picture pixel, so the picture's size can be compared with width_ and
  // height_.
  p["deviceScaleFactor"] = 1;
  p["mobile"] = false;
  Call("Emulation.setDeviceMetricsOverride", p, nullptr);
  ExpectSize();
}

// The screencast sends frames as the page draws; a page that is done drawing by the time the new size holds may
// send none of that size, and the element would stretch the old frame for as long as the page stays still. When
// no frame of the size has come a little after the change, the page's picture of it is asked for once.
void ChromiumPageHost::ExpectSize() {
  // A further change of size restarts the wait, so a series of quick changes asks for at most one
  // picture at its end.
  if (sizeTimer_)
    ui()->Cancel(sizeTimer_);
  sizeTimer_ = ui()->PostDelayed(kSizedFrameWaitMs, [this] {
    sizeTimer_ = 0;
    // The page may have quit, shrunk to nothing or already been painted at this size while the
    // timer ran.
    if (!Live() || width_ <= 0 || height_ <= 0 || (paintedWidth_ == width_ && paintedHeight_ == height_))
      return;
    Json::Value p(Json::objectValue);
    p["format"] = "png";
    Json::Value r;
    // A frame of the screencast painted while the picture was on its way is newer than the picture.
    const uint64_t paints = screencastPaints_;
    // The picture goes straight to PaintPicture, not through PaintNow, because a screenshot has no
    // frame number to acknowledge.
    if (Call("Page.captureScreenshot", p, &r, kCallTimeoutMs) && r["data"].isString() && screencastPaints_ == paints)
      PaintPicture(r["data"].asString());
  });
}

STDMETHODIMP ChromiumPageHost::SetRect(int left, int top, int right, int bottom) {
  int w = right - left, h = bottom - top;
  // Only the size counts: moving from (10,10,810,610) to (50,50,850,650) stays 800 by 600 and
  // sends nothing. The same size does go through when the screencast is not running, so that it
  // gets started.
  if (w == width_ && h == height_ && (screencasting_ || w <= 0 || h <= 0))
    return S_OK;
  width_ = w;
  height_ = h;
  ApplySize();
  return S_OK;
}

// Null texts count as empty. Before Create the cookie is parsed and queued, so malformed text is
// refused at once, but S_OK then means accepted and not yet set in the engine.
STDMETHODIMP ChromiumPageHost::SetCookie(const wchar_t* url,
                                         const wchar_t* name,
                                         const wchar_t* data,
                                         const wchar_t* domain,
                                         int,
                                         int,
                                         int) {
  PendingCookie cookie{url ? url : L"", name ? name : L"", {}};
  if (!ParseCookie(cookie.url, cookie.name, data ? data : L"", domain ? domain : L"", &cookie.spec))
    return E_INVALIDARG;
  if (!process_) {
    pendingCookies_.push_back(cookie);
    return S_OK;
  }
  return SetCookieNow(cookie);
}

HRESULT ChromiumPageHost::SetCookieNow(const PendingCookie& cookie) {
  if (!Live())
    return E_FAIL;
  const CookieSpec& c = cookie.spec;
  Json::Value p(Json::objectValue);
  p["name"] = U8(cookie.name);
  p["value"] = U8(c.value);
  // A host-only cookie is given by its address, with no domain, so the engine ties it to that
  // host. Otherwise the leading dot makes example.com cover its subdomains as well.
  if (c.hostOnly)
    p["url"] = U8(cookie.url);
  else
    p["domain"] = "." + U8(c.domain);
  p["path"] = U8(c.path);
  p["secure"] = c.secure;
  p["httpOnly"] = c.httpOnly;
  // A negative age leaves the expiry out, which makes a session cookie. Otherwise the protocol
  // wants an absolute time in seconds: at 1,700,000,000 an age of 3600 becomes 1,700,003,600.
  if (c.maxAge >= 0) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    p["expires"] = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(now).count() + c.maxAge);
  }
  Json::Value r;
  if (!Call("Network.setCookie", p, &r))
    return E_FAIL;
  // A reply without the member counts as success; an explicit false is a refusal.
  return r.isMember("success") && !r["success"].asBool() ? E_FAIL : S_OK;
}

// Builds "a=1; b=2" from the cookies that apply to the address. HttpOnly ones are left out unless
// flags is 1. With nothing to list the result is S_FALSE and an empty string, and the caller owns
// the string in either case.
STDMETHODIMP ChromiumPageHost::GetCookie(const wchar_t* url, int flags, BSTR* text) {
  if (!text)
    return E_POINTER;
  *text = nullptr;
  if (!Live() || !url)
    return E_FAIL;
  Json::Value p(Json::objectValue);
  p["urls"].append(U8(url));
  Json::Value r;
  if (!Call("Network.getCookies", p, &r))
    return E_FAIL;
  std::wstring out;
  for (const Json::Value& c : r["cookies"]) {
    if (c["httpOnly"].asBool() && flags != 1)
      continue;
    if (!out.empty())
      out += L"; ";
    out += W(c["name"]) + L"=" + W(c["value"]);
  }
  *text = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
  return out.empty() ? S_FALSE : S_OK;
}

// Waits up to the caller's own time-out. A document without a root element gives empty text and
// S_OK; the caller frees the string.
STDMETHODIMP ChromiumPageHost::GetHTML(DWORD timeoutMs, BSTR* html) {
  if (!html)
    return E_POINTER;
  *html = nullptr;
  if (!Live())
    return E_FAIL;
  Json::Value p(Json::objectValue);
  p["expression"] = "document.documentElement?document.documentElement.outerHTML:''";
  p["returnByValue"] = true;
  Json::Value r;
  if (!Call("Runtime.evaluate", p, &r, timeoutMs) || r.isMember("exceptionDetails"))
    return E_FAIL;
  std::wstring text = W(r["result"]["value"]);
  *html = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

// Waits for the script to run and drops its value. A thrown exception gives E_FAIL, and so does a
// time-out, although the script may then still be running.
STDMETHODIMP ChromiumPageHost::ExecuteScript(const wchar_t* script) {
  if (!script)
    return E_INVALIDARG;
  if (!Live())
    return E_FAIL;
  Json::Value p(Json::objectValue);
  p["expression"] = U8(script);
  Json::Value r;
  if (!Call("Runtime.evaluate", p, &r, kCallTimeoutMs) || r.isMember("exceptionDetails"))
    return E_FAIL;
  return S_OK;
}

// S_OK means the command was sent; how the navigation ends is learned from events.
HRESULT ChromiumPageHost::Navigate(const std::wstring& url) {
  if (!Live())
    return E_FAIL;
  Json::Value p(Json::objectValue);
  p["url"] = U8(url);
  // The reply may come after the page has closed, so the handler holds no pointer to this page: it
  // looks the page up again by its session id.
  std::weak_ptr<ChromiumProcess> weak = process_;
  std::string session = sessionId_;
  process_->cdp().Send("Page.navigate", p, sessionId_, [weak, session, url](bool ok, const Json::Value& result) {
    // An address chromium will not even try ("Cannot navigate to invalid URL") fails here, with no event.
    if (ok)
      return;
    if (auto process = weak.lock())
      process->WithPage(session, [&](ChromiumPageHost* page) { page->PostNavigateError(url, -300); });
  });
  return S_OK;
}

HRESULT ChromiumPageHost::StopLoading() {
  if (!Live())
    return E_FAIL;
  Send("Page.stopLoading", Json::Value(Json::objectValue));
  return S_OK;
}

HRESULT ChromiumPageHost::Reload(bool ignoreCache) {
  if (!Live())
    return E_FAIL;
  Json::Value p(Json::objectValue);
  p["ignoreCache"] = ignoreCache;
  Send("Page.reload", p);
  return S_OK;
}

// With the current entry at index 2 of 3, a delta of -1 leads to index 1, while +1 gives 3, which
// is out of range and fails without moving.
HRESULT ChromiumPageHost::GoHistory(int delta) {
  if (!Live())
    return E_FAIL;
  Json::Value r;
  if (!Call("Page.getNavigationHistory", Json::Value(Json::objectValue), &r))
    return E_FAIL;
  int index = r["currentIndex"].asInt() + delta;
  const Json::Value& entries = r["entries"];
  if (index < 0 || index >= static_cast<int>(entries.size()))
    return E_FAIL;
  Json::Value p(Json::objectValue);
  // Entries are addressed by their own id, which is not their position in the list.
  p["entryId"] = entries[index]["id"];
  Send("Page.navigateToHistoryEntry", p);
  return S_OK;
}

// Works once. Setting quit_ under the lock makes Live() false, and tells OnTargetDestroyed that
// the page's end was wanted and the client need not be asked to close it.
HRESULT ChromiumPageHost::Quit() {
  {
    std::lock_guard<std::mutex> guard(state_);
    if (quit_ || !process_ || sessionId_.empty())
      return S_OK;
    quit_ = true;
  }
  // The timers' closures hold a bare pointer to this page, so they must not fire after it is gone.
  if (paintTimer_ && ui())
    ui()->Cancel(paintTimer_);
  paintTimer_ = 0;
  if (sizeTimer_ && ui())
    ui()->Cancel(sizeTimer_);
  sizeTimer_ = 0;
  // Unregistered before the target is closed, so that events of its end are not delivered here.
  process_->Unregister(sessionId_);
  Json::Value p(Json::objectValue);
  p["targetId"] = targetId_;
  // Sent without a session id, because closing a target is a command to the browser and not to the
  // page.
  process_->cdp().Send("Target.closeTarget", p);
  return S_OK;
}

std::wstring ChromiumPageHost::LocationUrl() {
  std::lock_guard<std::mutex> guard(state_);
  return location_;
}

void ChromiumPageHost::ClosePage() {
  Quit();
  // Quit returns early when the target had already gone, so the registration is taken back here as
  // well.
  if (process_ && !sessionId_.empty())
    process_->Unregister(sessionId_);
  process_.reset();
  // The library goes last, after unregistering, because OnRedirectRequest calls into it from the
  // thread that dispatches events.
  if (plugin_)
    FreeLibrary(plugin_);
  plugin_ = nullptr;
}

void ChromiumPageHost::RequestHistoryState() {
  std::weak_ptr<ChromiumProcess> weak = process_;
  std::string session = sessionId_;
  // Called from an event handler, so the answer is taken in a reply handler instead of being
  // waited for.
  process_->cdp().Send("Page.getNavigationHistory", Json::Value(Json::objectValue), sessionId_,
                       [weak, session](bool ok, const Json::Value& r) {
                         auto process = weak.lock();
                         if (!ok || !process)
                           return;
                         int index = r["currentIndex"].asInt();
                         int count = static_cast<int>(r["entries"].size());
                         process->WithPage(session, [&](ChromiumPageHost* page) {
                           // At index 0 of 3 entries there is no way back, but forward is possible
                           // because 1 is less than 3; a single entry allows neither.
                           page->PostCommandState(index > 0, index + 1 < count);
                         });
                       });
}

// ---- reader thread ------------------------------------------------------------------------------------------

void ChromiumPageHost::OnCdpEvent(const std::string& method, const Json::Value& p) {
  // The thread here may be the UI thread waiting inside Call. state_ is therefore held just long
  // enough to copy or change fields, and is released before anything is posted or sent.
  if (method == "Network.requestWillBeSent") {
    // The main frame's id equals the target id, so documents of child frames are passed over.
    if (p["type"].asString() == "Document" && p["frameId"].asString() == targetId_) {
      std::lock_guard<std::mutex> guard(state_);
      // A redirect keeps its request id and raises this event again, so docUrl_ follows to the
      // last address tried.
      docRequestId_ = p["requestId"].asString();
      docUrl_ = W(p["request"]["url"]) + W(p["request"]["urlFragment"]);
    }
  } else if (method == "Network.loadingFailed") {
    std::wstring url;
    {
      std::lock_guard<std::mutex> guard(state_);
      // Failures of images, scripts or child frames do not make the page fail, nor does a load
      // that was cancelled, for instance by a newer navigation.
      if (p["requestId"].asString() != docRequestId_ || p["canceled"].asBool())
        return;
      docRequestId_.clear();
      url = docUrl_;
      // Remembered for the load event that chromium's own error page is about to fire.
      errorPage_ = true;
      errorCode_ = NetErrorNumber(p["errorText"].asString());
      errorUrl_ = url;
      location_ = url;
    }
    std::string errorText = p["errorText"].asString();
    if (IsCertificateError(errorText))
      PostCertificateError(win::Utf8ToWide(errorText), L"", L"", url);
    PostNavigateError(url, errorCode_);
  } else if (method == "Runtime.executionContextCreated") {
    // The page's own world of each frame: commands are judged by the frame that sends them.
    const Json::Value& context = p["context"];
    if (context["auxData"]["isDefault"].asBool()) {
      std::lock_guard<std::mutex> guard(state_);
      contextFrames_[context["id"].asInt()] = context["auxData"]["frameId"].asString();
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    std::lock_guard<std::mutex> guard(state_);
    contextFrames_.erase(p["executionContextId"].asInt());
  } else if (method == "Runtime.executionContextsCleared") {
    std::lock_guard<std::mutex> guard(state_);
    contextFrames_.clear();
  } else if (method == "Page.frameDetached") {
    std::lock_guard<std::mutex> guard(state_);
    frameUrls_.erase(p["frameId"].asString());
  } else if (method == "Page.frameNavigated") {
    const Json::Value& frame = p["frame"];
    {
      std::lock_guard<std::mutex> guard(state_);
      frameUrls_[frame["id"].asString()] = W(frame["url"]);
    }
    // Child frames matter only as senders of commands; what follows concerns the page itself.
    if (frame.isMember("parentId"))
      return;
    std::string url = frame["url"].asString();
    // Chromium's own error page: location_ keeps the address that failed, and errorPage_ stays set
    // until the load event.
    if (url.rfind("chrome-error://", 0) == 0)
      return;
    std::wstring location = win::Utf8ToWide(url) + W(frame["urlFragment"]);
    {
      std::lock_guard<std::mutex> guard(state_);
      location_ = location;
      errorPage_ = false;
      errorPageWritten_ = false;
    }
    PostNavigateComplete(location);
    RequestHistoryState();
  } else if (method == "Page.navigatedWithinDocument") {
    // The document stays the same, as after a fragment change or pushState, so the address is
    // updated and no navigation is reported.
    if (p["frameId"].asString() == targetId_) {
      std::lock_guard<std::mutex> guard(state_);
      location_ = W(p["url"]);
    }
  } else if (method == "Page.loadEventFired") {
    std::wstring url;
    bool error;
    long code;
    {
      std::lock_guard<std::mutex> guard(state_);
      // Writing our error page fires a load of its own: the page's load was already reported.
      if (errorPageWritten_) {
        errorPageWritten_ = false;
        return;
      }
      // After a failure the first load finds errorPage_ set: it clears it, sets errorPageWritten_,
      // writes the page and reports completion. The load caused by that writing finds
      // errorPageWritten_, clears it and stops above, so the client hears of one completion.
      error = errorPage_;
      errorPageWritten_ = error;
      errorPage_ = false;
      code = errorCode_;
      url = error ? errorUrl_ : location_;
    }
    if (error) {
      // Our own error page, whose body carries the error number: the client tests a page's body for it.
      Json::Value c(Json::objectValue);
      c["frameId"] = targetId_;
      c["html"] = win::FormatA("<html><head><title>%s</title></head><body>%ld</body></html>",
                               HtmlEscape(win::WideToUtf8(url)).c_str(), code);
      process_->cdp().Send("Page.setDocumentContent", c, sessionId_);
    }
    PostDocumentComplete(url);
  } else if (method == "Runtime.bindingCalled") {
    if (p["name"].asString() != kBinding)
      return;
    Json::Value call;
    const char* payload = nullptr;
    const char* payloadEnd = nullptr;
    const Json::Value& text = p["payload"];
    // getString points into the event's own text, which outlives the parse, so a long payload is
    // not copied. Anything but a JSON object is dropped.
    if (!text.isString() || !text.getString(&payload, &payloadEnd) ||
        !ParseJson(payload, static_cast<size_t>(payloadEnd - payload), &call) || !call.isObject())
      return;
    std::wstring frameUrl;
    {
      std::lock_guard<std::mutex> guard(state_);
      // The frame is found from the context id that the engine supplies, not from anything the
      // page wrote in its message.
      frameUrl = FrameUrlOfContext(p["executionContextId"].asInt());
    }
    // Method calls carry no "k", so kind is empty for them and they fall through to the last
    // branch.
    std::string kind = call["k"].asString();
    if (kind == "close")
      PostCloseWindow();
    else if (kind == "open")
      PostNewWindow(W(call["u"]), frameUrl, call["g"].asBool());
    else
      PostExternalCall(W(call["o"]), W(call["m"]), W(call["a"]), W(call["b"]), frameUrl);
  } else if (method == "Inspector.targetCrashed") {
    OnCrashed();
  } else if (method == "Page.screencastFrame") {
    OnFrame(p);
  } else if (method == "Page.javascriptDialogOpening") {
    OnDialog(p);
  } else if (method == "Fetch.requestPaused") {
    OnRedirectRequest(p);
  }
}

// The new target is closed whatever its address is, since a host shows a single page. A blank
// address leaves nothing to hand to the client.
void ChromiumPageHost::OnPopup(const std::string& targetId, const std::string& url, const std::string& openerFrameId) {
  Json::Value p(Json::objectValue);
  p["targetId"] = targetId;
  process_->cdp().Send("Target.closeTarget", p);
  if (url.empty() || url == "about:blank")
    return;
  std::wstring frameUrl;
  {
    std::lock_guard<std::mutex> guard(state_);
    // Without an opener frame the window is taken as opened by the main frame.
    auto frame = frameUrls_.find(openerFrameId.empty() ? targetId_ : openerFrameId);
    frameUrl = frame == frameUrls_.end() ? L"" : frame->second;
  }
  // A window the engine opened itself (a link with a target) got past its own popup blocker, which lets only
  // windows opened after a click through.
  PostNewWindow(win::Utf8ToWide(url), frameUrl, true);
}

// If Quit came first there is nothing to report. Otherwise the page ended by itself: quit_ keeps a
// later Quit from closing the target again, and the client is asked to close its side.
void ChromiumPageHost::OnTargetDestroyed() {
  {
    std::lock_guard<std::mutex> guard(state_);
    if (quit_)
      return;
    quit_ = true;
  }
  PostCloseWindow();
}

// Reported once per page. Marking the process matters to AcquireGroup, which gives no new page to
// a crashed one.
void ChromiumPageHost::OnCrashed() {
  {
    std::lock_guard<std::mutex> guard(state_);
    if (crashed_)
      return;
    crashed_ = true;
  }
  if (process_)
    process_->MarkCrashed();
  melodex::WriteLog(melodex::kLogError, L"jrclient: a page of engine process %u crashed",
                    static_cast<unsigned>(process_id()));
  PostCrashed(kJRCrashStatus);
}

void ChromiumPageHost::OnDialog(const Json::Value& params) {
  // Answered here, not on the UI thread: the UI thread may be waiting for the very script that opened it.
  std::string type = params["type"].asString();
  Json::Value p(Json::objectValue);
  // confirm and prompt are dismissed, so the script gets false or null; accepting beforeunload
  // lets the page be left.
  p["accept"] = type == "alert" || type == "beforeunload";
  process_->cdp().Send("Page.handleJavaScriptDialog", p, sessionId_);
}

// Keeps just the newest frame. If frames 7 and 8 arrive before a paint, 7 is acknowledged here and
// 8 by PaintNow; the engine holds back further frames while too many are unacknowledged, so a
// dropped one needs its answer too.
void ChromiumPageHost::OnFrame(const Json::Value& params) {
  int superseded = -1;
  bool post = false;
  {
    std::lock_guard<std::mutex> guard(state_);
    if (!frameData_.empty())
      superseded = frameAck_;
    frameData_ = params["data"].asString();
    // This sessionId is the number of the frame, not the DevTools session.
    frameAck_ = params["sessionId"].asInt();
    // One paint task in the queue is enough, since it takes whichever frame is newest when it
    // runs.
    post = !framePosted_;
    framePosted_ = true;
  }
  if (superseded >= 0) {
    Json::Value ack(Json::objectValue);
    ack["sessionId"] = superseded;
    process_->cdp().Send("Page.screencastFrameAck", ack, sessionId_);
  }
  if (post)
    ui()->Post([this] { PaintDue(); });
}

// ---- UI thread: frames --------------------------------------------------------------------------------------

void ChromiumPageHost::PaintDue() {
  {
    std::lock_guard<std::mutex> guard(state_);
    // Cleared before painting, so a frame that arrives from here on posts a task of its own.
    framePosted_ = false;
  }
  // The waiting timer will paint the newest frame when it fires.
  if (paintTimer_)
    return;
  // At 30 frames a second the interval is 33 ms: with the last paint at 1000 and now at 1010, the
  // timer waits 23 ms. The rate must be at least 1. The first frame does not wait.
  uint64_t interval = 1000u / static_cast<unsigned>(FrameRate());
  uint64_t now = win::NowMs();
  if (havePainted_ && now < lastPaintMs_ + interval) {
    paintTimer_ = ui()->PostDelayed(static_cast<DWORD>(lastPaintMs_ + interval - now), [this] {
      paintTimer_ = 0;
      PaintNow();
    });
    return;
  }
  PaintNow();
}

void ChromiumPageHost::PaintNow() {
  std::string data;
  int ack;
  {
    std::lock_guard<std::mutex> guard(state_);
    // The swap leaves frameData_ empty, which tells OnFrame that no unpainted frame is being
    // replaced.
    data.swap(frameData_);
    ack = frameAck_;
  }
  if (data.empty() || !Live())
    return;
  Json::Value p(Json::objectValue);
  p["sessionId"] = ack;
  // Acknowledged before decoding, so the engine can prepare the next frame meanwhile.
  Send("Page.screencastFrameAck", p);
  lastPaintMs_ = win::NowMs();
  havePainted_ = true;
  ++screencastPaints_;
  PaintPicture(data);
}

// Turns base64 PNG data into a bitmap whose pixels PaintFrame can read directly. A picture that
// does not decode is skipped, and the painted size stays as it was.
void ChromiumPageHost::PaintPicture(const std::string& data) {
  std::vector<char> bytes(static_cast<size_t>(melodex::DecodeBase64_len(data)) + 1);
  int size = melodex::DecodeBase64(data, bytes.data());
  Gdiplus::Bitmap picture(bytes.data(), static_cast<size_t>(size));
  HBITMAP dib = nullptr;
  // Transparent parts are laid over opaque white.
  if (picture.GetLastStatus() != Gdiplus::Ok ||
      picture.GetHBITMAP(Gdiplus::Color(255, 255, 255, 255), &dib) != Gdiplus::Ok || !dib)
    return;
  BITMAP bm{};
  if (GetObjectW(dib, sizeof(bm), &bm) && bm.bmBits) {
    PaintFrame(static_cast<const uint8_t*>(bm.bmBits), bm.bmWidth, bm.bmHeight, static_cast<size_t>(bm.bmWidthBytes));
    // The picture's own size, not the wanted one: ExpectSize compares the two to see whether the
    // new size has arrived.
    paintedWidth_ = bm.bmWidth;
    paintedHeight_ = bm.bmHeight;
  }
  DeleteObject(dib);
}

// ---- reader thread: the redirect plug-in --------------------------------------------------------------------

void ChromiumPageHost::OnRedirectRequest(const Json::Value& params) {
  // Both ways out answer the request, by continuing or by fulfilling it; a paused request left
  // unanswered would hang in the page.
  Json::Value reply(Json::objectValue);
  reply["requestId"] = params["requestId"];
  std::wstring url = W(params["request"]["url"]);
  wchar_t path[4096] = {};
  wchar_t type[64] = {};
  // Zero from the plug-in means that it supplied a path; any other value lets the request go on to
  // the network unchanged.
  if (!shouldRedirect_ || shouldRedirect_(url.c_str(), path, 4096, type, 64) != 0) {
    process_->cdp().Send("Fetch.continueRequest", reply, sessionId_);
    return;
  }
  // Ends both texts even if the plug-in filled its buffers to the last character.
  path[4095] = type[63] = 0;
  // The plug-in decodes the address into a path: only a file that really lies under the program's or the
  // application-data folder (links and ".." resolved) is served.
  std::string real = RealPath(win::ToNativePath(path));
  bool allowed = !real.empty() && (IsUnder(real, programRoot_) || IsUnder(real, appDataRoot_));
  std::string body;
  if (allowed) {
    std::ifstream in(real, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    body = content.str();
    // A file that could not be opened leaves the stream failed, with no end-of-file mark, and is
    // refused like a forbidden one.
    allowed = in.good() || in.eof();
    if (body.size() > kMaxLocalFile)
      allowed = false;
  }
  if (!allowed) {
    melodex::WriteLog(melodex::kLogInfo, L"jrclient: a local-file address outside the allowed folders was refused");
    reply["responseCode"] = 403;
    reply["responseHeaders"].append(Header("Content-Type", "text/plain"));
    body = "Forbidden";
  } else {
    std::string mime = win::WideToUtf8(type);
    // A line break in the type could start another header, so such a type is replaced by the
    // neutral one.
    if (mime.empty() || mime.find_first_of("\r\n") != std::string::npos)
      mime = "application/octet-stream";
    reply["responseCode"] = 200;
    reply["responseHeaders"].append(Header("Content-Type", mime));
  }
  // The protocol takes the body in base64. The buffer is sized generously, 20 characters for 10
  // bytes where padded base64 needs 16, and is then cut to the length actually written.
  std::string encoded(body.size() / 3 * 4 + 8, '\0');
  encoded.resize(melodex::Base64EncodeRaw(encoded.data(), body.data(), body.size()));
  reply["body"] = encoded;
  process_->cdp().Send("Fetch.fulfillRequest", reply, sessionId_);
}

}  // namespace jrclient
