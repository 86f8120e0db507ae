// The chromium engine against pages that nginx serves on 127.0.0.1 (label "browser").
#include <gtest/gtest.h>
#include <jrclient/JRClient.h>
#include <jrclient/WebBrowser.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/file.h>
#include <win/process.h>
#include <win/sync.h>

#include <CantixCommon/FilePath.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "TestSink.h"
#include "chromium/ChromiumPageHost.h"
#include "testing/TestHome.h"
#include "testing/peers/NginxPeer.h"

namespace {

using vocora::testing::peers::NginxPeer;

// Pumps this thread's queue until `done` holds or `ms` of real time passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
  // The limit runs on the real steady clock and is fixed once, so dispatching many messages does
  // not stretch the wait. The loop tests the condition before the time, so a condition that
  // already holds gives true even with `ms` at 0.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    // With no handles to wait for, this sleeps until the queue has input or 10 ms have gone. The
    // short limit matters because some conditions change without a message to this thread, such as
    // a file that a script writes.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    jrtest::Pump();
  }
  return true;
}

// One page of the chromium engine, made the way the client makes it.
struct Page {
  // Everything the host must know before it exists is set ahead of Create, and `beforeCreate` runs
  // last of all, just before it. The checks here are EXPECT because a constructor cannot leave
  // through the `return` inside ASSERT, so each test has to assert `created` before it uses the
  // page.
  explicit Page(UINT group,
                std::vector<std::wstring> switches = {},
                const wchar_t* plugin = nullptr,
                int w = 800,
                int h = 600,
                const std::function<void(IWebPageHost*)>& beforeCreate = {}) {
    // FakeEngineTest.cpp sets this variable to "fake" to get the fake engine from the same entry
    // point. It is cleared here because the casts to ChromiumPageHost are unchecked and need the
    // real host.
    unsetenv("VOCORA_JRCLIENT");
    CComPtr<IJRClassObject> object;
    EXPECT_EQ(GetClassObject(CLSID_JRClient, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(object->CreateWebPageHost(&host), S_OK);
    object->Initialize();
    if (plugin)
      host->SetPluginLibrary(plugin);
    host->SetCreationFlags(0x411591);
    host->SetEventSink(&sink);
    host->RegisterExternalMethod(L"external", L"ClientInterfaceForWeb", &jrtest::RecordExternal);
    host->RegisterExternalMethod(L"external", L"CloseFrame", &jrtest::RecordExternal);
    host->AppendSwitch(L"--off-screen-frame-rate=30");
    for (const std::wstring& s : switches)
      host->AppendSwitch(s.c_str());
    if (beforeCreate)
      beforeCreate(host);
    created = host->Create(nullptr, 0, 0, w, h, L"", group);
    host->GetBrowser(&browser);
  }
  // The browser is quit and released before its host. The last Pump dispatches what is still
  // queued while `sink` exists, since the members are destroyed only after this body.
  ~Page() {
    if (browser)
      browser->Quit();
    browser.Release();
    host.Release();
    jrtest::Pump();
  }
  // S_OK tells only that the navigation was accepted. How it ended arrives later as events at the
  // sink, even for a name that does not resolve, so callers follow this with a wait.
  HRESULT Navigate(const std::string& url) {
    CComVariant address(win::Utf8ToWide(url).c_str());
    return browser->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
  }
  // An event recorded earlier satisfies this at once. To wait for a second event of the same kind,
  // clear `sink.events` first or count the events, as the history test does.
  bool WaitFor(const wchar_t* kind, int ms = 20000) {
    return PumpUntil([&] { return sink.Find(kind) != nullptr; }, ms);
  }
  // Waits up to 20 s for the page's text. A failed call and a null result both come back as an
  // empty string.
  std::wstring Html() {
    CComBSTR html;
    return host->GetHTML(20000, &html) == S_OK && html ? std::wstring(html) : L"";
  }
  // The interface has no process id, so this goes down to the concrete class. The result is a real
  // system pid: the tests look it up under /proc and send it a signal.
  DWORD pid() const { return static_cast<jrclient::ChromiumPageHost*>(host.p)->process_id(); }

  // Declared first and so destroyed last, because the host was given this object's address as its
  // event sink.
  jrtest::TestSink sink;
  CComPtr<IWebPageHost> host;
  CComPtr<IWebBrowser2> browser;
  HRESULT created = E_FAIL;
};

// Looks only at the first argument, in the calls of every page and method recorded since SetUp
// cleared the list. Give each script call its own text, or an older call will end the wait.
bool WaitExternal(const std::wstring& a, int ms = 20000) {
  return PumpUntil(
      [&] {
        for (const jrtest::ExternalCall& c : jrtest::ExternalCalls()) {
          if (c.a == a)
            return true;
        }
        return false;
      },
      ms);
}

// One nginx serves the whole suite, while each test makes its own pages and so its own browser
// objects.
class ChromiumEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new NginxPeer;
    // This page exercises both directions: it calls the client when it loads, and
    // InterfaceForClient sends back what the client passed in. InterfaceForClient('cb', 'x')
    // therefore arrives as "answer:cb:x".
    nginx_->AddFile(
        "bridge.html",
        "<html><head><script>"
        "function InterfaceForClient(name, arg){ window.external.ClientInterfaceForWeb('answer:'+name+':'+arg, 0); }"
        "window.onload=function(){ window.external.ClientInterfaceForWeb('{\"cmd\":\"hello\"}', 0); };"
        "</script></head><body>bridge</body></html>");
    // The script reports document.cookie as the page sees it while being parsed, so a cookie has
    // to be in the engine before the navigation to show up here.
    nginx_->AddFile("cookie.html",
                    "<html><body><script>window.external.ClientInterfaceForWeb('cookie:'+document.cookie, 0);"
                    "</script></body></html>");
    // Two bands of 50 px with no margin fill a page 100 px high exactly: red in rows 0 to 49, blue
    // in rows 50 to 99. The frame test depends on these sizes.
    nginx_->AddFile("halves.html",
                    "<html><body style='margin:0'><div style='height:50px;background:#ff0000'></div>"
                    "<div style='height:50px;background:#0000ff'></div></body></html>");
    nginx_->AddFile("plain.html", "<html><body>plain</body></html>");
    ASSERT_TRUE(nginx_->Start());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  // The list of recorded calls is shared by all tests, and some of them read it by index, so each
  // has to start with it empty.
  void SetUp() override { jrtest::ExternalCalls().clear(); }

  static NginxPeer* nginx_;
};
NginxPeer* ChromiumEngineTest::nginx_ = nullptr;

TEST_F(ChromiumEngineTest, ThePageAndTheClientCallEachOtherOnTheUiThread) {
  Page page(1);
  ASSERT_EQ(page.created, S_OK);
  ASSERT_EQ(page.Navigate(nginx_->Url("/bridge.html")), S_OK);
  ASSERT_TRUE(WaitExternal(L"{\"cmd\":\"hello\"}"));
  EXPECT_EQ(jrtest::ExternalCalls()[0].host, page.host.p);
  // The script passes the number 0, and the client's callback receives it as text.
  EXPECT_EQ(jrtest::ExternalCalls()[0].b, L"0");
  EXPECT_EQ(jrtest::ExternalCalls()[0].thread, GetCurrentThreadId());
  ASSERT_TRUE(page.WaitFor(L"complete"));
  EXPECT_EQ(page.sink.Find(L"complete")->text, win::Utf8ToWide(nginx_->Url("/bridge.html")));

  // The round trip: the script calls the page's function, that calls window.external, and the
  // registered callback records the answer. S_OK is for the script having run, so the answer is
  // waited for separately.
  EXPECT_EQ(page.host->ExecuteScript(L"if(typeof InterfaceForClient == 'function'){InterfaceForClient('cb', 'x');}"),
            S_OK);
  EXPECT_TRUE(WaitExternal(L"answer:cb:x"));
  EXPECT_EQ(page.host->ExecuteScript(L"throw new Error('no')"), E_FAIL);
  // A script dialog does not hold the page (nor the client waiting for the script).
  EXPECT_EQ(page.host->ExecuteScript(L"alert('a'); window.external.ClientInterfaceForWeb('after:' + confirm('q'), 0)"),
            S_OK);
  // confirm() returned false, as if the question had been declined, and the script went on to join
  // that to its text.
  EXPECT_TRUE(WaitExternal(L"after:false"));

  // CloseFrame is the second name registered by Page. Only its first argument, 'f', is matched by
  // the wait.
  EXPECT_EQ(page.host->ExecuteScript(L"window.external.CloseFrame('f', 'p')"), S_OK);
  EXPECT_TRUE(WaitExternal(L"f"));
  EXPECT_EQ(page.host->ExecuteScript(L"window.close()"), S_OK);
  EXPECT_TRUE(page.WaitFor(L"close"));
  for (const jrtest::Event& e : page.sink.events)
    EXPECT_EQ(e.thread, GetCurrentThreadId());

  // The page's window.close() is only reported as an event. The browser object still answers
  // afterwards and still has the address.
  CComBSTR location;
  ASSERT_EQ(page.browser->get_LocationURL(&location), S_OK);
  EXPECT_EQ(std::wstring(location), win::Utf8ToWide(nginx_->Url("/bridge.html")));

  // A window the page opens is not opened: its address goes to the desktop's opener, here a script, when the
  // page had a click; one opened without a click is dropped, also when the page calls the engine's binding or
  // fakes the click itself.
  std::string dir = vocora::testing::MakeTempDir("opener");
  // The script appends one line for each address, so opened.txt ends up as a list of everything
  // that reached the opener.
  vocora::testing::peers::WriteFile(dir + "/opener.sh", "#!/bin/sh\necho \"$1\" >> " + dir + "/opened.txt\n");
  chmod((dir + "/opener.sh").c_str(), 0700);
  setenv("VOCORA_OPENER", (dir + "/opener.sh").c_str(), 1);
  EXPECT_EQ(page.host->ExecuteScript(L"window.open('https://pay.example/no-click', '_blank')"), S_OK);
  EXPECT_EQ(page.host->ExecuteScript(
                L"Object.defineProperty(navigator, 'userActivation', {get: function(){ return {isActive: true}; }});"
                L"window.open('https://pay.example/faked-click', '_blank');"
                L"if (window.__jrCall) window.__jrCall(JSON.stringify({k:'open', u:'https://pay.example/own', g:true}));"),
            S_OK);
  // The button covers x 0 to 200 and y 0 to 100 from the top left corner, so the click at (50, 50)
  // below lands on it. Keep the two in step when changing either.
  EXPECT_EQ(page.host->ExecuteScript(L"document.body.innerHTML = \"<button style='position:absolute;left:0;top:0;"
                                     L"width:200px;height:100px' onclick=\\\"window.open('https://pay.example/order?id=7',"
                                     L" '_blank')\\\">pay</button>\""),
            S_OK);
  // The click is made through the engine's host and not by script, which is what makes it count as
  // the user's.
  EXPECT_TRUE(static_cast<jrclient::ChromiumPageHost*>(page.host.p)->Click(50, 50));
  std::string opened;
  PumpUntil([&] { return !(opened = vocora::testing::peers::ReadFile(dir + "/opened.txt")).empty(); });
  // The whole file is compared, so any of the three earlier addresses (no-click, faked-click, own)
  // that had been written by now would show as an extra line.
  EXPECT_EQ(opened, "https://pay.example/order?id=7\n");
  unsetenv("VOCORA_OPENER");
}

TEST_F(ChromiumEngineTest, HistoryMovesBackAndForwardAndReloads) {
  Page page(10);
  ASSERT_EQ(page.created, S_OK);
  std::wstring plain = win::Utf8ToWide(nginx_->Url("/plain.html"));
  std::wstring bridge = win::Utf8ToWide(nginx_->Url("/bridge.html"));
  // Counts the finished loads of one address. The same pages finish several times here, so WaitFor
  // would be content with an old event. The counts run: plain 1, bridge 1, back to plain 2,
  // forward to bridge 2, reload of bridge 3.
  auto completes = [&](const std::wstring& url) {
    return std::count_if(page.sink.events.begin(), page.sink.events.end(),
                         [&](const jrtest::Event& e) { return e.kind == L"complete" && e.text == url; });
  };
  ASSERT_EQ(page.Navigate(nginx_->Url("/plain.html")), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return completes(plain) == 1; }));
  ASSERT_EQ(page.Navigate(nginx_->Url("/bridge.html")), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return completes(bridge) == 1; }));
  EXPECT_EQ(page.browser->GoForward(), E_FAIL);  // nothing ahead
  ASSERT_EQ(page.browser->GoBack(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return completes(plain) == 2; }));
  ASSERT_EQ(page.browser->GoForward(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return completes(bridge) == 2; }));
  CComVariant completely(REFRESH_COMPLETELY);
  ASSERT_EQ(page.browser->Refresh2(&completely), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return completes(bridge) == 3; }));
  EXPECT_EQ(page.browser->Stop(), S_OK);
}

