// The fake engine against the calls the client makes, on the manual clock.
#include <gtest/gtest.h>
#include <jrclient/FakeEngine.h>
#include <jrclient/WebBrowser.h>
#include <stdlib.h>
#include <win/clock.h>
#include <win/file.h>
#include <win/process.h>
#include <win/text.h>

#include <sys/stat.h>
#include <atomic>
#include <cstring>
#include <fstream>

#include <algorithm>
#include <thread>

#include "TestSink.h"
#include "testing/TestHome.h"
#include "testing/peers/Peer.h"

namespace {

using jrclient::FakeEngine;
using jrclient::FakePage;
using jrtest::Pump;
using jrtest::TestSink;

// The engine is a single shared instance and time stands still unless a test advances it, so SetUp
// has to renew the clock, the engine's records and the list of external calls before each test.
class FakeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &win::InstallManualClock(1000);
    FakeEngine::Instance().Reset();
    jrtest::ExternalCalls().clear();
  }
  // Same order as in the client: browser first, then host. Pump then empties the queue while
  // `sink_` still exists, so no message is left for the next test.
  void TearDown() override {
    browser_.Release();
    host_.Release();
    Pump();
  }

  // The page host as the client makes it: through the exported entry point with VOCORA_JRCLIENT=fake.
  void MakeHost(int flags = 0x411591, UINT group = 0, bool create = true) {
    // Set again on every call, because the chromium tests clear this variable.
    setenv("VOCORA_JRCLIENT", "fake", 1);
    CComPtr<IJRClassObject> object;
    // A failing ASSERT leaves only this helper and the test body carries on, so the first failure
    // reported is the one to read.
    ASSERT_EQ(GetClassObject(CLSID_JRClient, reinterpret_cast<void**>(&object)), S_OK);
    ASSERT_EQ(object->CreateWebPageHost(&host_), S_OK);
    // The order of the calls from here on is compared, call by call, with the list in the first
    // test. A call added or moved here must be changed there too.
    host_->SetHelperPath(L"C:\\Vocora\\jrclient\\jrclient.exe");
    object->Initialize();
    host_->SetFlashPlugin(L"18.0.0.209", L"PepperFlash\\pepflashplayer.dll");
    host_->SetPluginLibrary(L"JRRedirectUrl.dll");
    host_->SetCreationFlags(flags);
    host_->SetEventSink(&sink_);
    host_->RegisterExternalMethod(L"external", L"ClientInterfaceForWeb", &jrtest::RecordExternal);
    host_->RegisterExternalMethod(L"external", L"CloseFrame", &jrtest::RecordExternal);
    host_->AppendSwitch(L"--off-screen-frame-rate=5");
    // Stopping here leaves a host that can still take cookies and switches, but `browser_` is
    // null, so Navigate must not be used.
    if (!create)
      return;
    ASSERT_EQ(host_->Create(nullptr, 0, 0, 800, 600, L"", group), S_OK);
    ASSERT_EQ(host_->GetBrowser(&browser_), S_OK);
  }

  HRESULT Navigate(const wchar_t* url) {
    CComVariant address(url);
    return browser_->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
  }

  // Moves the clock from another thread until `done` (the UI thread is blocked in a call that waits on it).
  std::thread AdvanceUntil(std::atomic<bool>& done, uint64_t stepMs) {
    // `done` is held by reference and must outlive the thread: the caller sets it to true and then
    // joins. The real pause between steps gives the blocked thread time to wake, so the clock does
    // not run far ahead of it.
    return std::thread([this, &done, stepMs] {
      while (!done) {
        clock_->Advance(stepMs);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }

  win::ManualClock* clock_ = nullptr;
  TestSink sink_;
  CComPtr<IWebPageHost> host_;
  CComPtr<IWebBrowser2> browser_;
};

TEST_F(FakeEngineTest, RecordsTheClientsCallsInOrderWithTheCreationFlags) {
  for (int flags : {0x411591, 0x411581}) {
    // MakeHost writes into `host_` and `browser_` through their addresses, so the pointers of the
    // previous round have to be released first.
    FakeEngine::Instance().Reset();
    browser_.Release();
    host_.Release();
    MakeHost(flags, 7);
    ASSERT_EQ(Navigate(L"http://pages.example/home?t=1"), S_OK);
    // The gap in "Create(0, 0, 800, 600, , 7)" is the empty string argument. The window argument
    // is not recorded.
    std::vector<std::wstring> expected = {
        L"CreateWebPageHost()",
        L"SetHelperPath(C:\\Vocora\\jrclient\\jrclient.exe)",
        L"Initialize()",
        L"SetFlashPlugin(18.0.0.209, PepperFlash\\pepflashplayer.dll)",
        L"SetPluginLibrary(JRRedirectUrl.dll)",
        flags == 0x411591 ? L"SetCreationFlags(0x411591)" : L"SetCreationFlags(0x411581)",
        L"SetEventSink(sink)",
        L"RegisterExternalMethod(external, ClientInterfaceForWeb)",
        L"RegisterExternalMethod(external, CloseFrame)",
        L"AppendSwitch(--off-screen-frame-rate=5)",
        L"Create(0, 0, 800, 600, , 7)",
        L"GetBrowser()",
        L"Navigate2(http://pages.example/home?t=1)",
    };
    // The whole list is compared, so a call that is missing, extra or out of place fails the test.
    EXPECT_EQ(FakeEngine::Instance().Calls(), expected);
  }
}

TEST_F(FakeEngineTest, CookiesSetBeforeCreateAreSeenByTheirDomainOnly) {
  MakeHost(0x411591, 0, false);
  // The first three rows are stored. The others are refused: an equals sign in the name, a domain
  // that the address does not belong to, and a text that is no address at all.
  struct Case {
    const wchar_t* url;
    const wchar_t* name;
    const wchar_t* data;
    const wchar_t* domain;
    HRESULT result;
  } cases[] = {
      {L"http://www.pages.example/", L"uin", L"12345; path=/", L".pages.example", S_OK},
      {L"http://www.pages.example/", L"host", L"only", nullptr, S_OK},
      {L"http://www.pages.example/", L"secret", L"s; HttpOnly", nullptr, S_OK},
      {L"http://www.pages.example/", L"bad=name", L"x", nullptr, E_INVALIDARG},
      {L"http://www.pages.example/", L"other", L"x", L".elsewhere.example", E_INVALIDARG},
      {L"not an address", L"n", L"x", nullptr, E_INVALIDARG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_->SetCookie(c.url, c.name, c.data, c.domain, 0, 0, 0), c.result) << c.name;
  // The page is made only now, after the cookies, and must find the ones that were accepted.
  ASSERT_EQ(host_->Create(nullptr, 0, 0, 100, 100, L"", 0), S_OK);

  CComBSTR text;
  EXPECT_EQ(host_->GetCookie(L"http://www.pages.example/a", 0, &text), S_OK);
  // Cookies come in the order they were set. The HttpOnly one is left out because the flag is 0,
  // and it appears at the end when the flag is 1.
  EXPECT_STREQ(text, L"uin=12345; host=only");
  CComBSTR withHttpOnly;
  host_->GetCookie(L"http://www.pages.example/a", 1, &withHttpOnly);
  EXPECT_STREQ(withHttpOnly, L"uin=12345; host=only; secret=s");
  CComBSTR sibling;
  host_->GetCookie(L"http://pay.pages.example/", 0, &sibling);
  EXPECT_STREQ(sibling, L"uin=12345");
  CComBSTR stranger;
  // The cookie's domain has to match at the end of the host name, so having "pages.example" at the
  // front is not enough. Finding nothing gives S_FALSE and an empty string, and SysStringLen takes
  // a null one as length 0.
  EXPECT_EQ(host_->GetCookie(L"http://pages.example.evil/", 0, &stranger), S_FALSE);
  EXPECT_EQ(SysStringLen(stranger), 0u);
}

TEST_F(FakeEngineTest, GetHtmlWaitsForThePageUntilItsTimeOutOnTheClock) {
  MakeHost();
  FakePage slow;
  slow.html = L"<html><body>late</body></html>";
  // Chosen on the two sides of the 20000 ms that the calls allow: 25000 must time out, and 19000
  // below must succeed.
  slow.htmlDelayMs = 25000;
  FakeEngine::Instance().AddPage(L"http://pages.example/slow", slow);
  FakePage quick = slow;
  quick.html = L"<html><body>soon</body></html>";
  quick.htmlDelayMs = 19000;
  FakeEngine::Instance().AddPage(L"http://pages.example/quick", quick);

  ASSERT_EQ(Navigate(L"http://pages.example/slow"), S_OK);
  Pump();
  uint64_t start = win::NowMs();
  std::atomic<bool> done{false};
  // GetHTML blocks this thread until the clock moves, and the clock moves only when told to, so
  // another thread has to do it.
  std::thread mover = AdvanceUntil(done, 100);
  CComBSTR html;
  HRESULT hr = host_->GetHTML(20000, &html);
  done = true;
  mover.join();
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_GE(win::NowMs() - start, 20000u);
  // The lower bound shows that the full time was waited, the upper one that the page's own delay
  // had not ended the call. The mover may make some more steps before it sees `done`, and the 5000
  // ms between the bounds leaves room for 50 of them.
  EXPECT_LT(win::NowMs() - start, 25000u);

  // At least 20000 ms have passed already, so this brings the total to 25000 or more. The next
  // call finds the page ready and needs no mover.
  clock_->Advance(5000);  // now past the page's delay
  CComBSTR late;
  EXPECT_EQ(host_->GetHTML(20000, &late), S_OK);
  EXPECT_STREQ(late, L"<html><body>late</body></html>");

  ASSERT_EQ(Navigate(L"http://pages.example/quick"), S_OK);
  Pump();
  // Left at true, the flag would end the second mover before its first step, and GetHTML would
  // wait on a clock that stands still.
  done = false;
  std::thread mover2 = AdvanceUntil(done, 100);
  CComBSTR soon;
  hr = host_->GetHTML(20000, &soon);
  done = true;
  mover2.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_STREQ(soon, L"<html><body>soon</body></html>");
}

TEST_F(FakeEngineTest, PageEventsArriveOnTheUiThreadWhenTheClockReachesThem) {
  MakeHost();
  FakePage page;
  page.loadMs = 300;
  page.onLoadCommands = {L"{\"cmd\":{\"value\":\"1074\"}}"};
  // Added without a query but visited with "?t=5", so pages are looked up by the address without
  // its query.
  FakeEngine::Instance().AddPage(L"http://pages.example/list", page);
  FakePage missing;
  missing.netError = -105;
  FakeEngine::Instance().AddPage(L"http://gone.invalid/", missing);

  ASSERT_EQ(Navigate(L"http://pages.example/list?t=5"), S_OK);
  Pump();
  EXPECT_TRUE(sink_.events.empty());
  // One millisecond short of the load time of 300: pumping delivers nothing. The single
  // millisecond after it makes both events due.
  clock_->Advance(299);
  Pump();
  EXPECT_TRUE(sink_.events.empty());
  clock_->Advance(1);
  Pump();
  EXPECT_EQ(sink_.Kinds(), (std::vector<std::wstring>{L"navigated", L"complete"}));
  for (const jrtest::Event& e : sink_.events)
    EXPECT_EQ(e.thread, GetCurrentThreadId());
  // The command from the fixture arrives through the registered external method, with "0" as the
  // second argument, and so does not appear among the sink's events.
  ASSERT_EQ(jrtest::ExternalCalls().size(), 1u);
  EXPECT_EQ(jrtest::ExternalCalls()[0].host, host_.p);
  EXPECT_EQ(jrtest::ExternalCalls()[0].a, L"{\"cmd\":{\"value\":\"1074\"}}");
  EXPECT_EQ(jrtest::ExternalCalls()[0].b, L"0");

  // Raised on another thread: delivered only by the UI thread's queue.
  sink_.events.clear();
  // The thread has ended before the next line runs, so the event exists by then and is merely
  // waiting in this thread's queue.
  std::thread([&] { FakeEngine::Instance().Crash(host_); }).join();
  EXPECT_TRUE(sink_.events.empty());
  Pump();
  ASSERT_NE(sink_.Find(L"crashed"), nullptr);
  EXPECT_EQ(sink_.Find(L"crashed")->code, static_cast<long>(kJRCrashStatus));
  EXPECT_EQ(sink_.Find(L"crashed")->thread, GetCurrentThreadId());

  sink_.events.clear();
  FakeEngine::Instance().CertificateError(host_, L"net::ERR_CERT_DATE_INVALID", L"CN=pages", L"CN=issuer");
  Pump();
  ASSERT_NE(sink_.Find(L"certificate"), nullptr);
  // The text is the error and the page's address joined by a space, with the query kept.
  EXPECT_EQ(sink_.Find(L"certificate")->text, L"net::ERR_CERT_DATE_INVALID http://pages.example/list?t=5");

  sink_.events.clear();
  ASSERT_EQ(Navigate(L"http://gone.invalid/"), S_OK);
  Pump();
  // No load time was given, so both events are due without moving the clock. As with the chromium
  // engine, a failed load sends "error" and "complete" but no "navigated".
  EXPECT_EQ(sink_.Kinds(), (std::vector<std::wstring>{L"error", L"complete"}));
  EXPECT_EQ(sink_.Find(L"error")->code, -105);
  CComBSTR html;
  ASSERT_EQ(host_->GetHTML(20000, &html), S_OK);
  EXPECT_NE(std::wstring(html).find(L"<body>-105</body>"), std::wstring::npos);
}

TEST_F(FakeEngineTest, ExternalCallsReachTheUiThreadAndScriptsAnswerFromTheFixture) {
  MakeHost();
  FakePage page;
  // The key is a piece of the script's text, so this entry answers any script that mentions the
  // function. The first value says whether the script fails, the second is what the page then
  // calls the client with.
  page.scripts[L"InterfaceForClient"] = {false, L"answered"};
  page.scripts[L"Broken"] = {true, L""};
  FakeEngine::Instance().AddPage(L"http://pages.example/bridge", page);
  ASSERT_EQ(Navigate(L"http://pages.example/bridge"), S_OK);
  Pump();

  std::thread([&] {
    FakeEngine::Instance().PageCalls(host_, L"external", L"ClientInterfaceForWeb", L"cmd-text", L"0");
    // No method of this name was registered, so the call is dropped: the count after Pump is 1,
    // not 2.
    FakeEngine::Instance().PageCalls(host_, L"external", L"NotRegistered", L"x", L"y");
  }).join();
  EXPECT_TRUE(jrtest::ExternalCalls().empty());
  Pump();
  ASSERT_EQ(jrtest::ExternalCalls().size(), 1u);
  EXPECT_EQ(jrtest::ExternalCalls()[0].a, L"cmd-text");
  EXPECT_EQ(jrtest::ExternalCalls()[0].thread, GetCurrentThreadId());

  EXPECT_EQ(host_->ExecuteScript(L"if(typeof InterfaceForClient == 'function'){InterfaceForClient('cb', '{}');}"),
            S_OK);
  EXPECT_EQ(host_->ExecuteScript(L"Broken()"), E_FAIL);
  Pump();
  // One call from the thread and one from the answering script. The failing script adds none.
  ASSERT_EQ(jrtest::ExternalCalls().size(), 2u);
  EXPECT_EQ(jrtest::ExternalCalls()[1].a, L"answered");
  // A script is recorded even when it fails.
  EXPECT_EQ(FakeEngine::Instance().Scripts(host_).size(), 2u);
}

TEST_F(FakeEngineTest, FramesAreTopDownBitmapsInANamedMappingKeptWhileTheSizeStays) {
  MakeHost();
  FakeEngine::Instance().Paint(host_);
  Pump();
  ASSERT_EQ(sink_.paints, 1);
  HANDLE first = sink_.lastMapping;
  ASSERT_NE(first, nullptr);
  auto* view = static_cast<const uint8_t*>(MapViewOfFile(first, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // Copies the bytes because the header's fields are not all aligned: offset 10, for one, is not a
  // multiple of 4.
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, view + at, 4);
    return v;
  };
  EXPECT_EQ(view[0], 'B');
  EXPECT_EQ(view[1], 'M');
  // The fields of a bitmap file, by offset: the pixels start at 54, which is a file header of 14
  // bytes plus an info header of 40. Width and height follow at 18 and 22, and 32 bits per pixel
  // at 28.
  EXPECT_EQ(i32(10), 54);
  EXPECT_EQ(i32(14), 40);
  EXPECT_EQ(i32(18), 800);
  EXPECT_EQ(i32(22), -600);  // negative: rows top-down
  EXPECT_EQ(view[28], 32);
  // The fake colours a frame by its number, so the first one has 1 in the low byte and the next
  // one 2.
  EXPECT_EQ(i32(54), static_cast<int32_t>(0xFF000001u));

  FakeEngine::Instance().Paint(host_);
  Pump();
  EXPECT_EQ(sink_.lastMapping, first);
  // The view mapped before the second paint shows the new frame, so a client may keep its mapping
  // open. The offset, 54 + 479200 * 4 = 1916854, is the first pixel of the last row, which shows
  // that the paint reached the end of the picture.
  EXPECT_EQ(i32(54 + (800 * 599) * 4), static_cast<int32_t>(0xFF000002u));
  UnmapViewOfFile(view);

  // Another size needs another amount of memory, so the next paint must come with a new mapping.
  host_->SetRect(0, 0, 400, 300);
  FakeEngine::Instance().Paint(host_);
  Pump();
  EXPECT_NE(sink_.lastMapping, first);
}

TEST_F(FakeEngineTest, ACrashEndsTheGroupsProcessAndTheNextPageStartsAnother) {
  MakeHost(0x411591, 3);
  EXPECT_EQ(FakeEngine::Instance().ProcessesStarted(3), 1);
  CComPtr<IWebPageHost> second;
  FakeEngine::Instance().ClassObject()->CreateWebPageHost(&second);
  // Same group, so this page joins the running process and the count stays at 1.
  second->Create(nullptr, 0, 0, 10, 10, L"", 3);
  EXPECT_EQ(FakeEngine::Instance().ProcessesStarted(3), 1);
  FakeEngine::Instance().Crash(host_);
  Pump();
  CComPtr<IWebPageHost> third;
  FakeEngine::Instance().ClassObject()->CreateWebPageHost(&third);
  // The first two hosts are still held here. The crash alone, and not their release, makes the
  // group start its second process.
  third->Create(nullptr, 0, 0, 10, 10, L"", 3);
  EXPECT_EQ(FakeEngine::Instance().ProcessesStarted(3), 2);
}

TEST_F(FakeEngineTest, SwitchesMayBeAppendedFromAnyThread) {
  // No page is created yet, because switches belong to the time before Create.
  MakeHost(0x411591, 0, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i)
        host_->AppendSwitch(win::FormatW(L"--cache_path=/c/%d/%d/", t, i).c_str());
    });
  }
  for (std::thread& t : threads)
    t.join();
  std::vector<std::wstring> calls = FakeEngine::Instance().Calls();
  // The prefix leaves out the frame rate switch that MakeHost appends. Four threads with 200
  // switches each must give 800: one lost to a race would lower the count.
  size_t appended = std::count_if(calls.begin(), calls.end(),
                                  [](const std::wstring& c) { return c.rfind(L"AppendSwitch(--cache_path=", 0) == 0; });
  EXPECT_EQ(appended, 800u);
  EXPECT_EQ(host_->Create(nullptr, 0, 0, 10, 10, L"", 0), S_OK);
}

