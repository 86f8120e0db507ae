#pragma once
// The engine in process, for unit tests: the same class object and page hosts as the chromium engine, with
// pages taken from fixtures. It records every call in order, keeps cookies, answers the HTML from the fixture
// (after the fixture's delay on the platform's clock, so a manual clock drives the time-out), and raises page
// events on request. Every event reaches the sink through the UI thread's queue (win/window.h): a test pumps
// messages on the thread that called Create() and moves its manual clock to see delayed ones.
//
// One instance per process (Instance()); Reset() between tests. Fixture and inspection members may be called
// from any thread; raising events from any thread too.
#include <jrclient/JRClient.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jrclient {

class FakePageHost;

// What a script naming a function of the page gets.
struct FakeScript {
  bool fail = false;     // ExecuteScript answers E_FAIL
  std::wstring command;  // non-empty: the page answers with window.external.ClientInterfaceForWeb(command, "0")
};

struct FakePage {
  long netError = 0;  // non-zero: the navigation fails with this number and the error page's body holds it
  std::wstring html = L"<html><head></head><body></body></html>";
  bool certificateError = false;               // the certificate error event comes before the navigation error
  unsigned loadMs = 0;                         // clock time from Navigate2 to the page's events
  unsigned htmlDelayMs = 0;                    // clock time after the load before the page has HTML to give
  std::map<std::wstring, FakeScript> scripts;  // function name found in a script -> reply
  std::vector<std::wstring> onLoadCommands;    // sent through ClientInterfaceForWeb after the load
};

class FakeEngine {
 public:
  static FakeEngine& Instance();

  // Forgets fixtures, calls, cookies and groups (page hosts still held keep working).
  void Reset();
  // A fixture for an address; an address with a query is also found by its part before "?". Unknown addresses
  // load an empty page.
  void AddPage(const std::wstring& url, FakePage page);

  // The class object (no reference added for the caller).
  IJRClassObject* ClassObject();

  // Every call on the class object and the page hosts, in order: "Initialize()", "SetCreationFlags(0x411591)",
  // "Create(0, 0, 800, 600, , 3)", "Navigate2(http://...)", ...
  std::vector<std::wstring> Calls() const;
  // The page hosts made so far, oldest first (no references added).
  std::vector<IWebPageHost*> Hosts() const;
  // Cookies for the address as GetCookie gives them ("a=1; b=2").
  std::wstring Cookies(const std::wstring& url) const;
  // Scripts run on a page host, in order.
  std::vector<std::wstring> Scripts(IWebPageHost* host) const;
  // The processes started for a group: a crash ends the group's process, the next page starts another.
  int ProcessesStarted(UINT groupId) const;

  // Events, raised as the engine would.
  void Crash(IWebPageHost* host, UINT status = kJRCrashStatus);
  void CloseWindow(IWebPageHost* host);
  void CertificateError(IWebPageHost* host,
                        const std::wstring& error,
                        const std::wstring& subject,
                        const std::wstring& issuer);
  // The page calls window.<object>.<method>(a, b), e.g. ("external", "ClientInterfaceForWeb", cmd, "0"), from
  // its frame at `frameUrl` (an iframe's address; "" for the page itself).
  void PageCalls(IWebPageHost* host,
                 const std::wstring& object,
                 const std::wstring& method,
                 const std::wstring& a,
                 const std::wstring& b,
                 const std::wstring& frameUrl = L"");
  // The page's frame at `frameUrl` ("" for the page itself) opens a window for `url` (window.open), after a
  // click in it unless `click` is false.
  void OpenWindow(IWebPageHost* host, const std::wstring& url, bool click = true, const std::wstring& frameUrl = L"");
  // Paints a frame of the page's size whose every pixel holds the frame counter (B = low byte, G, R, A = 255).
  void Paint(IWebPageHost* host);

 private:
  friend class FakePageHost;
  FakeEngine();
  FakePageHost* Find(IWebPageHost* host) const;
  void RecordCall(const std::wstring& call);
  const FakePage* Fixture(const std::wstring& url) const;  // under lock_
  std::wstring CookiesFor(const std::wstring& url, bool withHttpOnly) const;

  struct Cookie {
    std::wstring domain;
    std::wstring name;
    std::wstring value;
    bool hostOnly = true;
    bool httpOnly = false;
  };

  mutable std::mutex lock_;
  std::map<std::wstring, FakePage> pages_;
  std::vector<std::wstring> calls_;
  std::vector<FakePageHost*> hosts_;
  std::vector<Cookie> cookies_;
  std::map<UINT, int> processes_;
  std::map<UINT, bool> alive_;
  IJRClassObject* classObject_ = nullptr;
  bool initialised_ = false;
};

}  // namespace jrclient