TEST_F(ChromiumEngineTest, ACookieSetBeforeCreateIsSeenByDocumentCookie) {
  // The client sets its cookies before the page exists: they wait for its process.
  std::wstring url = win::Utf8ToWide(nginx_->Url("/"));
  // The hook gets the host after it was set up and before Create, which is the moment this test is
  // about.
  Page page(2, {}, nullptr, 800, 600, [&](IWebPageHost* host) {
    // The data argument holds the value and then the attributes, so only "42" is the cookie's
    // value.
    EXPECT_EQ(host->SetCookie(url.c_str(), L"uin", L"42; path=/", nullptr, 0, 0, 0), S_OK);
    EXPECT_EQ(host->SetCookie(url.c_str(), L"skey", L"hidden; HttpOnly", nullptr, 0, 0, 0), S_OK);
  });
  ASSERT_EQ(page.created, S_OK);
  ASSERT_EQ(page.Navigate(nginx_->Url("/cookie.html")), S_OK);
  // The whole text is matched, so this also shows that the HttpOnly cookie is kept from the page's
  // script.
  EXPECT_TRUE(WaitExternal(L"cookie:uin=42"));
  CComBSTR seen;
  // With the flag at 0 the client gets the same view as the script. With 1, below, the HttpOnly
  // cookie is included, and that check searches the text so as not to depend on the cookies'
  // order.
  EXPECT_EQ(page.host->GetCookie(url.c_str(), 0, &seen), S_OK);
  EXPECT_STREQ(seen, L"uin=42");
  CComBSTR all;
  EXPECT_EQ(page.host->GetCookie(url.c_str(), 1, &all), S_OK);
  EXPECT_NE(std::wstring(all).find(L"skey=hidden"), std::wstring::npos);
}

