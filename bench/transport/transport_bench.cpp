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

void Ours(benchmark::State& state) {
  ZLNetwork::CConnectionMgr manager;
  Waiter waiter;
  ZLNetwork::CgiRequest request;
  request.url = g_nginx->Url("/small.txt");
  uint32_t id = 0;
  int failures = 0;
  for (auto _ : state) {
    ZLNetwork::CCgiTask task(&waiter, ++id, &manager);
    task.Start(request, true);
    failures += waiter.Wait() != 0;
    task.Stop();
  }
  if (failures)
    state.SkipWithError("a request failed");
  state.SetItemsProcessed(state.iterations());
}

size_t Sink(char*, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(size * n, 'x');
  return size * n;
}

void Curl(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  std::string url = g_nginx->Url("/small.txt");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  int failures = 0;
  for (auto _ : state) {
    body.clear();
    failures += curl_easy_perform(curl) != CURLE_OK;
  }
  curl_easy_cleanup(curl);
  if (failures)
    state.SkipWithError("a request failed");
  state.SetItemsProcessed(state.iterations());
}

// The same with the log's outputs off: the log formats every progress line on the thread that writes it, which
// libcurl does not do at all.
void OursLogOff(benchmark::State& state) {
  melodex::StopLog();
  Ours(state);
}

void WarmUp() {
  const int kRounds = 500;
  {
    ZLNetwork::CConnectionMgr manager;
    Waiter waiter;
    ZLNetwork::CgiRequest request;
    request.url = g_nginx->Url("/small.txt");
    for (uint32_t id = 1; id <= kRounds; ++id) {
      ZLNetwork::CCgiTask task(&waiter, id, &manager);
      task.Start(request, true);
      waiter.Wait();
      task.Stop();
    }
  }
  CURL* curl = curl_easy_init();
  std::string url = g_nginx->Url("/small.txt");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  for (int i = 0; i < kRounds; ++i)
    curl_easy_perform(curl);
  curl_easy_cleanup(curl);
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
