// A page-script round trip: the client runs "InterfaceForClient(...)" in the page, the page answers through
// window.external.ClientInterfaceForWeb, and the answer reaches the client. Ours goes through the engine
// (libjrclient: DevTools over --remote-debugging-pipe, the answer delivered on the UI thread); the other side
// makes the same DevTools calls over --remote-debugging-port and a WebSocket (Boost.Beast), as a user of the
// protocol would. Trips alternate between the sides, and each of the five iterations runs on a fresh pair of
// engine processes; prints the median and p95 of each side, "ratio pipe/websocket" (above 1: ours is faster) and
// the load average. Then the time from a navigation to its first frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jrclient/JRClient.h>
#include <jrclient/Switches.h>
#include <jrclient/WebBrowser.h>
#include <json/json.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/window.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/TestHome.h"
#include "testing/peers/NginxPeer.h"

// Times the same page-script round trip through two freshly started browser engines, then the time
// from a navigation to its first frame. PipeSide drives the page host, whose callbacks only bump
// file-level counters; PumpUntil dispatches window messages until a counter has moved.
// WebSocketSide needs no pump: it blocks on its socket and sorts replies from events by id. On
// either side Start must succeed before Trip, and Stop ends the engine. The test starts the web
// server, hands it over through g_nginx and runs the benchmark, which fills the sample vectors the
// test then prints as percentiles.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// Trips per side in each iteration: five iterations give 1000 samples a side.
constexpr int kTrips = 200;
constexpr int kFrames = 20;

const char kPage[] =
    "<html><head><script>"
    "function InterfaceForClient(name, arg){ window.external.ClientInterfaceForWeb(name + ':' + arg, 0); }"
    "</script></head><body>bench</body></html>";
// The typeof guard turns the script into a no-op on a page without the function, and such a trip
// gets no answer. On kPage the binding receives the text cb:{"n":1}.
const wchar_t kScript[] = L"if(typeof InterfaceForClient == 'function'){InterfaceForClient('cb', '{\"n\":1}');}";

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&msg);
}

// Tests the condition before it waits, so one already met returns at once; false means the time
// ran out. The counters it polls are plain variables without locking, so the callbacks that change
// them have to run on the pumping thread.
bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end)
      return false;
    // Wakes on a message or after 5 ms, whichever is first, so a condition that changes without a
    // message is still noticed soon and the deadline is still checked.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    Pump();
  }
  return true;
}

// ---- ours: the engine's page host ------------------------------------------------------------------------------

int g_answers = 0;
int g_paints = 0;
// Must be cleared before each navigation, or the previous page's completion would end the wait.
bool g_complete = false;

// The host's event sink. It lives inside PipeSide and is not owned through its reference count, so
// it has to outlast the host that points to it.
class Sink : public IUIWebBrowserEvents {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IUIWebBrowserEvents)
      return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // A constant count: Release must not delete an object that is a plain member of PipeSide.
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD_(DWORD, GetOwnerThreadId)() override { return 0; }
  STDMETHOD_(BOOL, IsOnOwnerThread)() override { return TRUE; }
  STDMETHOD(OnNavigateError)(const wchar_t*, long) override { return S_OK; }
  STDMETHOD(OnDocumentComplete)(const wchar_t*) override {
    g_complete = true;
    return S_OK;
  }
  STDMETHOD(OnNavigateComplete)(const wchar_t*) override { return S_OK; }
  STDMETHOD(OnCrashed)(UINT) override { return S_OK; }
  STDMETHOD(OnOsrPaint)(HANDLE mapping, HWND) override {
    // The sink holds on to the newest mapping and closes the one before it only when a different
    // handle arrives. The same handle may come again for a later frame, and closing it then would
    // invalidate the one just stored.
    if (mapping != last_ && last_)
      CloseHandle(last_);
    last_ = mapping;
    ++g_paints;
    return S_OK;
  }
  STDMETHOD(OnCertificateError)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) override {
    return S_OK;
  }
  STDMETHOD(OnCloseWindow)() override { return S_OK; }

 private:
  HANDLE last_ = nullptr;
};

// The answer's content is ignored; Trip only needs to see the count rise.
void OnAnswer(IWebPageHost*, const wchar_t*, const wchar_t*) {
  ++g_answers;
}

struct PipeSide {
  // Declared first and therefore destroyed last, after the browser and host pointers below have
  // let go.
  Sink sink;
  CComPtr<IWebPageHost> host;
  CComPtr<IWebBrowser2> browser;

