// Lines per second through melodex::WriteLog against spdlog's async logger writing the same lines to a file,
// from 1 and 8 threads, until every line is on disk; then the time one call takes on its caller's thread. Counts
// the lines in both files afterwards (none may be lost) and prints "ratio ... ours/spdlog = x" (above 1: ours is
// faster). Runs in its own temporary folders.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <CantixCommon/Log.h>
#include <win/text.h>

#include "log/Loger.h"

namespace {

constexpr int kLinesPerRun = 400000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <class F>
double Run(int threads, F write) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerRun / threads; ++i)
        write(t, i);
    });
  for (auto& th : pool)
    th.join();
  return Seconds(start);
}

// Mean time one WriteLog call takes on the calling thread when lines come `gapUs` apart (0: back to back), as
// the network library's request path writes them: a few lines with some work in between.
double CallerMicroseconds(int lines, int gapUs) {
  double inCalls = 0;
  for (int i = 0; i < lines; ++i) {
    auto start = std::chrono::steady_clock::now();
    melodex::WriteLog(melodex::kLogInfo, L"ZLDL: [%u] cgi callback, result=%d, httpstatus=%d, [%S]", i, 0, 200,
                      "http://127.0.0.1:8080/small.txt");
    inCalls += Seconds(start);
    if (gapUs) {
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(gapUs);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  }
  return inCalls * 1e6 / lines;
}

size_t CountUtf16Lines(const std::wstring& path, const wchar_t* marker) {
  std::ifstream in(win::WideToUtf8(path), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  std::wstring text = win::FromUtf16LE(data.data(), data.size());
  size_t n = 0;
  for (size_t at = text.find(marker); at != std::wstring::npos; at = text.find(marker, at + 1))
    ++n;
  return n;
}

size_t CountLines(const std::string& path, const char* marker) {
  std::ifstream in(path);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line))
    n += line.find(marker) != std::string::npos;
  return n;
}

}  // namespace

int main() {
  char folder[] = "/tmp/bench_log_XXXXXX";
  if (!mkdtemp(folder))
    return 1;
  std::string root = folder;
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("VOCORA_PLATFORM_ROOT", (root + "/platform").c_str(), 1);

  melodex::WriteLog(melodex::kLogError, L"bench start");
  auto logger = melodex::Loger::Instance();
  spdlog::init_thread_pool(8192, 1);
  auto spd = spdlog::basic_logger_mt<spdlog::async_factory>("bench", root + "/spdlog.log", true);
  spd->set_pattern("[%L]\t\t%t\t%Y-%m-%d %H:%M:%S:%e\t%v");
  spdlog::details::registry::instance().flush_on(spdlog::level::off);

  double ours[2], theirs[2];
  int threadCounts[2] = {1, 8};
  size_t oursTotal = 0;
  for (int k = 0; k < 2; ++k) {
    int threads = threadCounts[k];
    auto start = std::chrono::steady_clock::now();
    Run(threads, [](int t, int i) {
      melodex::WriteLog(melodex::kLogError, L"ours line %d of thread %d %s", i, t, L"some text of a line");
    });
    logger->Flush(60000);
    ours[k] = kLinesPerRun / Seconds(start);
    oursTotal += kLinesPerRun / threads * threads;

    start = std::chrono::steady_clock::now();
    Run(threads, [&](int t, int i) { spd->error("spd line {} of thread {} {}", i, t, "some text of a line"); });
    spd->flush();
    // The async flush is queued behind the lines: wait for the pool to drain it.
    while (spdlog::thread_pool()->queue_size() > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    spd->flush();
    theirs[k] = kLinesPerRun / Seconds(start);
  }
  spd.reset();
  spdlog::shutdown();

  const int gaps[] = {0, 5, 20, 100};
  double callerUs[4];
  for (int k = 0; k < 4; ++k)
    callerUs[k] = CallerMicroseconds(gaps[k] ? 20000 : 100000, gaps[k]);
  logger->Flush(60000);

  size_t oursLines = CountUtf16Lines(logger->LogFilePath(), L"ours line ");
  size_t spdLines = CountLines(root + "/spdlog.log", "spd line ");
  for (int k = 0; k < 2; ++k)
    printf("%d thread(s): ours %.0f lines/s, spdlog async %.0f lines/s\n", threadCounts[k], ours[k], theirs[k]);
  for (int k = 0; k < 2; ++k)
    printf("ratio WriteLog %d thread(s) ours/spdlog = %.2f%s\n", threadCounts[k], ours[k] / theirs[k],
           k == 1 ? (ours[k] >= theirs[k] ? " (goal >= 1 met)" : " (goal >= 1 missed)") : "");
  for (int k = 0; k < 4; ++k)
    printf("caller cost per WriteLog, lines %d us apart: %.2f us\n", gaps[k], callerUs[k]);
  printf("lines on disk: ours %zu of %zu, spdlog %zu of %zu\n", oursLines, oursTotal, spdLines, oursTotal);
  std::string cleanup = "rm -rf '" + root + "'";
  int rc = system(cleanup.c_str());
  (void)rc;
  return oursLines == oursTotal ? 0 : 1;
}
