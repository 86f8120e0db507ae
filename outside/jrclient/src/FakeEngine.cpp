/*
 * Plays a browser engine in memory: pages come from fixtures, cookies live in a list, and calls
 * are recorded as text for later inspection. A navigation goes through Load, which copies the
 * fixture, to Loaded, which runs later from the UI thread's queue, sets the HTML and tells the
 * sink. FakeEngine's injection methods look a host up with Find and raise crashes, windows or
 * script calls through it. The engine's shared maps and lists are guarded by lock_, which is not
 * recursive, so Record, Find and CookiesFor must be called before it is taken.
 */
#include <jrclient/FakeEngine.h>

#include <win/clock.h>
#include <win/text.h>

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "ClassObject.h"
#include "Cookies.h"
#include "PageHostBase.h"

namespace jrclient {

// One page of the fake engine. Its members run on the UI thread, as the interface says.
class FakePageHost : public PageHostBase {
 public:
  explicit FakePageHost(FakeEngine* engine) : engine_(engine) {}

  STDMETHOD(SetCookie)
  (const wchar_t* url, const wchar_t* name, const wchar_t* data, const wchar_t* domain, int, int, int) override {
    std::wstring u = url ? url : L"", n = name ? name : L"", d = data ? data : L"", dom = domain ? domain : L"";
    Record(L"SetCookie(" + u + L", " + n + L", " + d + L", " + dom + L")");
    CookieSpec spec;
    if (!ParseCookie(u, n, d, dom, &spec))
      return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(engine_->lock_);
    auto& jar = engine_->cookies_;
    // A cookie with the same domain and name is replaced, and the new one goes to the end of the
    // jar. Path, max-age and secure are parsed but not stored, so they do not influence what
    // CookiesFor returns.
    jar.erase(std::remove_if(jar.begin(), jar.end(),
                             [&](const FakeEngine::Cookie& c) { return c.domain == spec.domain && c.name == n; }),
              jar.end());
    jar.push_back({spec.domain, n, spec.value, spec.hostOnly, spec.httpOnly});
    return S_OK;
  }

  STDMETHOD(Create)(HWND parent, int left, int top, int right, int bottom, const wchar_t* text, UINT groupId) override {
    Record(win::FormatW(L"Create(%d, %d, %d, %d, %s, %u)", left, top, right, bottom, text ? text : L"", groupId));
    parent_ = parent;
    StartEvents();
    width_ = right - left;
    height_ = bottom - top;
    group_ = groupId;
    std::lock_guard<std::mutex> guard(engine_->lock_);
    // Pages of a group share one process: two Creates in group 5 count one start. After Crash
    // clears the flag, the next Create in that group raises the count to 2.
    if (!engine_->alive_[groupId]) {
      engine_->alive_[groupId] = true;
      ++engine_->processes_[groupId];
    }
    created_ = true;
    return S_OK;
  }

  STDMETHOD(SetRect)(int left, int top, int right, int bottom) override {
    Record(win::FormatW(L"SetRect(%d, %d, %d, %d)", left, top, right, bottom));
    width_ = right - left;
    height_ = bottom - top;
    return S_OK;
  }

  STDMETHOD(GetCookie)(const wchar_t* url, int flags, BSTR* text) override {
    Record(win::FormatW(L"GetCookie(%s, %d)", url ? url : L"", flags));
    if (!text)
      return E_POINTER;
    // Only a flags value of 1 includes http-only cookies. With no match the caller gets an empty
    // string and S_FALSE.
    std::wstring value = engine_->CookiesFor(url ? url : L"", flags == 1);
    *text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return value.empty() ? S_FALSE : S_OK;
  }