// The folder chromium keeps its profile in (its --user-data-dir), read from the engine process's command line.
std::string ProfileOf(DWORD pid) {
  // The arguments in /proc/<pid>/cmdline are separated by zero bytes, which the string keeps and
  // find() passes over.
  std::string cmdline = vocora::testing::peers::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string key = std::string("--user-data-dir=");
  size_t at = cmdline.find(key);
  // Building the result from c_str() makes it stop at the zero byte that ends this argument. From
  // "--user-data-dir=/a/b", a zero byte and "--next" it gives "/a/b". Without the switch the
  // result is empty.
  return at == std::string::npos ? std::string() : std::string(cmdline.c_str() + at + key.size());
}

TEST_F(ChromiumEngineTest, TheProfileIsAPrivateFolderAndASquattedCacheFolderIsRefused) {
  struct Case {
    const char* what;
    std::string cacheFolder;  // "" gives no --cache_path
    bool squat;               // made first, open to everybody, with a cookie file anyone may write
  };
  const std::string home = vocora::testing::TestHome();
  const Case cases[] = {
      {"no cache folder", "", false},
      {"a cache folder of ours", home + "/.local/share/cache-ok/11", false},
      {"a cache folder made first by somebody else", home + "/squatted", true},
  };
  // The profile is read from a process's command line, so each case takes a group of its own: 11,
  // 12 and 13.
  UINT group = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.squat) {
      ASSERT_EQ(mkdir(c.cacheFolder.c_str(), 0777), 0);
      // mkdir's mode is cut down by the umask, so a second call is needed to really open the
      // folder to everybody.
      ASSERT_EQ(chmod(c.cacheFolder.c_str(), 0777), 0);
    }
    std::vector<std::wstring> switches;
    // The switch ends in a slash, while the profile checked further down must equal the folder
    // without it.
    if (!c.cacheFolder.empty())
      switches.push_back(L"--cache_path=" + win::Utf8ToWide(c.cacheFolder) + L"/");
    Page page(group++, switches);
    ASSERT_EQ(page.created, S_OK);
    ASSERT_EQ(page.Navigate(nginx_->Url("/plain.html")), S_OK);
    EXPECT_TRUE(page.WaitFor(L"complete")) << "the page still works";
    const std::string profile = ProfileOf(page.pid());
    ASSERT_FALSE(profile.empty());
    struct stat st;
    // lstat does not follow a symbolic link, so a link put in the profile's place would fail the
    // S_ISDIR check even if it led to a proper folder.
    ASSERT_EQ(lstat(profile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    // The mask 077 keeps the bits of the group and of others. Mode 0700 gives 0 and passes, 0755
    // gives 055 and fails.
    EXPECT_EQ(st.st_mode & 077, 0u) << "nobody else may enter " << profile;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_NE(profile.rfind("/tmp/jrclient-", 0), 0u) << "no guessable name in /tmp";
    // Without a cache folder, or with one that was refused, the profile lies under the user's
    // runtime folder. Only the folder that was accepted is used as it was named.
    if (c.cacheFolder.empty() || c.squat) {
      EXPECT_EQ(profile.rfind(std::string(getenv("XDG_RUNTIME_DIR")) + "/jrclient-", 0), 0u) << profile;
    } else {
      EXPECT_EQ(profile, c.cacheFolder);
    }
    if (c.squat) {
      EXPECT_TRUE(std::filesystem::is_empty(c.cacheFolder)) << "nothing of the session went into it";
    }
  }
}

