// The page frame over the fake engine: identifiers and maps, time tags, page events, the page command road,
// the answers by identifier, the engine proxy's flags, switches, crashes and frames.
#include <CantixCommon/FilePath.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/file.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "BrowserTestSupport.h"

namespace browsertest {
namespace {

using jrclient::FakeEngine;
using jrclient::FakePage;

TEST_F(BrowserTest, FramesCountFromOneAndADestroyedFrameLeavesEveryMap) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  ASSERT_TRUE(w);
  CBrowserFrame first(&owner), second(&owner);
  EXPECT_EQ(first.m_nIdentifier, 1);
  EXPECT_EQ(second.m_nIdentifier, 2);
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  EXPECT_EQ(frame->m_nIdentifier, 3);
  ASSERT_TRUE(frame->IsBrowser());
  IWebPageHost* host = HostOf(*frame);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(CBrowserFrame::m_mapAllBrowserFrames.count(3), 1u);
  EXPECT_EQ(CIECompProxy::m_mapAllBrowsers.count(3), 1u);
  EXPECT_EQ(CIECompProxy::m_mapWebPageHostToIEComp.count(host), 1u);
  EXPECT_EQ(CIECompProxy::m_mapWebPageHostToIndex.at(host), 3);
  ASSERT_NE(owner.Find(L"complete"), nullptr);
  EXPECT_FALSE(owner.Find(L"complete")->errorUrl);

  frame->Destroy();
  frame.reset();
  EXPECT_EQ(CBrowserFrame::m_mapAllBrowserFrames.count(3), 0u);
  EXPECT_TRUE(CIECompProxy::m_mapAllBrowsers.empty());
  EXPECT_TRUE(CIECompProxy::m_mapWebPageHostToIEComp.empty());
  EXPECT_TRUE(CIECompProxy::m_mapWebPageHostToIndex.empty());
  // A close request of a page whose frame is gone is only logged.
  TakeLines();
  CIECompProxy::OnExternalCloseFrame(host, L"CloseFrame", L"");
  EXPECT_EQ(CountWith(TakeLines(), L"CloseFrame_Callback"), 1);
  EXPECT_EQ(owner.Count(L"close"), 0);
}

TEST_F(BrowserTest, ReNavigationAddsTheTimeTagOnceWhenAskedAndNeverToAboutBlank) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/first");
  // The first page gets its tag from the engine proxy.
  EXPECT_EQ(CallsWith(L"Navigate2").back(), L"Navigate2(http://www.vocora.invalid/first?t=1709640000)");
  const std::wstring n = std::to_wstring(kMarch5);
  struct Case {
    const wchar_t* url;
    std::wstring expected;
  } cases[] = {
      {L"http://www.vocora.invalid/a.html", L"http://www.vocora.invalid/a.html?t=" + n},
      {L"http://www.vocora.invalid/a.html?x=1", L"http://www.vocora.invalid/a.html?x=1&t=" + n},
      {L"http://www.vocora.invalid/a.html?x=1#p", L"http://www.vocora.invalid/a.html?x=1&t=" + n + L"#p"},
      {L"http://www.vocora.invalid/a.html#p#q", L"http://www.vocora.invalid/a.html#p#q"},
  };
  for (const Case& c : cases) {
    frame->m_bAddTimeTag = 1;
    frame->OpenUrl(c.url);
    EXPECT_EQ(frame->m_bAddTimeTag, 0) << c.url;
    EXPECT_EQ(std::wstring(frame->m_strUrl.GetString()), c.expected);
    EXPECT_EQ(CallsWith(L"Navigate2").back(), L"Navigate2(" + c.expected + L")");
  }
  frame->OpenUrl(L"http://www.vocora.invalid/plain");
  EXPECT_EQ(CallsWith(L"Navigate2").back(), L"Navigate2(http://www.vocora.invalid/plain)");
  size_t before = CallsWith(L"Navigate2").size();
  frame->OpenUrl(L"about:blank");
  EXPECT_EQ(CallsWith(L"Navigate2").size(), before);
  // Nothing runs on a blank page, and that counts as done.
  EXPECT_TRUE(frame->execJScript(L"cb", L"x"));
  EXPECT_TRUE(FakeEngine::Instance().Scripts(HostOf(*frame)).empty());
  frame->Destroy();
}