// A DWebBrowserEvents2 sink that cancels what it is asked.
class CancellingSink : public DWebBrowserEvents2 {
 public:
  // The comma expression clears the out pointer before it returns the error, as COM asks for an
  // interface that is not supported.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_DWebBrowserEvents2)
      return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<DWebBrowserEvents2*>(this);
    return S_OK;
  }
  // The object lives on the test's stack, so the counts are constant and Release does not delete
  // it. It must therefore be unadvised before it goes out of scope.
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Automation passes arguments in reverse, so rgvarg[0] is the last one declared. For
  // BeforeNavigate2 that is the cancel flag. For NewWindow3 it is the address, and the cancel
  // flag, second of five, is at index 3.
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    seen.push_back(id);
    if (id == DISPID_BEFORENAVIGATE2 && cancelNavigation)
      *params->rgvarg[0].pboolVal = VARIANT_TRUE;
    if (id == DISPID_NEWWINDOW3) {
      newWindowUrl = params->rgvarg[0].bstrVal;
      if (cancelWindows)
        *params->rgvarg[3].pboolVal = VARIANT_TRUE;
    }
    return S_OK;
  }
  std::vector<DISPID> seen;
  bool cancelNavigation = false;
  bool cancelWindows = true;
  std::wstring newWindowUrl;
};