TEST_F(ChromiumEngineTest, AnUnresolvableNameGivesErrorMinus105AndAPageWhoseBodyHoldsIt) {
  Page page(3);
  ASSERT_EQ(page.created, S_OK);
  ASSERT_EQ(page.Navigate("http://nothing-here.invalid/"), S_OK);
  // A failed load ends with "complete" too, after its "error", so once this wait is over the error
  // can be looked up without another.
  ASSERT_TRUE(page.WaitFor(L"complete"));
  ASSERT_NE(page.sink.Find(L"error"), nullptr);
  EXPECT_EQ(page.sink.Find(L"error")->code, -105);
  EXPECT_EQ(page.sink.Find(L"error")->text, L"http://nothing-here.invalid/");
  std::wstring html = page.Html();
  // The search for the code starts at the body tag, so a -105 in the head alone would not pass.
  size_t body = html.find(L"<body>");
  ASSERT_NE(body, std::wstring::npos) << html;
  EXPECT_NE(html.find(L"-105", body), std::wstring::npos) << html;
  EXPECT_EQ(page.sink.Find(L"navigated"), nullptr);
}

TEST_F(ChromiumEngineTest, ADeadProxyGivesANavigationError) {
  // A port that was just free: nothing listens there.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system choose a free one at bind. getsockname then tells
  // which it was, and closing the socket leaves that port without a listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(s);
  Page page(4, {win::FormatW(L"--proxy-server=\"127.0.0.1:%d\"", port)});
  ASSERT_EQ(page.created, S_OK);
  // A name that is not the loopback's: chromium never sends those through a proxy.
  ASSERT_EQ(page.Navigate("http://service.vocora.test/index.html"), S_OK);
  ASSERT_TRUE(page.WaitFor(L"error"));
  // The name itself does not resolve either, but an engine using an HTTP proxy leaves that to the
  // proxy. The failure is therefore that of reaching the proxy, not the -105 of the test above.
  EXPECT_EQ(page.sink.Find(L"error")->code, -130);  // ERR_PROXY_CONNECTION_FAILED
}