TEST_F(BrowserTest, ANavigationErrorHoldsBackDocumentCompleteUntilTheNextPage) {
  FakePage broken;
  broken.netError = -105;
  FakeEngine::Instance().AddPage(L"http://gone.vocora.invalid/", broken);
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"about:blank");
  frame->OpenUrl(L"http://gone.vocora.invalid/");
  D().Pump();
  ASSERT_NE(owner.Find(L"error"), nullptr);
  EXPECT_EQ(owner.Find(L"error")->code, -105);
  EXPECT_EQ(owner.Count(L"complete"), 1) << "only about:blank's";
  EXPECT_TRUE(frame->IsLastNavError());
  BSTR reason = nullptr;
  EXPECT_TRUE(frame->GetIEBrowser().IsHtmlEmpty(&reason));
  EXPECT_NE(std::wstring(reason).find(L"-105"), std::wstring::npos);
  SysFreeString(reason);
  frame->OpenUrl(L"http://www.vocora.invalid/ok");
  D().Pump();
  EXPECT_EQ(owner.Count(L"complete"), 2);
  frame->Destroy();
}

TEST_F(BrowserTest, APageCommandOfFrameThreeReachesEveryWindowAsHostEvent10063) {
  ASSERT_TRUE(CCantixCommandLineInfo::GetInstance()->Init());
  WebWindow owner, other;
  CComPtr<IHBElement> w = MakeWindow();
  CBrowserFrame one(&other), two(&other);
  const std::wstring command = L"{\"cmd\":{\"value\":\"1074\",\"subcmd\":{\"value\":\"StartCantix\"}}}";
  FakePage page;
  page.onLoadCommands = {command};
  FakeEngine::Instance().AddPage(L"http://www.vocora.invalid/home", page);
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  ASSERT_EQ(frame->m_nIdentifier, 3);
  ASSERT_TRUE(PumpUntil([&] { return !owner.commands.empty(); }));
  for (WebWindow* win : {&owner, &other}) {
    ASSERT_EQ(win->commands.size(), 1u);
    EXPECT_EQ(win->commands[0].eventId, HBEVT_FAKE_ASYNC_CMD);
    EXPECT_EQ(win->commands[0].identifier, 3);
    EXPECT_EQ(win->commands[0].text, command);
  }
  EXPECT_TRUE(frame->IsIdentifierEqual(3));
  EXPECT_FALSE(one.IsIdentifierEqual(3));

  // A page on another host, and a command beyond the bound, are refused and logged.
  FakeEngine::Instance().AddPage(L"http://pages.example/evil", page);
  frame->OpenUrl(L"http://pages.example/evil");
  TakeLines();
  D().Pump();
  FakeEngine::Instance().PageCalls(HostOf(*frame), L"external", L"ClientInterfaceForWeb",
                                   std::wstring(browser::kMaxPageCommandLength + 1, L'x'), L"0");
  frame->OpenUrl(L"http://www.vocora.invalid/home");
  D().Pump();
  FakeEngine::Instance().PageCalls(HostOf(*frame), L"external", L"ClientInterfaceForWeb",
                                   std::wstring(browser::kMaxPageCommandLength + 1, L'x'), L"0");
  ASSERT_TRUE(PumpUntil([&] { return owner.commands.size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  D().Pump();
  EXPECT_EQ(owner.commands.size(), 2u) << "only the service page's own load command came";
  std::vector<std::wstring> lines = TakeLines();
  EXPECT_EQ(CountWith(lines, L"refused from the page http://pages.example/evil"), 1);
  EXPECT_EQ(CountWith(lines, L"refused: 262145 characters"), 2);
  frame->Destroy();
  CCantixCommandLineInfo::GetInstance()->Release();
}

// The log line of a page command names it and counts its data: the scan login's keys never reach the log.
TEST(BrowserPageCommandLog, NamesTheCommandAndCountsItsDataWithoutItsText) {
  struct Case {
    std::wstring command;
    std::wstring logged;
  } cases[] = {
      {L"{\"cmd\":{\"value\":\"1074\",\"subcmd\":{\"value\":\"ScanLogin\",\"callback\":\"cb\","
       L"\"data\":{\"openid\":\"O1\",\"openkey\":\"K5ecret\"}}}}",
       L"ScanLogin, data of 35 characters"},
      {L"{\"cmd\":{\"value\":\"1074\",\"subcmd\":{\"value\":\"GetUserInfo\"}}}", L"GetUserInfo, data of 0 characters"},
      {L"{\"cmd\":{\"value\":\"1074\",\"subcmd\":{\"value\":\"x\",\"data\":\"openkey=K5ecret\"}}}",
       L"x, data of 15 characters"},
      {L"openkey=K5ecret not json", L"?, data of 24 characters"},
  };
  for (const Case& c : cases) {
    const std::wstring logged = browser::PageCommandLogText(c.command);
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(logged.find(L"K5ecret"), std::wstring::npos);
  }
}

TEST_F(BrowserTest, AnswersByIdentifierReachOnlyThatPageWithTheirTextsIntact) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  IWebPageHost* host = HostOf(*frame);
  CIECompProxy::SpecialBrowserCallJS(99, L"cb", L"{}");
  EXPECT_TRUE(FakeEngine::Instance().Scripts(host).empty()) << "no page has identifier 99";
  CIECompProxy::SpecialBrowserCallJS(frame->m_nIdentifier, L"cb",
                                     L"{\"code\":0, \"message\":\"it's \\\"ok\\\"\", \"data\":{}}");
  ASSERT_EQ(FakeEngine::Instance().Scripts(host).size(), 1u);
  EXPECT_EQ(FakeEngine::Instance().Scripts(host)[0],
            L"if(typeof InterfaceForClient == 'function'){InterfaceForClient('cb', "
            L"'{\"code\":0, \"message\":\"it\\'s \\\\\"ok\\\\\"\", \"data\":{}}');}");
  EXPECT_TRUE(frame->execJScript(L"a\nb", L"x"));
  EXPECT_EQ(FakeEngine::Instance().Scripts(host)[1],
            L"if(typeof InterfaceForClient == 'function'){InterfaceForClient('a\\nb', 'x');}");
  frame->Destroy();
}

TEST_F(BrowserTest, AChromeVersionPageIsReloadedTwiceAtMost) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  CNVPWHBCustomIE* control = frame->GetIEBrowser().GetControl();
  ASSERT_NE(control, nullptr);
  auto versionCompletes = [&] {
    int n = 0;
    for (const Event& e : owner.events)
      n += e.kind == L"complete" && e.url == L"chrome://version/";
    return n;
  };
  size_t loads = CallsWith(L"Navigate2").size();
  for (int i = 1; i <= 3; ++i) {
    control->DocumentComplete(L"chrome://version/");
    D().Pump();
    if (i <= 2) {
      EXPECT_EQ(control->RetryTimes(), i);
      EXPECT_EQ(versionCompletes(), 0) << "completion " << i << " is held back";
    }
  }
  EXPECT_EQ(CallsWith(L"Navigate2").size(), loads + 2) << "two reloads of the page";
  EXPECT_EQ(CallsWith(L"Navigate2").back(), CallsWith(L"Navigate2")[loads - 1]);
  EXPECT_EQ(versionCompletes(), 1) << "the third completion is forwarded";
  frame->Destroy();
}

TEST_F(BrowserTest, OnlyACrashBelow1000OrOfTheProcessMovesToTheNextGroup) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  auto group = [&] {
    wchar_t* text = nullptr;
    std::wstring value;
    if (store->GetString(L"CachePath.ini", L"groupid", &text) && text) {
      value = text;
      store->FreeString(text);
    }
    return value;
  };
  EXPECT_EQ(group(), L"0");
  struct Case {
    UINT status;
    unsigned groupAfter;
    int crashes;
  } cases[] = {{1000, 0, 0}, {999, 1, 1}, {0x1000000, 2, 2}, {5000, 2, 2}};
  unsigned before = 0;
  for (const Case& c : cases) {
    CIECompProxy::m_bCheckClean = 1;
    FakeEngine::Instance().Crash(HostOf(*frame), c.status);
    D().Pump();
    EXPECT_EQ(CIECompProxy::m_uGroupid, c.groupAfter) << c.status;
    EXPECT_EQ(owner.Count(L"crash"), c.crashes) << c.status;
    EXPECT_EQ(group(), std::to_wstring(c.groupAfter));
    // A move makes the next page check the cache again.
    EXPECT_EQ(CIECompProxy::m_bCheckClean, c.groupAfter != before ? 0 : 1) << c.status;
    before = c.groupAfter;
  }
  EXPECT_EQ(owner.Find(L"crash")->code, 999);
  frame->Destroy();
}

