#pragma once
// The browser frames' tests: the layer's fixture with the fake browser engine, the client's own host and
// command bridge (so a page command travels the client's road to host event 10063), a web window that
// records what its frame tells it, and a fixed wall clock.
#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/Browser/BrowserFrameWb.h>
#include <CantixCommon/ServiceNames.h>
#include <HBHost/CHBHostWrapper.h>
#include <HBHost/CantixStartup.h>
#include <jrclient/FakeEngine.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../WrapperTestSupport.h"

namespace browsertest {

// 2024-03-05 12:00:00 UTC.
inline constexpr int64_t kMarch5 = 1709640000;
inline constexpr int64_t kDay = 86400;

struct Event {
  std::wstring kind;
  std::wstring url;
  LONGLONG code = 0;
  BOOL errorUrl = FALSE;
};

// A web window of the client: it owns a frame, hears page commands as host events and answers them.
class WebWindow : public IBrowserCallBack, public CHBHostWrapper {
 public:
  void OnBeforeNavigate(INVData* d) override { Record(L"before", d); }
  void OnDocumentComplete(INVData* d) override { Record(L"complete", d); }
  void OnNavigateError(INVData* d) override { Record(L"error", d); }
  void OnCommandStateChange(INVData* d) override { Record(L"state", d); }
  void OnNavigateComplete(INVData* d) override { Record(L"navigated", d); }
  void OnPageClose(INVData* d) override { Record(L"close", d); }
  void OnWebCrash(INVData* d) override { Record(L"crash", d); }

  int OnHBHostEvent(long eventId, void* data) override {
    if (!m_pHost || (eventId != HBEVT_FAKE_ASYNC_CMD && eventId != HBEVT_WEB_ASYNC_CMD))
      return 0;
    auto* cmd = static_cast<HBHostXmlCmd*>(data);
    commands.push_back({eventId, cmd->nIdentifier, cmd->strXmlCmd.GetString()});
    if (onCommand)
      onCommand(*cmd);
    return 1;
  }

  struct Command {
    long eventId;
    int identifier;
    std::wstring text;
  };
  std::vector<Event> events;
  std::vector<Command> commands;
  std::function<void(const HBHostXmlCmd&)> onCommand;

  const Event* Find(const std::wstring& kind) const {
    for (const Event& e : events)
      if (e.kind == kind)
        return &e;
    return nullptr;
  }
  int Count(const std::wstring& kind) const {
    int n = 0;
    for (const Event& e : events)
      n += e.kind == kind;
    return n;
  }

 private:
  void Record(const wchar_t* kind, INVData* d) {
    Event e{kind};
    if (d) {
      LPCWSTR url = nullptr;
      if (SUCCEEDED(d->GetString(L"NavigateUrl", &url)) && url)
        e.url = url;
      INT status = 0;
      if (SUCCEEDED(d->GetInt(L"statusCode", &status)))
        e.code = status;
      d->GetInt64(L"dwStatusCode", &e.code);
      d->GetBool(L"IsErrorUrl", &e.errorUrl);
    }
    events.push_back(e);
  }
};

class BrowserTest : public hbwtest::WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    // The client library and the bridge beside the tests: the client's host and command road.
    SetInterfaceLibraryFolderForTesting(L"");
    setenv("VOCORA_JRCLIENT", "fake", 1);
    jrclient::FakeEngine::Instance().Reset();
    CIECompProxy::ResetProcessStateForTesting();
    // Every test counts its frames from the first identifiers.
    CBrowserFrame::m_nBrowserFrameIdentifiers = 1;
    CBrowserFrameWb::m_nBrowserIdentifiers = 2013;
    browser::SetWallClockForTesting([this] { return now_; });
    auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
    store->SetString(vocora::service::kServerDomain, vocora::service::kPageHosts.key, L".vocora.invalid;127.0.0.1");
  }
  // A server of the test serves service pages: its port joins the page hosts (a host without a port means the
  // scheme's default port only).
  static void AddPageHostPort(unsigned port) {
    auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
    store->SetString(vocora::service::kServerDomain, vocora::service::kPageHosts.key,
                     (L".vocora.invalid;127.0.0.1;127.0.0.1:" + std::to_wstring(port)).c_str());
  }
  void TearDown() override {
    D().Pump();
    browser::SetWallClockForTesting(nullptr);
    WrapperTest::TearDown();
  }

  // A shown window with the frame "BrowserFrame" (320 x 240).
  CComPtr<IHBElement> MakeWindow() {
    CComPtr<IHBElement> w = Build(
        L"<window name='Web' kind='popup' size='320,240' location='10,10'>"
        L"<frame name='BrowserFrame' anchor='FILL' background='#FFFFFF'/>"
        L"<webctrl name='WebCtrl' location='0,0' size='10,10'/></window>");
    if (w)
      CComQIPtr<IHBWin>(w.p)->ShowWindow(SW_SHOW);
    return w;
  }
  // A frame bound to the window's "BrowserFrame" with its page open.
  std::unique_ptr<CBrowserFrame> OpenFrame(IHBElement* window, IBrowserCallBack* owner, const wchar_t* url) {
    auto frame = std::make_unique<CBrowserFrame>(owner);
    frame->AttachToElementByName(window, const_cast<wchar_t*>(L"BrowserFrame"));
    frame->OpenUrl(url);
    D().Pump();
    return frame;
  }
  static IWebPageHost* HostOf(CBrowserFrame& frame) {
    CNVPWHBCustomIE* control = frame.GetIEBrowser().GetControl();
    return control ? control->Proxy().GetWebPageHost() : nullptr;
  }
  // Pumps until `done` or five seconds of real time (another thread delivers).
  bool PumpUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      D().Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::vector<std::wstring> CallsWith(const std::wstring& part) const {
    std::vector<std::wstring> out;
    for (const std::wstring& c : jrclient::FakeEngine::Instance().Calls())
      if (c.find(part) != std::wstring::npos)
        out.push_back(c);
    return out;
  }

  int64_t now_ = kMarch5;
};

}  // namespace browsertest
