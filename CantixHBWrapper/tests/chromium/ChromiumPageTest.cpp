// A page of the service in headless chromium (label "browser"): nginx on 127.0.0.1 serves it into a frame of a
// layout window; the page's command travels the client's road to host event 10063, the window answers through
// InterfaceForClient, and the window's picture shows the page.
#include <testing/peers/NginxPeer.h>

#include "../browser/BrowserTestSupport.h"

namespace browsertest {
namespace {

using vocora::testing::peers::NginxPeer;

class ChromiumPage : public BrowserTest {
 public:
  void SetUp() override {
    BrowserTest::SetUp();
    unsetenv("VOCORA_JRCLIENT");
    browser::SetWallClockForTesting(nullptr);
  }
  // Moves the engine's clock and pumps until `done`, or 30 s of real time (chromium works in real time).
  bool RunUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      D().Advance(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

TEST_F(ChromiumPage, APageSendsStartCantixAndShowsTheAnswerInItsWindow) {
  NginxPeer nginx;
  nginx.AddFile("start.html",
                "<html><head><script>"
                "function InterfaceForClient(name, arg){"
                "  document.body.innerHTML = \"<div style='height:120px;background:#00ff00'></div>\" +"
                "    \"<div style='height:120px;background:#0000ff'></div>\";"
                "  window.external.ClientInterfaceForWeb('answered:' + name + ':' + JSON.parse(arg).message, 0); }"
                "window.onload = function(){ window.external.ClientInterfaceForWeb("
                "  '{\"cmd\":{\"value\":\"1074\",\"subcmd\":{\"value\":\"StartCantix\",\"callback\":\"OnStart\"}}}', 0); };"
                "</script></head><body style='margin:0;background:#ff0000'></body></html>");
  ASSERT_TRUE(nginx.Start());
  AddPageHostPort(nginx.port());
  ASSERT_TRUE(CCantixCommandLineInfo::GetInstance()->Init());

  WebWindow owner;
  std::unique_ptr<CBrowserFrame> frame;
  owner.onCommand = [&](const HBHostXmlCmd& cmd) {
    // The window of the frame answers its page's command.
    if (frame && frame->IsIdentifierEqual(cmd.nIdentifier) && cmd.strXmlCmd.Find(L"\"StartCantix\"") >= 0)
      CIECompProxy::SpecialBrowserCallJS(cmd.nIdentifier, L"OnStart",
                                         L"{\"code\":0, \"message\":\"it's \\\"on\\\"\", \"data\":{}}");
  };
  CComPtr<IHBElement> w = MakeWindow();
  ASSERT_TRUE(w);
  frame = std::make_unique<CBrowserFrame>(&owner);
  frame->AttachToElementByName(w, const_cast<wchar_t*>(L"BrowserFrame"));
  frame->OpenUrl(win::Utf8ToWide(nginx.Url("/start.html")).c_str());

  ASSERT_TRUE(RunUntil([&] { return owner.commands.size() >= 2; })) << "commands: " << owner.commands.size();
  EXPECT_EQ(owner.commands[0].eventId, HBEVT_FAKE_ASYNC_CMD);
  EXPECT_EQ(owner.commands[0].identifier, frame->m_nIdentifier);
  EXPECT_NE(owner.commands[0].text.find(L"StartCantix"), std::wstring::npos);
  EXPECT_EQ(owner.commands[1].text, L"answered:OnStart:it's \"on\"");

  // The page's frames reach the window, upright: green above, blue below.
  const HWND hwnd = HwndOf(w);
  DWORD top = 0, bottom = 0;
  EXPECT_TRUE(RunUntil([&] {
    hb::test::Image picture = D().Snapshot(hwnd);
    top = picture.At(160, 60) & 0x00FFFFFF;
    bottom = picture.At(160, 180) & 0x00FFFFFF;
    return top == 0x00FF00 && bottom == 0x0000FF;
  })) << std::hex << top << " " << bottom;
  frame->Destroy();
  frame.reset();
  CCantixCommandLineInfo::GetInstance()->Release();
}

// Only frames of the service's own origins are obeyed: an iframe of another kind inside a service page, the
// service's host on another port and a page a service page sent on to another host send nothing, and are
// logged; the service page itself keeps working.
TEST_F(ChromiumPage, CommandsComeOnlyFromFramesOfServiceOrigins) {
  NginxPeer service, other;
  const std::string send = "window.external.ClientInterfaceForWeb";
  other.AddFile("foreign.html", "<html><body><script>" + send + "('{\"cmd\":{\"value\":\"1074\",\"subcmd\":"
                "{\"value\":\"GetUserInfo\",\"callback\":\"cb\"}}}', 0);window.open('https://opened.example/x');"
                "</script></body></html>");
  ASSERT_TRUE(other.Start());
  service.AddFile("service.html",
                  "<html><body><iframe src=\"data:text/html,<script>" + send + "('from-data', 0)</script>\"></iframe>"
                  "<iframe srcdoc=\"<script>" + send + "('from-srcdoc', 0)</script>\"></iframe><script>"
                  "window.onload=function(){" + send + "('service-ok', 0);};</script></body></html>");
  service.AddFile("redirect.html", "<html><body><script>location.replace('http://localhost:" +
                                       std::to_string(other.port()) + "/foreign.html');</script></body></html>");
  ASSERT_TRUE(service.Start());
  AddPageHostPort(service.port());
  ASSERT_TRUE(CCantixCommandLineInfo::GetInstance()->Init());

  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  ASSERT_TRUE(w);
  auto frame = std::make_unique<CBrowserFrame>(&owner);
  frame->AttachToElementByName(w, const_cast<wchar_t*>(L"BrowserFrame"));
  std::vector<std::wstring> lines;
  auto logged = [&](const std::wstring& part) {
    std::vector<std::wstring> more = TakeLines();
    lines.insert(lines.end(), more.begin(), more.end());
    return CountWith(lines, part) > 0;
  };

  frame->OpenUrl(win::Utf8ToWide(service.Url("/service.html")).c_str());
  ASSERT_TRUE(RunUntil([&] { return !owner.commands.empty(); }));
  ASSERT_EQ(owner.commands.size(), 1u) << "the iframes' commands came before the page's own and were dropped";
  EXPECT_EQ(owner.commands[0].text, L"service-ok");
  EXPECT_TRUE(logged(L"refused from the page data:text/html"));
  EXPECT_TRUE(logged(L"refused from the page about:srcdoc"));

  // The service's host on a port that is not the service's, and a foreign host a service page redirected to.
  for (const std::string& url : {other.Url("/foreign.html"), service.Url("/redirect.html")}) {
    SCOPED_TRACE(url);
    const std::string foreign = url.find("redirect") != std::string::npos
                                    ? "http://localhost:" + std::to_string(other.port()) + "/foreign.html"
                                    : url;
    frame->OpenUrl(win::Utf8ToWide(url).c_str());
    EXPECT_TRUE(RunUntil([&] { return logged(L"refused from the page " + win::Utf8ToWide(foreign)); }));
    EXPECT_TRUE(RunUntil([&] { return logged(L"dropped https://opened.example/x from " + win::Utf8ToWide(foreign)); }));
  }
  EXPECT_EQ(owner.commands.size(), 1u);
  frame->Destroy();
  frame.reset();
  CCantixCommandLineInfo::GetInstance()->Release();
}

}  // namespace
}  // namespace browsertest