TEST_F(BrowserTest, CreationFlagsFollowTheDoubleProcessMarker) {
  const CString marker = melodex::GetAppDataFolder() + L"DOUBLE_PROCESSMODE.ini";
  ZL::CreateDirectoryW(melodex::GetAppDataFolder());
  for (bool present : {false, true}) {
    CIECompProxy::ResetProcessStateForTesting();
    FakeEngine::Instance().Reset();
    if (present) {
      HANDLE f = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(f, INVALID_HANDLE_VALUE);
      CloseHandle(f);
    }
    WebWindow owner;
    CComPtr<IHBElement> w = MakeWindow();
    auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
    std::vector<std::wstring> flags = CallsWith(L"SetCreationFlags");
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0], present ? L"SetCreationFlags(0x411581)" : L"SetCreationFlags(0x411591)");
    EXPECT_EQ(CallsWith(L"Initialize").size(), 1u);
    // A second page of the process: no second initialisation.
    auto again = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
    EXPECT_EQ(CallsWith(L"Initialize").size(), 1u);
    again->Destroy();
    frame->Destroy();
  }
  DeleteFileW(marker);
}

TEST_F(BrowserTest, TheEnvironmentsProxyReachesTheEngineWithoutItsCredentials) {
  struct Case {
    const char* http;
    const char* https;
    const char* all;
    const wchar_t* expected;  // null: no proxy switch
  } cases[] = {
      {"http://user:secret@proxy.example:3128/", nullptr, nullptr,
       L"AppendSwitch(--proxy-server=\"http=http://proxy.example:3128\")"},
      {"proxy.example", "http://tls.example:8443", nullptr,
       L"AppendSwitch(--proxy-server=\"http=http://proxy.example:80;https=http://tls.example:8443\")"},
      {nullptr, nullptr, "socks5://sock.example", L"AppendSwitch(--proxy-server=\"socks5://sock.example:1080\")"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    if (c.http)
      setenv("http_proxy", c.http, 1);
    if (c.https)
      setenv("https_proxy", c.https, 1);
    if (c.all)
      setenv("all_proxy", c.all, 1);
    FakeEngine::Instance().Reset();
    WebWindow owner;
    CComPtr<IHBElement> w = MakeWindow();
    TakeLines();
    auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
    std::vector<std::wstring> proxy = CallsWith(L"--proxy-server=");
    if (c.expected) {
      ASSERT_EQ(proxy.size(), 1u);
      EXPECT_EQ(proxy[0], c.expected);
    } else {
      EXPECT_TRUE(proxy.empty());
    }
    EXPECT_EQ(CountWith(TakeLines(), L"secret"), 0);
    frame->Destroy();
  }
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy"})
    unsetenv(name);
}

TEST_F(BrowserTest, AFrameReInitialisesTheRenderBufferWithItsAbsoluteHeight) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  CIECompProxy& proxy = frame->GetIEBrowser().GetControl()->Proxy();
  EXPECT_EQ(proxy.GetRender().GetBMPHeader().biWidth, 320);
  EXPECT_EQ(proxy.GetRender().GetBMPHeader().biHeight, 240);
  proxy.GetWebPageHost()->SetRect(0, 0, 200, 100);
  FakeEngine::Instance().Paint(proxy.GetWebPageHost());
  D().Pump();
  EXPECT_EQ(proxy.GetRender().GetBMPHeader().biWidth, 200);
  EXPECT_EQ(proxy.GetRender().GetBMPHeader().biHeight, 100) << "the engine's frames are top-down (negative)";
  EXPECT_FALSE(proxy.GetRender().CheckBufferInvalid(200 * 100 * 4));
  // While the page is hidden no frame is taken.
  proxy.SetDraw(FALSE);
  proxy.GetWebPageHost()->SetRect(0, 0, 50, 40);
  FakeEngine::Instance().Paint(proxy.GetWebPageHost());
  D().Pump();
  EXPECT_EQ(proxy.GetRender().GetBMPHeader().biWidth, 200);
  frame->Destroy();
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

TEST_F(BrowserTest, ACookieForEveryPageNeedsAPageAndTakesTheServiceDomainAtItsHome) {
  EXPECT_FALSE(CIECompProxy::InternetSetCookieWebkit(L"http://www.vocora.invalid/pcclient", L"uid", L"1"));
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  TakeLines();
  EXPECT_TRUE(CIECompProxy::InternetSetCookieWebkit(L"http://www.vocora.invalid/pcclient", L"openkey", L"k3y"));
  EXPECT_TRUE(CIECompProxy::InternetSetCookieWebkit(L"http://pay.vocora.invalid/", L"uid", L"7"));
  EXPECT_EQ(CountWith(TakeLines(), L"k3y"), 0) << "cookie values stay out of the log";
  // The home's cookie is the domain's; the other one stays on its host.
  EXPECT_EQ(jrclient::FakeEngine::Instance().Cookies(L"http://img.vocora.invalid/"), L"openkey=k3y");
  EXPECT_EQ(jrclient::FakeEngine::Instance().Cookies(L"http://pay.vocora.invalid/"), L"openkey=k3y; uid=7");
  EXPECT_EQ(browser::ServiceCookieDomain(), L".vocora.invalid");
  frame->Destroy();
  // A web host given as an address (the local service stand-in) keeps its cookies on that address.
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  const struct {
    const wchar_t* base;
    const wchar_t* domain;
  } cases[] = {{L"http://127.0.0.1:45561", L"127.0.0.1"},
               {L"http://[::1]:8080", L"[::1]"},
               {L"http://localhost:8080", L"localhost"},
               {L"https://web.example.test/", L".example.test"}};
  for (const auto& c : cases) {
    store->SetString(vocora::service::kServerDomain, vocora::service::kWebBase.key, c.base);
    EXPECT_EQ(browser::ServiceCookieDomain(), c.domain) << win::WideToUtf8(c.base);
  }
  store->SetString(vocora::service::kServerDomain, vocora::service::kWebBase.key, L"");
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

// A window that stops navigations to addresses holding "blocked".
class Gatekeeper : public WebWindow {
 public:
  void OnBeforeNavigate(INVData* d) override {
    WebWindow::OnBeforeNavigate(d);
    LPCWSTR url = nullptr;
    if (d && SUCCEEDED(d->GetString(L"NavigateUrl", &url)) && url && std::wcsstr(url, L"blocked"))
      d->PutInt(L"cancel", 1);
  }
};

TEST_F(BrowserTest, AWindowStopsANavigationByWritingCancel) {
  Gatekeeper owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  int completes = owner.Count(L"complete");
  frame->OpenUrl(L"http://www.vocora.invalid/blocked");
  D().Pump();
  EXPECT_EQ(owner.events.back().kind, L"before");
  EXPECT_EQ(owner.events.back().url, L"http://www.vocora.invalid/blocked");
  EXPECT_EQ(owner.Count(L"complete"), completes) << "the page did not load";
  CComBSTR location = frame->GetDocumentUrl();
  EXPECT_EQ(std::wstring(location).find(L"blocked"), std::wstring::npos);
  frame->OpenUrl(L"http://www.vocora.invalid/open");
  D().Pump();
  EXPECT_EQ(owner.Count(L"complete"), completes + 1);
  frame->Destroy();
}

TEST_F(BrowserTest, APageWhoseBodyHoldsNothingOrTheResolveErrorIsEmpty) {
  struct Case {
    const wchar_t* html;
    bool empty;
    const wchar_t* reason;
  } cases[] = {
      {L"<html><body> \r\n \n </body></html>", true, L"body is empty!"},
      {L"<html><body class='x'>\n</body></html>", true, L"body is empty!"},
      {L"<html><body>-105 error</body></html>", true, L"-105error"},
      {L"<html><body>hello world</body></html>", false, L""},
      {L"<html><body>no end", true, L"no find html body1"},
      {L"<html>nothing</html>", true, L"no find html body2"},
      {L"<html><body class='x'", true, L"no find html body3"},
  };
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"about:blank");
  int n = 0;
  for (const Case& c : cases) {
    const std::wstring url = L"http://www.vocora.invalid/page" + std::to_wstring(n++);
    jrclient::FakePage page;
    page.html = c.html;
    jrclient::FakeEngine::Instance().AddPage(url, page);
    frame->OpenUrl(url.c_str());
    D().Pump();
    BSTR reason = nullptr;
    EXPECT_EQ(frame->GetIEBrowser().IsHtmlEmpty(&reason), c.empty) << win::WideToUtf8(c.html);
    EXPECT_EQ(std::wstring(reason ? reason : L""), c.reason) << win::WideToUtf8(c.html);
    SysFreeString(reason);
  }
  frame->Destroy();
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

// A window that closes (deletes its frame) when its page asks to close.
class ClosingWindow : public WebWindow {
 public:
  void OnPageClose(INVData* d) override {
    WebWindow::OnPageClose(d);
    if (frame) {
      frame->Destroy();
      frame.reset();
    }
  }
  std::unique_ptr<CBrowserFrame> frame;
};

TEST_F(BrowserTest, AWindowMayDeleteItsFrameWhenThePageAsksToClose) {
  CComPtr<IHBElement> w = MakeWindow();
  for (bool byScript : {false, true}) {
    ClosingWindow owner;
    owner.frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
    IWebPageHost* host = HostOf(*owner.frame);
    ASSERT_NE(host, nullptr);
    if (byScript)
      FakeEngine::Instance().PageCalls(host, L"external", L"CloseFrame", L"close", L"");
    else
      FakeEngine::Instance().CloseWindow(host);
    D().Pump();
    EXPECT_EQ(owner.Count(L"close"), 1) << byScript;
    EXPECT_FALSE(owner.frame) << byScript;
    EXPECT_TRUE(CIECompProxy::m_mapAllBrowsers.empty()) << byScript;
    EXPECT_TRUE(CIECompProxy::m_mapWebPageHostToIEComp.empty()) << byScript;
    EXPECT_TRUE(CBrowserFrame::m_mapAllBrowserFrames.empty()) << byScript;
  }
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

TEST_F(BrowserTest, BackupHostsReplaceEveryOccurrenceOnlyWhenTheirFlagIsExactlyOne) {
  CBrowserFrame::SetBackupHosts(L"www.vocora.invalid", L"www2.vocora.invalid", L"m.vocora.invalid",
                                L"m2.vocora.invalid");
  struct Case {
    int flag1, flag2;
    const wchar_t* url;
    BOOL replaced;
    const wchar_t* after;
  } cases[] = {
      {1, 0, L"http://www.vocora.invalid/a?r=www.vocora.invalid", TRUE,
       L"http://www2.vocora.invalid/a?r=www2.vocora.invalid"},
      {2, 0, L"http://www.vocora.invalid/a", FALSE, L"http://www.vocora.invalid/a"},
      {1, 0, L"http://www2.vocora.invalid/a", FALSE, L"http://www2.vocora.invalid/a"},
      {1, 1, L"http://m.vocora.invalid/a", TRUE, L"http://m2.vocora.invalid/a"},
      {0, 1, L"http://WWW.vocora.invalid/a", FALSE, L"http://WWW.vocora.invalid/a"},
  };
  WebWindow owner;
  CBrowserFrame frame(&owner);
  for (const Case& c : cases) {
    frame.m_bUseBackupHost1 = c.flag1;
    frame.m_bUseBackupHost2 = c.flag2;
    CString url = c.url;
    EXPECT_EQ(frame.ReplaceUrl(url), c.replaced) << win::WideToUtf8(c.url);
    EXPECT_STREQ(url.GetString(), c.after);
  }
  CBrowserFrame::SetBackupHosts(L"", L"", L"", L"");
}

TEST_F(BrowserTest, TheControlMeasuresLoadsAndForwardsOnlyTheLoadingPagesErrors) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"about:blank");
  CNVPWHBCustomIE* control = frame->GetIEBrowser().GetControl();
  jrclient::FakePage slow;
  slow.loadMs = 250;
  jrclient::FakeEngine::Instance().AddPage(L"http://www.vocora.invalid/slow", slow);
  frame->OpenUrl(L"http://www.vocora.invalid/slow");
  D().Advance(250);
  EXPECT_EQ(control->GetLoadDuration(), 250u);
  frame->Refresh(TRUE);
  EXPECT_EQ(CallsWith(L"Refresh").back(), L"Refresh2(3)");
  EXPECT_EQ(control->GetLoadDuration(), 0u) << "not measured after a refresh";
  frame->Refresh(FALSE);
  EXPECT_EQ(CallsWith(L"Refresh").back(), L"Refresh()");
  frame->OpenUrl(L"http://www.vocora.invalid/slow");
  D().Advance(250);
  EXPECT_EQ(control->GetLoadDuration(), 250u);

  int errors = owner.Count(L"error");
  control->NavigateError(L"http://ads.vocora.invalid/frame", L"sub", -105);
  EXPECT_EQ(owner.Count(L"error"), errors) << "a sub-frame's error is not the page's";
  control->NavigateError(L"HTTP://WWW.vocora.invalid/SLOW", L"", -105);
  EXPECT_EQ(owner.Count(L"error"), errors + 1);
  frame->Destroy();
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

TEST_F(BrowserTest, AWindowThePageOpensGoesToTheUsersBrowserOnlyForAWebAddress) {
  const std::string dir = vocora::testing::MakeTempDir("opener");
  const std::string opened = dir + "/opened.txt";
  {
    std::ofstream script(dir + "/opener.sh");
    script << "#!/bin/sh\necho \"$1\" >> " << opened << "\n";
  }
  chmod((dir + "/opener.sh").c_str(), 0700);
  setenv("VOCORA_OPENER", (dir + "/opener.sh").c_str(), 1);
  const std::string local = dir + "/opener.sh";
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  FakeEngine::Instance().OpenWindow(HostOf(*frame), win::Utf8ToWide(local));
  FakeEngine::Instance().OpenWindow(HostOf(*frame), L"https://pay.vocora.invalid/order?id=7");
  D().Pump();
  std::string text;
  ASSERT_TRUE(PumpUntil([&] {
    std::ifstream in(opened);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !text.empty();
  }));
  EXPECT_EQ(text, "https://pay.vocora.invalid/order?id=7\n") << "the local file was not opened";
  unsetenv("VOCORA_OPENER");
  frame->Destroy();
}

// The frame that sends decides, not the top page: commands and windows from frames that are no service origin
// are dropped and logged, and a window needs a click as well.
TEST_F(BrowserTest, CommandsAndWindowsAreJudgedByTheSendingFramesOrigin) {
  const std::string dir = vocora::testing::MakeTempDir("opener");
  const std::string opened = dir + "/opened.txt";
  {
    std::ofstream script(dir + "/opener.sh");
    script << "#!/bin/sh\necho \"$1\" >> " << opened << "\n";
  }
  chmod((dir + "/opener.sh").c_str(), 0700);
  setenv("VOCORA_OPENER", (dir + "/opener.sh").c_str(), 1);
  ASSERT_TRUE(CCantixCommandLineInfo::GetInstance()->Init());
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  D().Pump();
  owner.commands.clear();
  TakeLines();
  struct Case {
    const wchar_t* frameUrl;
    bool obeyed;
  } cases[] = {
      {L"", true},  // the service page itself
      {L"http://www.vocora.invalid:80/home", true},
      {L"https://pay.vocora.invalid/order", true},
      {L"http://127.0.0.1/page", true},
      {L"http://127.0.0.1:8080/page", false},  // a service host, but another port
      {L"http://www.vocora.invalid:8080/home", false},
      {L"https://www.vocora.invalid:80/home", false},  // https has its own default port
      {L"http://vocora.invalid.example/home", false},
      {L"http://evilvocora.invalid/home", false},
      {L"data:text/html,<script>x</script>", false},
      {L"blob:http://www.vocora.invalid/3f2a", false},
      {L"about:blank", false},
      {L"about:srcdoc", false},
      {L"file:///home/user/page.html", false},
      {L"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.frameUrl));
    owner.commands.clear();
    FakeEngine::Instance().PageCalls(HostOf(*frame), L"external", L"ClientInterfaceForWeb", L"{\"cmd\":1}", L"0",
                                     c.frameUrl);
    // A command always answers the frame's load so the queue is known to be through: the service page's own.
    FakeEngine::Instance().PageCalls(HostOf(*frame), L"external", L"ClientInterfaceForWeb", L"marker", L"0");
    ASSERT_TRUE(PumpUntil([&] { return !owner.commands.empty() && owner.commands.back().text == L"marker"; }));
    EXPECT_EQ(owner.commands.size(), c.obeyed ? 2u : 1u);
    std::vector<std::wstring> lines = TakeLines();
    if (!c.obeyed) {
      EXPECT_EQ(CountWith(lines, L"refused from the page " + std::wstring(c.frameUrl).substr(0, 20)), 1);
    }
  }

  // Windows: only a service frame's http(s) address after a click reaches the user's browser.
  FakeEngine::Instance().OpenWindow(HostOf(*frame), L"https://pay.vocora.invalid/no-click", false);
  FakeEngine::Instance().OpenWindow(HostOf(*frame), L"https://pay.vocora.invalid/data", true, L"data:text/html,x");
  FakeEngine::Instance().OpenWindow(HostOf(*frame), L"https://pay.vocora.invalid/port", true,
                                    L"http://127.0.0.1:8080/page");
  FakeEngine::Instance().OpenWindow(HostOf(*frame), L"https://pay.vocora.invalid/clicked", true);
  std::string text;
  ASSERT_TRUE(PumpUntil([&] {
    std::ifstream in(opened);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !text.empty();
  }));
  EXPECT_EQ(text, "https://pay.vocora.invalid/clicked\n");
  std::vector<std::wstring> lines = TakeLines();
  EXPECT_EQ(CountWith(lines, L"NewWindow3 dropped https://pay.vocora.invalid/no-click"), 1);
  EXPECT_EQ(CountWith(lines, L"(no click)"), 1);
  EXPECT_EQ(CountWith(lines, L"(not a service page)"), 2);
  unsetenv("VOCORA_OPENER");
  frame->Destroy();
  CCantixCommandLineInfo::GetInstance()->Release();
}

}  // namespace
}  // namespace browsertest