  STDMETHOD(GetHTML)(DWORD timeoutMs, BSTR* html) override {
    Record(win::FormatW(L"GetHTML(%u)", static_cast<unsigned>(timeoutMs)));
    if (!html)
      return E_POINTER;
    *html = nullptr;
    if (!created_)
      return E_FAIL;
    // The wait ends at the earlier of two times. With 200 ms left until ready, a timeout of 50
    // waits 50 ms and fails, while one of 500 waits about 200 ms and returns the HTML.
    uint64_t deadline = win::NowMs() + timeoutMs;
    uint64_t ready = htmlReadyAt_;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // Nothing notifies: the wait follows the clock until the page has its HTML or the time is up.
    win::WaitUntilMs(cv, lock, std::min(deadline, ready), [&] { return win::NowMs() >= ready; });
    // loaded_ is false between Load and Loaded, so a page still loading fails here even when
    // htmlReadyAt_ holds an earlier page's time that has passed.
    if (win::NowMs() < ready || !loaded_)
      return E_FAIL;
    *html = SysAllocStringLen(html_.data(), static_cast<UINT>(html_.size()));
    return S_OK;
  }

  STDMETHOD(ExecuteScript)(const wchar_t* script) override {
    std::wstring text = script ? script : L"";
    Record(L"ExecuteScript(" + text + L")");
    {
      std::lock_guard<std::mutex> guard(engine_->lock_);
      scripts_.push_back(text);
    }
    if (!created_)
      return E_FAIL;
    // A reply applies when its name occurs anywhere in the script, and several may apply. A
    // failing match ends the loop, but commands posted for earlier matches stay posted.
    for (const auto& [name, reply] : page_.scripts) {
      if (text.find(name) == std::wstring::npos)
        continue;
      if (reply.fail)
        return E_FAIL;
      if (!reply.command.empty())
        PostExternalCall(L"external", L"ClientInterfaceForWeb", reply.command, L"0", LocationUrl());
    }
    return S_OK;
  }

  HRESULT Navigate(const std::wstring& url) override {
    Record(L"Navigate2(" + url + L")");
    if (!created_)
      return E_FAIL;
    history_.resize(index_ + 1);
    history_.push_back(url);
    index_ = history_.size() - 1;
    return Load(url);
  }
  HRESULT StopLoading() override {
    Record(L"Stop()");
    // pendingLoad_ is the timer of a delayed load; 0 means there is none.
    if (pendingLoad_ && ui())
      ui()->Cancel(pendingLoad_);
    pendingLoad_ = 0;
    return S_OK;
  }
  HRESULT Reload(bool ignoreCache) override {
    Record(ignoreCache ? L"Refresh2(3)" : L"Refresh()");
    return history_.empty() ? S_OK : Load(history_[index_]);
  }
  HRESULT GoHistory(int delta) override {
    Record(delta < 0 ? L"GoBack()" : L"GoForward()");
    // Signed, so that a step back from index 0 gives -1 and is refused instead of wrapping to a
    // huge size_t. A refused step leaves index_ alone.
    long next = static_cast<long>(index_) + delta;
    if (history_.empty() || next < 0 || next >= static_cast<long>(history_.size()))
      return E_FAIL;
    index_ = static_cast<size_t>(next);
    return Load(history_[index_]);
  }
  HRESULT Quit() override {
    Record(L"Quit()");
    // From here on Navigate, ExecuteScript and GetHTML answer E_FAIL until Create is called again.
    created_ = false;
    return S_OK;
  }
  std::wstring LocationUrl() override { return history_.empty() ? L"" : history_[index_]; }

  void Paint() {
    // An empty or inverted rectangle has nothing to paint, and a negative size would turn into a
    // huge size_t below.
    if (width_ <= 0 || height_ <= 0)
      return;
    ++frames_;
    // The frame number fills the 24 colour bits under a full alpha byte, so successive frames
    // differ: the first is 0xFF000001, the second 0xFF000002.
    uint32_t pixel = 0xFF000000u | (frames_ & 0xFFFFFFu);
    std::vector<uint32_t> bgra(static_cast<size_t>(width_) * static_cast<size_t>(height_), pixel);
    PaintFrame(reinterpret_cast<const uint8_t*>(bgra.data()), width_, height_, static_cast<size_t>(width_) * 4);
  }

  using PageHostBase::PostCertificateError;
  using PageHostBase::PostCloseWindow;
  using PageHostBase::PostCrashed;
  using PageHostBase::PostExternalCall;
  using PageHostBase::PostNewWindow;
  const std::shared_ptr<UiThreadPost>& Ui() const { return ui(); }
  UINT group() const { return group_; }
  std::vector<std::wstring> scripts_;