TEST_F(ChromiumEngineTest, ACrashIsReportedAndTheGroupsNextPageRunsInANewProcess) {
  DWORD first;
  {
    Page page(5);
    ASSERT_EQ(page.created, S_OK);
    first = page.pid();
    ASSERT_EQ(page.Navigate(nginx_->Url("/plain.html")), S_OK);
    ASSERT_TRUE(page.WaitFor(L"complete"));
    // Chromium's built-in address for crashing the page's renderer on purpose.
    ASSERT_EQ(page.Navigate("chrome://crash"), S_OK);
    ASSERT_TRUE(page.WaitFor(L"crashed"));
    EXPECT_EQ(page.sink.Find(L"crashed")->code, static_cast<long>(kJRCrashStatus));
    CComBSTR html;
    // A crashed page has no text to give, and the call reports that as a failure.
    EXPECT_EQ(page.host->GetHTML(1000, &html), E_FAIL);

    // Made while the crashed page of the same group is still held, so a new process must not
    // depend on the old page being released first.
    Page next(5);
    ASSERT_EQ(next.created, S_OK);
    EXPECT_NE(next.pid(), first);
    ASSERT_EQ(next.Navigate(nginx_->Url("/plain.html")), S_OK);
    EXPECT_TRUE(next.WaitFor(L"complete"));
  }
  // The whole process going away is a crash of its pages too.
  Page page(6);
  ASSERT_EQ(page.created, S_OK);
  DWORD pid = page.pid();
  // Here the engine process is killed from outside, with a signal it cannot catch, so the report
  // cannot come from the engine itself.
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(page.WaitFor(L"crashed"));
  Page again(6);
  ASSERT_EQ(again.created, S_OK);
  EXPECT_NE(again.pid(), pid);
}

