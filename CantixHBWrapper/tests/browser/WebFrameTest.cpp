// The frame over the element engine's web control: identifiers, the page bridge's JSInvoke, host event 10064,
// showing and script calls.
#include "BrowserTestSupport.h"

namespace browsertest {
namespace {

using jrclient::FakeEngine;
using jrclient::FakePage;

// DISPPARAMS as the web control builds them: the last argument first.
struct Args {
  // Copies in reverse: {"cmd", 0} gives rgvarg[0] = 0 and rgvarg[1] = "cmd".
  explicit Args(std::vector<CComVariant> given) : values(given.rbegin(), given.rend()) {
    // params only borrows the storage of values, so the Args object must outlive the call and
    // values must not grow after this. A copied Args would still point into the original.
    params.rgvarg = values.empty() ? nullptr : values.data();
    params.cArgs = UINT(values.size());
  }
  std::vector<CComVariant> values;
  DISPPARAMS params{nullptr, nullptr, 0, 0};
};

using WebFrameTest = BrowserTest;

// The fixture resets the counter to 2013, which makes the exact numbers here possible. Binding the
// same frame again takes 2014 and drops the 2013 entry, so the map never holds two identifiers for
// one frame.
TEST_F(WebFrameTest, EveryBindingTakesTheNextIdentifierAndKeepsOnlyTheLast) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  CBrowserFrameWb frame(&owner);
  ASSERT_TRUE(frame.AttachToElementByName(w, L"WebCtrl"));
  EXPECT_EQ(frame.m_nIdentifier, 2013);
  ASSERT_TRUE(frame.CreateBrowser(w, RECT{0, 0, 200, 100}));
  EXPECT_EQ(frame.m_nIdentifier, 2014);
  EXPECT_EQ(CBrowserFrameWb::m_mapAllBrowsers.count(2013), 0u);
  EXPECT_EQ(CBrowserFrameWb::m_mapAllBrowsers.at(2014), &frame);
  // Empties what was gathered so far, so the count below belongs to the call with the null parent
  // alone.
  TakeAsserts();
  EXPECT_FALSE(frame.AttachToElementByName(nullptr, L"WebCtrl"));
  EXPECT_EQ(CountWith(TakeAsserts(), L"pParent"), 1);
  {
    // Leaves its scope without Destroy, so the destructor alone has to take the entry out of the
    // map.
    CBrowserFrameWb gone(&owner);
    gone.CreateBrowser(w, RECT{0, 0, 10, 10});
    EXPECT_EQ(CBrowserFrameWb::m_mapAllBrowsers.count(gone.m_nIdentifier), 1u);
  }
  EXPECT_EQ(CBrowserFrameWb::m_mapAllBrowsers.size(), 1u) << "a destroyed frame leaves the map";
  frame.Destroy();
  EXPECT_TRUE(CBrowserFrameWb::m_mapAllBrowsers.empty());
}

// A name in other letter case is answered with S_OK but sends no command, whereas the right name
// with a missing number, a number given as text, or a command that is no text gives E_FAIL. Only
// the last case passes every check and reaches the window.
TEST_F(WebFrameTest, TheBridgeTakesOnlyClientInterfaceForWebWithACommandAndANumber) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  CBrowserFrameWb frame(&owner);
  ASSERT_TRUE(frame.AttachToElementByName(w, L"WebCtrl"));
  frame.OpenUrl(L"http://www.vocora.invalid/live");
  D().Pump();
  struct Case {
    const wchar_t* name;
    std::vector<CComVariant> args;
    HRESULT result;
    bool event;
  } cases[] = {
      {L"clientinterfaceforweb", {CComVariant(L"cmd"), CComVariant(0)}, S_OK, false},
      {L"ClientInterfaceForWeb", {CComVariant(L"cmd")}, E_FAIL, false},
      {L"ClientInterfaceForWeb", {CComVariant(L"cmd"), CComVariant(L"0")}, E_FAIL, false},
      {L"ClientInterfaceForWeb", {CComVariant(7), CComVariant(0)}, E_FAIL, false},
      {L"ClientInterfaceForWeb", {CComVariant(L"cmd"), CComVariant(0)}, S_OK, true},
  };
  for (const Case& c : cases) {
    // Cleared per case, so what remains after the loop is the last case's single command, which
    // the checks below read.
    owner.commands.clear();
    // Named rather than temporary, since params points into it during the call.
    Args a(c.args);
    CComVariant result;
    EXPECT_EQ(frame.JSInvoke(c.name, &a.params, &result), c.result) << c.name << " " << c.args.size();
    EXPECT_EQ(owner.commands.size(), c.event ? 1u : 0u) << c.name << " " << c.args.size();
  }
  ASSERT_EQ(owner.commands.size(), 1u);
  EXPECT_EQ(owner.commands[0].eventId, HBEVT_WEB_ASYNC_CMD);
  EXPECT_EQ(owner.commands[0].identifier, 2013);
  EXPECT_EQ(owner.commands[0].text, L"cmd");
  frame.Destroy();
}