 protected:
  ~FakePageHost() override {
    // hosts_ holds plain pointers, so a host has to take itself out before its memory goes. The
    // last Release must therefore not happen while lock_ is held.
    std::lock_guard<std::mutex> guard(engine_->lock_);
    auto& hosts = engine_->hosts_;
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
  }
  void Record(const std::wstring& call) override { engine_->RecordCall(call); }

 private:
  HRESULT Load(const std::wstring& url) {
    {
      std::lock_guard<std::mutex> guard(engine_->lock_);
      // Fixture returns a pointer into pages_, which Reset or AddPage may change, so page_ gets a
      // copy while the lock is held. An unknown address gives a default FakePage.
      const FakePage* fixture = engine_->Fixture(url);
      page_ = fixture ? *fixture : FakePage{};
    }
    loaded_ = false;
    if (pendingLoad_)
      ui()->Cancel(pendingLoad_);
    // The platform's timers wait at least 10 ms, as Windows' do: a page without a load time comes at once.
    if (page_.loadMs == 0)
      ui()->Post([this, url] { Loaded(url); });
    else
      pendingLoad_ = ui()->PostDelayed(page_.loadMs, [this, url] { Loaded(url); });
    return S_OK;
  }

  void Loaded(const std::wstring& url) {
    pendingLoad_ = 0;
    loaded_ = true;
    // The delay starts when the load completes, so time that passes before GetHTML is called
    // counts towards it.
    htmlReadyAt_ = win::NowMs() + page_.htmlDelayMs;
    // A failed page ends in this branch: the sink gets the certificate error if one is set, then
    // the navigate error, then document complete, but no navigate complete, command state or page
    // commands. Without a netError, certificateError has no effect.
    if (page_.netError) {
      html_ = win::FormatW(L"<html><head><title>%s</title></head><body>%d</body></html>", url.c_str(),
                           static_cast<int>(page_.netError));
      if (page_.certificateError)
        WithSink([&](IUIWebBrowserEvents* s) {
          s->OnCertificateError(L"net::ERR_CERT_AUTHORITY_INVALID", L"", L"", url.c_str());
        });
      WithSink([&](IUIWebBrowserEvents* s) { s->OnNavigateError(url.c_str(), page_.netError); });
      WithSink([&](IUIWebBrowserEvents* s) { s->OnDocumentComplete(url.c_str()); });
      return;
    }
    html_ = page_.html;
    WithSink([&](IUIWebBrowserEvents* s) { s->OnNavigateComplete(url.c_str()); });
    WithSink([&](IUIWebBrowserEvents* s) { s->OnDocumentComplete(url.c_str()); });
    PostCommandState(index_ > 0, index_ + 1 < history_.size());
    for (const std::wstring& command : page_.onLoadCommands)
      PostExternalCall(L"external", L"ClientInterfaceForWeb", command, L"0", url);
  }

  FakeEngine* engine_;
  bool created_ = false;
  bool loaded_ = false;
  int width_ = 0;
  int height_ = 0;
  UINT group_ = 0;
  uint32_t frames_ = 0;
  FakePage page_;
  std::wstring html_;
  uint64_t htmlReadyAt_ = 0;
  UINT_PTR pendingLoad_ = 0;
  std::vector<std::wstring> history_;
  size_t index_ = 0;
};

FakeEngine& FakeEngine::Instance() {
  static FakeEngine* engine = new FakeEngine;  // never destroyed: page hosts may outlive static destruction
  return *engine;
}

FakeEngine::FakeEngine() {
  auto* object = new jrclient::ClassObject(
      [this]() -> IWebPageHost* {
        // The list keeps a plain pointer and takes no reference, so being in hosts_ does not keep
        // a host alive.
        auto* host = new FakePageHost(this);
        std::lock_guard<std::mutex> guard(lock_);
        hosts_.push_back(host);
        return host;
      },
      nullptr);
  object->record = [this](const wchar_t* call) { RecordCall(call); };
  classObject_ = object;
}

IJRClassObject* FakeEngine::ClassObject() {
  return classObject_;
}

void FakeEngine::Reset() {
  // hosts_ is left alone, and living hosts keep the page_ copy they already have. With alive_
  // cleared, the next Create in a group counts as its first start again.
  std::lock_guard<std::mutex> guard(lock_);
  pages_.clear();
  calls_.clear();
  cookies_.clear();
  processes_.clear();
  alive_.clear();
}

void FakeEngine::AddPage(const std::wstring& url, FakePage page) {
  std::lock_guard<std::mutex> guard(lock_);
  pages_[url] = std::move(page);
}

const FakePage* FakeEngine::Fixture(const std::wstring& url) const {
  auto it = pages_.find(url);
  // An exact match wins; otherwise the query is cut off, so page?id=1 finds a fixture stored as
  // page. The caller must hold lock_.
  if (it == pages_.end())
    it = pages_.find(url.substr(0, url.find(L'?')));
  return it == pages_.end() ? nullptr : &it->second;
}

void FakeEngine::RecordCall(const std::wstring& call) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(call);
}