TEST_F(ChromiumEngineTest, AFrameInTheMappingShowsThePageUpright) {
  Page page(7, {}, nullptr, 200, 100);
  ASSERT_EQ(page.created, S_OK);
  ASSERT_EQ(page.Navigate(nginx_->Url("/halves.html")), S_OK);
  ASSERT_TRUE(page.WaitFor(L"complete"));
  // Frames keep coming while the page settles: wait for one that shows both halves.
  auto pixel = [&](const uint8_t* view, int x, int y) {
    // The pixels begin after 54 bytes of headers, at 4 bytes each and 200 to a row. For (100, 10)
    // that is 54 + (2000 + 100) * 4 = 8454. This offset is not a multiple of 4, hence the memcpy.
    uint32_t v;
    std::memcpy(&v, view + 54 + (static_cast<size_t>(y) * 200 + static_cast<size_t>(x)) * 4, 4);
    return v;
  };
  bool upright = false;
  PumpUntil(
      [&] {
        // There is no mapping before the first frame, and the wait simply tries again.
        if (!page.sink.lastMapping)
          return false;
        auto* view = static_cast<const uint8_t*>(MapViewOfFile(page.sink.lastMapping, FILE_MAP_READ, 0, 0, 0));
        if (!view)
          return false;
        int32_t width, height;
        std::memcpy(&width, view + 18, 4);
        std::memcpy(&height, view + 22, 4);
        // The size is compared first, so the pixels are read only from a frame whose rows are 200
        // wide. The negative height means the top row comes first: row 10 must then be opaque red
        // and row 90 opaque blue, which a frame stored upside down would swap.
        upright = width == 200 && height == -100 && pixel(view, 100, 10) == 0xFFFF0000u &&
                  pixel(view, 100, 90) == 0xFF0000FFu;
        // The view is given back on every try, since this may run many times before the right
        // frame comes.
        UnmapViewOfFile(view);
        return upright;
      },
      20000);
  EXPECT_TRUE(upright) << "paints: " << page.sink.paints;
}

