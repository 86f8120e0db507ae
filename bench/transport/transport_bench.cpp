// Sequential small GETs against one nginx with keep-alive: a CGI task per request over this library's transport,
// and libcurl's easy interface reusing its connection. Four phases: the log at its default (all levels on, as
// with no registry values), then the same beside `stress-ng --cpu 0` (a busy worker on every core); then both
// again with the log's outputs off (it stays off once stopped, so those come last). Each phase has five runs of
// 5,000 requests a side, the sides taking turns every 250 requests; nginx's access log then shows whether each
// run of each side kept to one connection. Prints requests per second and the process CPU per request of each
// side, "ratio cgi ours/libcurl ... = x" (libcurl's time over ours: above 1, ours is faster) with the load.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <CantixCommon/Log.h>
#include <ZLNetwork/CCgiTask.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/ITaskNotifier.h>
#include <ZLNetwork/SpareCpu.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/Ratios.h"
#include "testing/peers/NginxPeer.h"

namespace {

// Requests per side and run, in batches that alternate between the sides: a neighbour's burst of work then falls
// on both alike (whole runs of one side at a time moved the ratio by a factor of two on a busy machine).
const int kRequests = 5000;
const int kBatch = 250;
const int kRuns = 5;
vocora::testing::peers::NginxPeer* g_nginx = nullptr;

class Waiter : public ZLNetwork::ITaskNotifier {
 public:
  void NotifyTask(uint32_t, StreamParam& n) override {
    StreamParam copy(n);
    uint32_t id = 0;
    int32_t type = 0, result = -1;
    int32_t status = 0;
    copy >> id >> type >> result >> status;
    if (type != 3)
      return;
    if (result)
      fprintf(stderr, "result %d, status %d\n", result, status);
    {
      std::lock_guard<std::mutex> hold(m_);
      result_ = result;
      done_ = true;
    }
    // Outside the lock: the woken caller does not block on it again at once.
    cv_.notify_one();
  }
  int Wait() {
    std::unique_lock<std::mutex> hold(m_);
    cv_.wait(hold, [&] { return done_; });
    done_ = false;
    return result_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  int result_ = -1;
};

// One side each: a request on our transport (a CGI task per request, the manager's connection kept alive) and
// one through libcurl's easy handle (its connection reused). Each client asks for its own query string, so that
// nginx's log tells the runs apart.
class OursClient {
 public:
  explicit OursClient(const std::string& tag) { request_.url = g_nginx->Url("/small.txt?" + tag); }
  // True when the request succeeded.
  bool Get() {
    ZLNetwork::CCgiTask task(&waiter_, ++id_, &manager_);
    task.Start(request_, true);
    const bool ok = waiter_.Wait() == 0;
    task.Stop();
    return ok;
  }

 private:
  ZLNetwork::CConnectionMgr manager_;
  Waiter waiter_;
  ZLNetwork::CgiRequest request_;
  uint32_t id_ = 0;
};

size_t Sink(char*, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(size * n, 'x');
  return size * n;
}

class CurlClient {
 public:
  explicit CurlClient(const std::string& tag) : curl_(curl_easy_init()), url_(g_nginx->Url("/small.txt?" + tag)) {
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Sink);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  }
  ~CurlClient() { curl_easy_cleanup(curl_); }
  bool Get() {
    body_.clear();
    return curl_easy_perform(curl_) == CURLE_OK;
  }

 private:
  CURL* curl_;
  std::string url_;
  std::string body_;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and process CPU seconds of one side over a run, and its failed requests.
struct Side {
  double seconds = 0, cpu = 0;
  int failures = 0;
};

template <class Client>
void Batch(Client& client, Side& side) {
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i)
    side.failures += !client.Get();
  side.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  side.cpu += CpuSeconds() - cpu;
}

void WarmUp() {
  const int kRounds = 500;  // per side
  OursClient ours("warm-ours");
  CurlClient curl("warm-curl");
  for (int i = 0; i < kRounds; ++i) {
    ours.Get();
    curl.Get();
  }
}

struct Phase {
  std::string name;
  std::vector<double> ratios, oursRate, curlRate, oursCpu, curlCpu;
};

// kRuns runs; in each, both sides make kRequests requests over one connection each, in batches of kBatch that
// take turns (ours first in even batches), so that both see the same moments of a neighbour's load. The ratio
// of a run is libcurl's time over ours. Every run's tags are remembered for the connection check.
Phase RunPhase(const std::string& name, const std::string& tagPrefix, std::vector<std::string>& tags) {
  Phase p;
  p.name = name;
  for (int run = 0; run < kRuns; ++run) {
    const std::string oursTag = tagPrefix + "-ours-" + std::to_string(run);
    const std::string curlTag = tagPrefix + "-curl-" + std::to_string(run);
    OursClient oursClient(oursTag);
    CurlClient curlClient(curlTag);
    Side ours, curl;
    vocora::bench::SampleLoad();
    for (int b = 0; b < kRequests / kBatch; ++b) {
      if (vocora::bench::OursFirst(b)) {
        Batch(oursClient, ours);
        Batch(curlClient, curl);
      } else {
        Batch(curlClient, curl);
        Batch(oursClient, ours);
      }
    }
    vocora::bench::SampleLoad();
    EXPECT_EQ(ours.failures, 0) << oursTag;
    EXPECT_EQ(curl.failures, 0) << curlTag;
    tags.push_back(oursTag);
    tags.push_back(curlTag);
    p.ratios.push_back(curl.seconds / ours.seconds);
    p.oursRate.push_back(kRequests / ours.seconds);
    p.curlRate.push_back(kRequests / curl.seconds);
    p.oursCpu.push_back(ours.cpu * 1e6 / kRequests);
    p.curlCpu.push_back(curl.cpu * 1e6 / kRequests);
  }
  return p;
}

void PrintPhase(const Phase& p, double goal) {
  using vocora::bench::Median;
  printf("%s: requests/s (median of %d runs) ours %.0f, libcurl %.0f; process CPU per request ours %.1f us, "
         "libcurl %.1f us\n",
         p.name.c_str(), kRuns, Median(p.oursRate), Median(p.curlRate), Median(p.oursCpu), Median(p.curlCpu));
  vocora::bench::PrintRatio("cgi ours/libcurl, " + p.name, p.ratios, vocora::bench::Turns::kAlternated, goal);
}

}  // namespace