  bool Start(const std::string& url) {
    CComPtr<IJRClassObject> object;
    if (GetClassObject(CLSID_JRClient, reinterpret_cast<void**>(&object)) != S_OK)
      return false;
    object->CreateWebPageHost(&host);
    object->Initialize();
    // The sink, the external method and the switch are handed over before Create, so they are in
    // place before the first page loads.
    host->SetEventSink(&sink);
    host->RegisterExternalMethod(L"external", L"ClientInterfaceForWeb", &OnAnswer);
    host->AppendSwitch(L"--off-screen-frame-rate=60");
    if (host->Create(nullptr, 0, 0, 800, 600, L"", 1) != S_OK || host->GetBrowser(&browser) != S_OK)
      return false;
    return Navigate(url);
  }
  bool Navigate(const std::string& url) {
    g_complete = false;
    CComVariant address(win::Utf8ToWide(url).c_str());
    browser->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
    return PumpUntil([] { return g_complete; });
  }
  bool Trip() {
    // Taken before the script is sent: an answer delivered during ExecuteScript itself would
    // otherwise be missed and the wait would time out.
    int before = g_answers;
    if (host->ExecuteScript(kScript) != S_OK)
      return false;
    return PumpUntil([&] { return g_answers > before; });
  }
  void Stop() {
    // The browser is null if Start failed early, so Stop also works on a side that is only half
    // started.
    if (browser)
      browser->Quit();
    browser.Release();
    host.Release();
    Pump();
  }
};

// ---- the other side: a debugging port and a WebSocket ------------------------------------------------------------

struct WebSocketSide {
  pid_t pid = -1;
  std::string dataDir;
  // Declared before ws so that it is destroyed after the socket that runs on it.
  boost::asio::io_context io;
  std::unique_ptr<websocket::stream<tcp::socket>> ws;
  std::string session;
  // Starts at 1 because a message without an id reads as 0 through asInt, so an event can't be
  // mistaken for a reply.
  int nextId = 1;
  std::unique_ptr<Json::CharReader> reader{Json::CharReaderBuilder().newCharReader()};