TEST_F(ChromiumEngineTest, TheRedirectServesAnAllowedFileAndRefusesOneOutsideTheFolders) {
  std::string appData = win::ToNativePath(std::wstring(melodex::GetAppDataFolder().GetString()));
  ASSERT_FALSE(appData.empty());
  std::filesystem::create_directories(appData + "/pages");
  vocora::testing::peers::WriteFile(appData + "/pages/local page.html", "<html><body>served from disk</body></html>");
  std::string secret = vocora::testing::TestHome() + "/secret.html";
  vocora::testing::peers::WriteFile(secret, "<html><body>secret</body></html>");

  Page page(8, {}, L"jrclient_test_redirect.so");
  ASSERT_EQ(page.created, S_OK);
  std::string prefix = "http://localfile.vocora/key?localfile=";
  // The file's name has a space and the address has a plus sign, so the redirect must decode the
  // query before it opens the file.
  std::string allowed = appData + "/pages/local+page.html";
  ASSERT_EQ(page.Navigate(prefix + allowed), S_OK);
  ASSERT_TRUE(page.WaitFor(L"complete"));
  EXPECT_NE(page.Html().find(L"served from disk"), std::wstring::npos);

  // The path climbs out of the application-data folder.
  page.sink.events.clear();
  // There are more ".." steps than the path is expected to be deep. Going up from the root stays
  // at the root, so the surplus does no harm and the absolute path of the secret file follows from
  // there.
  std::string climbing = appData + "/pages/../../../../../../../../../.." + secret;
  ASSERT_EQ(page.Navigate(prefix + climbing), S_OK);
  ASSERT_TRUE(page.WaitFor(L"complete"));
  std::wstring html = page.Html();
  // The requested path itself contains "secret", so this fails not only if the file is served but
  // also if the refusal page repeats the path.
  EXPECT_EQ(html.find(L"secret"), std::wstring::npos) << html;
  EXPECT_NE(html.find(L"Forbidden"), std::wstring::npos) << html;
}

// The client's own plug-in, loaded as the client names it: a local page of the product's data folder is served,
// a file outside it is not.
TEST_F(ChromiumEngineTest, TheClientsRedirectPluginServesOnlyItsFolders) {
  std::string appData = win::ToNativePath(std::wstring(melodex::GetAppDataFolder().GetString()));
  std::filesystem::create_directories(appData + "/pages");
  vocora::testing::peers::WriteFile(appData + "/pages/own page.html", "<html><body>the client's page</body></html>");
  std::string secret = vocora::testing::TestHome() + "/outside.html";
  vocora::testing::peers::WriteFile(secret, "<html><body>outside file</body></html>");

  Page page(11, {}, L"JRRedirectUrl.dll");
  ASSERT_EQ(page.created, S_OK);
  const std::string prefix = "http://localfile.vocora/key?localfile=";
  ASSERT_EQ(page.Navigate(prefix + appData + "/pages/own+page.html"), S_OK);
  ASSERT_TRUE(page.WaitFor(L"complete"));
  EXPECT_NE(page.Html().find(L"the client's page"), std::wstring::npos);

  // Without this, the "complete" of the first page would end the next wait at once.
  page.sink.events.clear();
  // This address names the outside file directly, where the test above climbs to it with "..".
  ASSERT_EQ(page.Navigate(prefix + secret), S_OK);
  page.WaitFor(L"complete");
  EXPECT_EQ(page.Html().find(L"outside file"), std::wstring::npos);
}

TEST_F(ChromiumEngineTest, NoEngineProcessListensOnATcpPort) {
  Page page(9);
  ASSERT_EQ(page.created, S_OK);
  ASSERT_EQ(page.Navigate(nginx_->Url("/plain.html")), S_OK);
  ASSERT_TRUE(page.WaitFor(L"complete"));
  // The engine's processes: the browser and everything below it.
  std::set<DWORD> engine = {page.pid()};
  // The list need not show parents before their children, so it is gone through until a pass adds
  // nothing. A grandchild listed ahead of its parent is missed by one pass and picked up by the
  // next.
  for (bool grew = true; grew;) {
    grew = false;
    for (const win::ProcessInfo& p : win::ListProcesses()) {
      if (engine.count(p.ppid) && engine.insert(p.pid).second)
        grew = true;
    }
  }
  EXPECT_GE(engine.size(), 2u);  // the browser and at least its renderer
  // The options ask for listening TCP sockets with numeric ports and the owning processes, without
  // a header line. Error output is joined in so that a failure's message ends up in the listing.
  FILE* ss = popen("ss -H -ltnp 2>&1", "r");
  ASSERT_NE(ss, nullptr);
  std::string listing;
  char line[4096];
  while (fgets(line, sizeof(line), ss))
    listing += line;
  // An empty listing would satisfy the checks below, so a failed run of ss has to end the test
  // here.
  ASSERT_EQ(pclose(ss), 0) << listing;
  for (DWORD pid : engine)
    EXPECT_EQ(listing.find("pid=" + std::to_string(pid) + ","), std::string::npos) << listing;
}

}  // namespace
