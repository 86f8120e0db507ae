// 5,000 sequential small GETs against one nginx with keep-alive: a CGI task per request over this library's
// transport, and libcurl's easy interface reusing its connection. Prints requests per second of each and
// "ratio cgi ours/libcurl = x" (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <CantixCommon/Log.h>
#include <ZLNetwork/CCgiTask.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/ITaskNotifier.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/peers/NginxPeer.h"

namespace {

const int kRequests = 5000;
// Each side runs several times, ours and libcurl's runs taking turns, and the median counts: one run is short
// enough for a neighbour's burst of work to move it by several percent. The runs with the log off come last
// (the log stays off once stopped).
const int kRepetitions = 5;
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
// one through libcurl's easy handle (its connection reused).
class OursClient {
 public:
  OursClient() { request_.url = g_nginx->Url("/small.txt"); }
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
  CurlClient() : curl_(curl_easy_init()), url_(g_nginx->Url("/small.txt")) {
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

template <class Client>
void Run(benchmark::State& state) {
  Client client;
  int failures = 0;
  for (auto _ : state)
    failures += !client.Get();
  if (failures)
    state.SkipWithError("a request failed");
  state.SetItemsProcessed(state.iterations());
}

void Ours(benchmark::State& state) {
  Run<OursClient>(state);
}

void Curl(benchmark::State& state) {
  Run<CurlClient>(state);
}

// The same with the log's outputs off: the log formats every progress line on the thread that writes it, which
// libcurl does not do at all.
void OursLogOff(benchmark::State& state) {
  melodex::StopLog();
  Ours(state);
}

void WarmUp() {
  const int kRounds = 500;
  OursClient ours;
  CurlClient curl;
  for (int i = 0; i < kRounds; ++i) {
    ours.Get();
    curl.Get();
  }
}

// Keeps each run's requests per second for the ratio.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      rates_[run.run_name.function_name].push_back(run.iterations / run.real_accumulated_time);
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name) {
    std::vector<double> v = rates_[name];
    if (v.empty())
      return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

// Runs under the test peers' main (its own temporary HOME), which starts nginx for it.
TEST(TransportBench, CgiGetsAgainstLibcurl) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  vocora::testing::peers::NginxPeer nginx;
  nginx.AddFile("small.txt", "a small reply of a CGI request\n");
  ASSERT_TRUE(nginx.Start());
  g_nginx = &nginx;
  int argc = 1;
  char name[] = "bench_transport";
  char* argv[] = {name, nullptr};
  benchmark::Initialize(&argc, argv);
  // Untimed warm-up of both sides (nginx's worker, the logger's files, the allocators, the processor's clock),
  // so that whichever runs first does not pay for it.
  WarmUp();
  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(kRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();
  };
  for (int i = 0; i < kRepetitions; ++i) {
    add("Ours", Ours);
    add("Curl", Curl);
  }
  for (int i = 0; i < kRepetitions; ++i)
    add("OursLogOff", OursLogOff);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (auto& e : nginx.AccessLog())
    if (e.status != 200)
      fprintf(stderr, "[%s] %d conn %llu req %llu\n", e.request.c_str(), e.status, (unsigned long long)e.connection,
              (unsigned long long)e.connection_requests);
  const double ours = reporter.Median("Ours"), curl = reporter.Median("Curl"), quiet = reporter.Median("OursLogOff");
  printf("requests/s (median of %d runs) ours %.0f, libcurl %.0f, ours with the log off %.0f\n", kRepetitions, ours, curl, quiet);
  printf("ratio cgi ours/libcurl = %.2f\n", curl > 0 ? ours / curl : 0.0);
  printf("ratio cgi ours (log off)/libcurl = %.2f\n", curl > 0 ? quiet / curl : 0.0);
  curl_global_cleanup();
}