  bool Start(const std::string& url) {
    dataDir = vocora::testing::MakeTempDir("wsprofile");
    std::string chromium = jrclient::FindChromium();
    std::vector<std::string> args = {chromium};
    // The engine's own arguments, with only the transport swapped, so both sides run the browser
    // alike. Port 0 lets the system pick a free port, which is why the address has to be read from
    // the browser's error output below.
    for (std::string& a : jrclient::BaseChromiumArgs(dataDir))
      args.push_back(a == "--remote-debugging-pipe" ? "--remote-debugging-port=0" : a);
    int err[2];
    if (pipe(err) != 0)
      return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // These pointers refer into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, chromium.c_str(), &fa, nullptr, argv.data(), environ) != 0)
      return false;
    // With the parent's write end still open, the read below would never see the end of the stream
    // if the browser exited early.
    close(err[1]);
    // Chromium prints "DevTools listening on ws://127.0.0.1:<port>/devtools/browser/<id>".
    std::string text, wsUrl;
    char buf[4096];
    while (wsUrl.empty()) {
      ssize_t n = read(err[0], buf, sizeof(buf));
      if (n <= 0)
        return false;
      text.append(buf, static_cast<size_t>(n));
      size_t at = text.find("ws://");
      // The line may arrive in pieces, so the address counts only once its newline is there; until
      // then the loop keeps appending.
      size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos)
        wsUrl = text.substr(at, end - at);
    }
    close(err[0]);  // chromium's later output goes nowhere (a write to a closed pipe only fails for it)
    std::string hostPort = wsUrl.substr(5, wsUrl.find('/', 5) - 5);
    std::string path = wsUrl.substr(wsUrl.find('/', 5));
    std::string host = hostPort.substr(0, hostPort.find(':'));
    std::string port = hostPort.substr(hostPort.find(':') + 1);
    tcp::resolver resolver(io);
    ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    boost::asio::connect(ws->next_layer(), resolver.resolve(host, port));
    // Small messages go out at once; Nagle's algorithm could hold them back and add its delay to
    // the measured trips.
    ws->next_layer().set_option(tcp::no_delay(true));
    ws->handshake(hostPort, path);
    Json::Value r = Call("Target.createTarget", Params("url", "about:blank"), "");
    Json::Value p(Json::objectValue);
    p["targetId"] = r["targetId"];
    // Flat mode carries the page's traffic over this same socket, marked by a sessionId in each
    // message, which Send adds.
    p["flatten"] = true;
    session = Call("Target.attachToTarget", p, "")["sessionId"].asString();
    Call("Page.enable", Json::Value(Json::objectValue), session);
    Call("Runtime.enable", Json::Value(Json::objectValue), session);
    Call("Runtime.addBinding", Params("name", "__jrCall"), session);
    // Has to come before Page.navigate, since it applies only to documents created afterwards. The
    // shim packs the call into one JSON string because a binding takes a single string argument.
    Call("Page.addScriptToEvaluateOnNewDocument",
         Params("source",
                "Object.defineProperty(window,'external',{configurable:true,value:{ClientInterfaceForWeb:"
                "function(a,b){__jrCall(JSON.stringify({o:'external',m:'ClientInterfaceForWeb',a:String(a),"
                "b:String(b)}));}}});"),
         session);
    Call("Page.navigate", Params("url", url), session);
    return WaitEvent("Page.loadEventFired");
  }
  static Json::Value Params(const char* key, const std::string& value) {
    Json::Value p(Json::objectValue);
    p[key] = value;
    return p;
  }
  // Returns the id it used, for matching the reply. An empty sessionId addresses the browser
  // itself, and the field is then left out.
  int Send(const std::string& method, const Json::Value& params, const std::string& sessionId) {
    Json::Value m(Json::objectValue);
    m["id"] = nextId;
    m["method"] = method;
    m["params"] = params;
    if (!sessionId.empty())
      m["sessionId"] = sessionId;
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    ws->write(boost::asio::buffer(Json::writeString(b, m)));
    return nextId++;
  }
  Json::Value Read() {
    beast::flat_buffer buffer;
    ws->read(buffer);
    std::string text = beast::buffers_to_string(buffer.data());
    Json::Value v;
    reader->parse(text.data(), text.data() + text.size(), &v, nullptr);
    return v;
  }
  // Drops whatever arrives before its reply, events included. A caller that needs an event raised
  // by its own request must use Send and read for itself, as Trip does.
  Json::Value Call(const std::string& method, const Json::Value& params, const std::string& sessionId) {
    int id = Send(method, params, sessionId);
    for (;;) {
      Json::Value v = Read();
      if (v["id"].asInt() == id)
        return v["result"];
    }
  }
  // The limit is a number of messages, not a time: Read blocks while nothing arrives.
  bool WaitEvent(const char* method) {
    for (int i = 0; i < 100000; ++i) {
      if (Read()["method"].asString() == method)
        return true;
    }
    return false;
  }
  // The same calls as the engine makes: evaluate, its reply, then the binding's event.
  bool Trip() {
    Json::Value p(Json::objectValue);
    p["expression"] = win::WideToUtf8(kScript);
    int id = Send("Runtime.evaluate", p, session);
    // The script calls the binding while it is being evaluated, so the event may come before the
    // reply; either order is accepted. Both must be consumed, because an event left unread would
    // count as the answer to the next trip.
    bool replied = false, answered = false;
    while (!replied || !answered) {
      Json::Value v = Read();
      if (v["id"].asInt() == id)
        replied = true;
      else if (v["method"].asString() == "Runtime.bindingCalled")
        answered = true;
    }
    return true;
  }
  void Stop() {
    if (ws) {
      // With an error code, a close that fails doesn't throw, and the process below is still
      // ended.
      beast::error_code ec;
      ws->close(websocket::close_code::normal, ec);
    }
    // The guard matters: kill with a pid of -1 would signal every process the user may signal.
    // Waiting afterwards reaps the child, so it is gone before the next pair starts.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Points at a local of the test, valid only while the benchmarks run inside it.
vocora::testing::peers::NginxPeer* g_nginx = nullptr;
std::vector<double> g_pipe, g_ws, g_frames;

void BM_PageScriptRoundTrip(benchmark::State& state) {
  // Every iteration starts both engines afresh, the first one started in turn: which cores a process's threads
  // land on changes its latency for as long as it runs, so one pair of processes alone would decide the ratio.
  int turn = 0;
  int iteration = 0;
  for (auto _ : state) {
    // Keeps starting and warming up out of the library's own figure; the printed percentiles come
    // from the clock around each trip.
    state.PauseTiming();
    auto pipe = std::make_unique<PipeSide>();
    auto ws = std::make_unique<WebSocketSide>();
    bool started = iteration++ % 2 == 0
                       ? pipe->Start(g_nginx->Url("/bench.html")) && ws->Start(g_nginx->Url("/bench.html"))
                       : ws->Start(g_nginx->Url("/bench.html")) && pipe->Start(g_nginx->Url("/bench.html"));
    if (!started) {
      state.SkipWithError("an engine did not start");
      return;
    }
    for (int i = 0; i < 20; ++i) {  // warm both up
      pipe->Trip();
      ws->Trip();
    }
    state.ResumeTiming();
    for (int i = 0; i < kTrips; ++i, ++turn) {
      for (int side = 0; side < 2; ++side) {
        // True when this trip is the pipe's, whichever place it has. Turn 0 runs pipe then
        // WebSocket; in turn 1, side 0 gives false and side 1 true, so the WebSocket goes first.
        bool pipeFirst = (turn % 2 == 0) == (side == 0);
        auto t0 = Clock::now();
        bool ok = pipeFirst ? pipe->Trip() : ws->Trip();
        double ms = Ms(Clock::now() - t0);
        if (!ok) {
          state.SkipWithError("a round trip failed");
          return;
        }
        (pipeFirst ? g_pipe : g_ws).push_back(ms);
      }
    }
    state.PauseTiming();
    pipe->Stop();
    ws->Stop();
    state.ResumeTiming();
  }
  // The first frame after a navigation: two pages of different colours in turn, so each one changes the frame.
  PipeSide pipe;
  if (!pipe.Start(g_nginx->Url("/bench.html")))
    return;
  for (int i = 0; i < kFrames; ++i) {
    int before = g_paints;
    auto t0 = Clock::now();
    g_complete = false;
    CComVariant address(win::Utf8ToWide(g_nginx->Url(i % 2 ? "/red.html" : "/blue.html")).c_str());
    pipe.browser->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
    // Waits for both the load event and a new paint, so the sample ends at the later of the two.
    PumpUntil([&] { return g_complete && g_paints > before; });
    g_frames.push_back(Ms(Clock::now() - t0));
  }
  pipe.Stop();
}

}  // namespace