TEST_F(WebFrameTest, APageOfTheWebControlReachesItsWindowAsHostEvent10064) {
  const std::wstring command = L"{\"cmd\":{\"value\":\"1074\",\"subcmd\":{\"value\":\"GetRoomInfo\"}}}";
  FakePage page;
  // The fake page sends this command on loading. Both addresses get the same page, so only the
  // host can explain why one command arrives and the other is refused.
  page.onLoadCommands = {command};
  FakeEngine::Instance().AddPage(L"http://www.vocora.invalid/live", page);
  FakeEngine::Instance().AddPage(L"http://pages.example/live", page);
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  CBrowserFrameWb frame(&owner);
  ASSERT_TRUE(frame.AttachToElementByName(w, L"WebCtrl"));
  EXPECT_TRUE(frame.execJScript(L"cb", L"{}")) << "no page yet: done without a call";
  frame.OpenUrl(L"http://www.vocora.invalid/live");
  D().Pump();
  ASSERT_EQ(owner.commands.size(), 1u);
  EXPECT_EQ(owner.commands[0].eventId, HBEVT_WEB_ASYNC_CMD);
  EXPECT_EQ(owner.commands[0].identifier, frame.m_nIdentifier);
  EXPECT_EQ(owner.commands[0].text, command);
  ASSERT_NE(owner.Find(L"complete"), nullptr);
  EXPECT_EQ(owner.Find(L"complete")->url, L"http://www.vocora.invalid/live");

  // The answer by identifier arrives as the page function's two string arguments, quotes and all.
  CBrowserFrameWb::SpecialBrowserCallJS(frame.m_nIdentifier, L"cb", L"{\"message\":\"it's\"}");
  // No frame has identifier 4242, so this call must run no script; the count of one below covers
  // it.
  CBrowserFrameWb::SpecialBrowserCallJS(4242, L"cb", L"{}");
  // Kept for the painting further down, which happens after the second page has been opened in the
  // same frame.
  IWebPageHost* host = FakeEngine::Instance().Hosts().back();
  ASSERT_EQ(FakeEngine::Instance().Scripts(host).size(), 1u);
  EXPECT_EQ(FakeEngine::Instance().Scripts(host)[0], L"InterfaceForClient('cb', '{\\u0022message\\u0022:\\u0022it\\u0027s\\u0022}');");

  // Drops the log lines of the first page, so exactly one refusal is counted for the second.
  TakeLines();
  frame.OpenUrl(L"http://pages.example/live");
  D().Pump();
  EXPECT_EQ(owner.commands.size(), 1u) << "a page elsewhere sends nothing";
  EXPECT_EQ(CountWith(TakeLines(), L"refused from the page http://pages.example/live"), 1);

  // The page's frames are painted into the control (the fake engine's first frame: every pixel 0xFF000001).
  FakeEngine::Instance().Paint(host);
  D().Pump();
  hb::test::Image picture = D().Snapshot(D().Find(HwndOf(w), L"WebCtrl"));
  // The mask removes the alpha byte: 0xFF000001 becomes 0x000001.
  EXPECT_EQ(picture.At(5, 5) & 0x00FFFFFF, 0x000001u);

  // The frame hides its control on 1, although Win32 uses that value for SW_SHOWNORMAL, and shows
  // it again on 5. The check on el makes sure the control was found, so a missing one cannot pass
  // as hidden.
  frame.ShowWindow(1);
  EXPECT_TRUE(D().Find(HwndOf(w), L"WebCtrl").el && !D().IsVisible(D().Find(HwndOf(w), L"WebCtrl")));
  frame.ShowWindow(5);
  EXPECT_TRUE(D().IsVisible(D().Find(HwndOf(w), L"WebCtrl")));
  frame.Destroy();
}

}  // namespace
}  // namespace browsertest