std::vector<std::wstring> FakeEngine::Calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<IWebPageHost*> FakeEngine::Hosts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {hosts_.begin(), hosts_.end()};
}

std::wstring FakeEngine::Cookies(const std::wstring& url) const {
  return CookiesFor(url, true);
}

std::wstring FakeEngine::CookiesFor(const std::wstring& url, bool withHttpOnly) const {
  std::wstring host = HostOf(url);
  std::wstring out;
  std::lock_guard<std::mutex> guard(lock_);
  for (const Cookie& c : cookies_) {
    if (!CookieDomainMatches(c.domain, c.hostOnly, host) || (c.httpOnly && !withHttpOnly))
      continue;
    if (!out.empty())
      out += L"; ";
    out += c.name + L"=" + c.value;
  }
  return out;
}

std::vector<std::wstring> FakeEngine::Scripts(IWebPageHost* host) const {
  FakePageHost* page = Find(host);
  std::lock_guard<std::mutex> guard(lock_);
  return page ? page->scripts_ : std::vector<std::wstring>{};
}

int FakeEngine::ProcessesStarted(UINT groupId) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = processes_.find(groupId);
  return it == processes_.end() ? 0 : it->second;
}

FakePageHost* FakeEngine::Find(IWebPageHost* host) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Only addresses are compared and host is not dereferenced, so a pointer that is not in the list
  // gives null. The result carries no reference: the caller has to keep the host alive while using
  // it.
  for (FakePageHost* h : hosts_) {
    if (static_cast<IWebPageHost*>(h) == host)
      return h;
  }
  return nullptr;
}

void FakeEngine::Crash(IWebPageHost* host, UINT status) {
  FakePageHost* page = Find(host);
  if (!page)
    return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    alive_[page->group()] = false;
  }
  page->PostCrashed(status);
}

void FakeEngine::CloseWindow(IWebPageHost* host) {
  if (FakePageHost* page = Find(host))
    page->PostCloseWindow();
}

void FakeEngine::CertificateError(IWebPageHost* host,
                                  const std::wstring& error,
                                  const std::wstring& subject,
                                  const std::wstring& issuer) {
  if (FakePageHost* page = Find(host))
    page->PostCertificateError(error, subject, issuer, page->LocationUrl());
}

void FakeEngine::PageCalls(IWebPageHost* host,
                           const std::wstring& object,
                           const std::wstring& method,
                           const std::wstring& a,
                           const std::wstring& b,
                           const std::wstring& frameUrl) {
  // An empty frameUrl means the call comes from the page itself, so the page's own address is
  // sent.
  if (FakePageHost* page = Find(host))
    page->PostExternalCall(object, method, a, b, frameUrl.empty() ? page->LocationUrl() : frameUrl);
}

void FakeEngine::OpenWindow(IWebPageHost* host, const std::wstring& url, bool click, const std::wstring& frameUrl) {
  if (FakePageHost* page = Find(host))
    page->PostNewWindow(url, frameUrl.empty() ? page->LocationUrl() : frameUrl, click);
}

void FakeEngine::Paint(IWebPageHost* host) {
  FakePageHost* page = Find(host);
  // Painting is posted so that the frame counter and size are used on the UI thread; without a
  // poster the request is dropped.
  if (page && page->Ui())
    page->Ui()->Post([page] { page->Paint(); });
}

}  // namespace jrclient