TEST_F(FakeEngineTest, TheBrowsersSinksMayVetoANavigationAndKeepOpenedWindowsFromTheSystemBrowser) {
  MakeHost();
  CancellingSink events;
  CComQIPtr<IConnectionPointContainer> container(browser_);
  ASSERT_TRUE(container);
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_DWebBrowserEvents2, &point), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&events, &cookie), S_OK);

  events.cancelNavigation = true;
  // A veto is not an error for the caller: Navigate2 returns S_OK, and only the missing entry in
  // the recorded calls shows that nothing was started.
  EXPECT_EQ(Navigate(L"http://pages.example/vetoed"), S_OK);
  events.cancelNavigation = false;
  EXPECT_EQ(Navigate(L"http://pages.example/allowed"), S_OK);
  std::vector<std::wstring> calls = FakeEngine::Instance().Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), L"Navigate2(http://pages.example/vetoed)"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), L"Navigate2(http://pages.example/allowed)"), 1);
  Pump();

  // Not cancelled, the address goes to the system's browser (the opener of the desktop, here a script).
  std::string dir = vocora::testing::MakeTempDir("opener");
  std::string opener = dir + "/opener.sh";
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> " << dir << "/opened.txt\n";
  chmod(opener.c_str(), 0700);
  setenv("VOCORA_OPENER", opener.c_str(), 1);
  // `cancelWindows` starts as true, so the sink sees this address but the opener must not get it.
  FakeEngine::Instance().OpenWindow(host_, L"https://pay.example/order?id=1");
  Pump();
  EXPECT_EQ(events.newWindowUrl, L"https://pay.example/order?id=1");
  events.cancelWindows = false;
  FakeEngine::Instance().OpenWindow(host_, L"https://pay.example/order?id=2");
  Pump();
  std::string opened;
  // The opener is a separate process that the manual clock does not govern, so this waits in real
  // time, 500 times 10 ms or about 5 s at most.
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    opened = vocora::testing::peers::ReadFile(dir + "/opened.txt");
  }
  // Comparing the whole file shows that the first address, which was cancelled, did not reach the
  // opener.
  EXPECT_EQ(opened, "https://pay.example/order?id=2\n");
  unsetenv("VOCORA_OPENER");
  // `events` is destroyed when this function ends, while the browser is released only later in
  // TearDown, so the connection has to be cut here.
  point->Unadvise(cookie);
}

}  // namespace