// Runs under the test peers' main (its own temporary HOME), which starts nginx for it.
TEST(TransportBench, CgiGetsAgainstLibcurl) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  vocora::testing::peers::NginxPeer nginx;
  nginx.AddFile("small.txt", "a small reply of a CGI request\n");
  ASSERT_TRUE(nginx.Start());
  g_nginx = &nginx;
  // For instruction counts under callgrind: BENCH_TRANSPORT_ONLY=ours|curl runs one side's requests once after
  // a warm-up (log at its default), nothing else; run under valgrind --tool=callgrind --instr-atstart=no, the
  // counts start after the warm-up.
  if (const char* only = getenv("BENCH_TRANSPORT_ONLY")) {
    const int n = getenv("BENCH_TRANSPORT_REQUESTS") ? atoi(getenv("BENCH_TRANSPORT_REQUESTS")) : 1000;
    OursClient ours("only-ours");
    CurlClient curl("only-curl");
    const bool isOurs = std::string(only) == "ours";
    fund::ForceSpareCpu(0);  // the work itself, not the waits awake
    // Enough to have used every slot of the log's ring a few times: the counts are of the steady state.
    for (int i = 0; i < 1000; ++i)
      isOurs ? ours.Get() : curl.Get();
    vocora::bench::CallgrindStart();
    for (int i = 0; i < n; ++i)
      isOurs ? ours.Get() : curl.Get();
    printf("%d requests of %s done\n", n, only);
    return;
  }
  // Untimed warm-up of both sides (nginx's worker, the logger's files, the allocators, the processor's clock),
  // so that whichever runs first does not pay for it.
  WarmUp();
  std::vector<std::string> tags;
  std::vector<Phase> phases;
  phases.push_back(RunPhase("log at its default", "log", tags));
  {
    vocora::bench::CpuLoad load;
    if (load.Running())
      phases.push_back(RunPhase("log at its default, beside stress-ng --cpu 0", "log-stress", tags));
    else
      printf("stress-ng could not be started: no runs beside a CPU load\n");
  }
  melodex::StopLog();
  phases.push_back(RunPhase("log off", "quiet", tags));
  {
    vocora::bench::CpuLoad load;
    if (load.Running())
      phases.push_back(RunPhase("log off, beside stress-ng --cpu 0", "quiet-stress", tags));
  }

  // Every run of either side kept one connection for all its requests.
  const auto log = nginx.WaitAccessLog(size_t(kRequests) * tags.size());
  std::map<std::string, std::set<uint64_t>> connections;
  std::map<std::string, size_t> requests;
  for (const auto& e : log) {
    const size_t q = e.request.find("?"), sp = e.request.rfind(' ');
    if (q == std::string::npos || sp == std::string::npos || sp < q)
      continue;
    const std::string tag = e.request.substr(q + 1, sp - q - 1);
    connections[tag].insert(e.connection);
    ++requests[tag];
    EXPECT_EQ(e.status, 200) << e.request;
  }
  size_t oneConnection = 0;
  for (const std::string& tag : tags) {
    EXPECT_EQ(requests[tag], size_t(kRequests)) << tag;
    EXPECT_EQ(connections[tag].size(), 1u) << tag << " used " << connections[tag].size() << " connections";
    oneConnection += connections[tag].size() == 1;
  }
  printf("connections (nginx's access log): %zu of %zu runs kept one connection for all %d requests\n",
         oneConnection, tags.size(), kRequests);
  for (const Phase& p : phases)
    PrintPhase(p, p.name.rfind("log at its default", 0) == 0 ? 1.1 : 0);
  curl_global_cleanup();
}