// Runs under the test peers' main (its own temporary HOME), which starts nginx for it.
TEST(BrowserBench, PageScriptRoundTripOverThePipeAgainstPortAndWebSocket) {
  // A made-up command line, so the test runner's own flags don't reach the benchmark library.
  int argc = 1;
  char name[] = "bench_browser";
  char* argv[] = {name, nullptr};
  benchmark::Initialize(&argc, argv);
  unsetenv("VOCORA_JRCLIENT");
  vocora::testing::peers::NginxPeer nginx;
  nginx.AddFile("bench.html", kPage);
  nginx.AddFile("red.html", "<html><body style='background:#f00'>red</body></html>");
  nginx.AddFile("blue.html", "<html><body style='background:#00f'>blue</body></html>");
  ASSERT_TRUE(nginx.Start());
  g_nginx = &nginx;
  // The count is fixed because each iteration starts two browsers; left alone, the library would
  // choose it. Real time is used since the trips are mostly spent waiting on other processes,
  // which this one's CPU time would not show.
  benchmark::RegisterBenchmark("PageScriptRoundTrip", BM_PageScriptRoundTrip)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  double load[3] = {};
  getloadavg(load, 3);
  double pipeMedian = Percentile(g_pipe, 0.5), wsMedian = Percentile(g_ws, 0.5);
  double pipeP95 = Percentile(g_pipe, 0.95), wsP95 = Percentile(g_ws, 0.95);
  printf("round trip over the pipe:       median %.3f ms, p95 %.3f ms (%zu trips)\n", pipeMedian, pipeP95,
         g_pipe.size());
  printf("round trip over port+WebSocket: median %.3f ms, p95 %.3f ms (%zu trips)\n", wsMedian, wsP95, g_ws.size());
  // The WebSocket's time is divided by the pipe's: 1.5 ms against 1.0 ms prints 1.50. A pipe
  // figure of 0, as with no samples, prints 0 instead of dividing by it.
  printf("ratio pipe/websocket = %.2f (median), %.2f (p95); load average %.2f %.2f %.2f\n",
         pipeMedian > 0 ? wsMedian / pipeMedian : 0, pipeP95 > 0 ? wsP95 / pipeP95 : 0, load[0], load[1], load[2]);
  printf("first frame after navigation: median %.1f ms, p95 %.1f ms (%zu navigations)\n", Percentile(g_frames, 0.5),
         Percentile(g_frames, 0.95), g_frames.size());
  // Each turn adds one sample to both sides, so a trip that fails second in its turn leaves the
  // sizes one apart.
  EXPECT_EQ(g_pipe.size(), g_ws.size());
}
