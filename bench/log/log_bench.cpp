// Lines per second through melodex::WriteLog against spdlog's async logger writing the same lines to a file,
// from 1 and 8 threads, until every line is on disk; then the time one call takes on its caller's thread. spdlog
// runs twice, with its default queue of 8,192 entries and with one of 1M (a full queue blocks its callers, which
// is most of the difference). Five rounds, the sides taking turns; each side's run ends when its own flush has
// reached the file (no fixed waits). Counts the lines in the files afterwards (none may be lost) and prints
// "ratio ... ours/spdlog = x" of the paired rounds (above 1: ours is faster) with the load average. Runs in its
// own temporary folders.
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <CantixCommon/Log.h>
#include <win/text.h>

#include "common/Ratios.h"
#include "log/Loger.h"

namespace {

constexpr int kLinesPerRun = 400000;
constexpr int kRounds = 5;

// spdlog's basic file sink (which is final) that also tells when a flush has reached the file: an async logger's
// flush is only queued behind the lines.
class FlushSignalSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FlushSignalSink(const std::string& path) { file_.open(path, true); }
  // Waits for a flush that ran after this call.
  void WaitFlushed(uint64_t before) {
    std::unique_lock<std::mutex> hold(flushedLock_);
    flushedCv_.wait(hold, [&] { return flushes_ > before; });
  }
  uint64_t Flushes() {
    std::lock_guard<std::mutex> hold(flushedLock_);
    return flushes_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    file_.write(formatted);
  }
  void flush_() override {
    file_.flush();
    {
      std::lock_guard<std::mutex> hold(flushedLock_);
      ++flushes_;
    }
    flushedCv_.notify_all();
  }

 private:
  spdlog::details::file_helper file_;
  std::mutex flushedLock_;
  std::condition_variable flushedCv_;
  uint64_t flushes_ = 0;
};

// One spdlog async logger with a thread pool of its own (one worker thread, as ours has).
struct SpdSide {
  SpdSide(const std::string& name, const std::string& path, size_t queue)
      : sink(std::make_shared<FlushSignalSink>(path)), pool(std::make_shared<spdlog::details::thread_pool>(queue, 1)),
        logger(std::make_shared<spdlog::async_logger>(name, sink, pool, spdlog::async_overflow_policy::block)) {
    logger->set_pattern("[%L]\t\t%t\t%Y-%m-%d %H:%M:%S:%e\t%v");
    logger->flush_on(spdlog::level::off);
  }
  std::shared_ptr<FlushSignalSink> sink;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;
};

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
  SpdSide spdDefault("default", root + "/spdlog.log", 8192);
  SpdSide spdLarge("large", root + "/spdlog_1m.log", 1u << 20);

  const int threadCounts[2] = {1, 8};
  std::vector<double> ours[2], theirs[2][2];  // [threads], [queue][threads]
  size_t oursTotal = 0;
  auto runOurs = [&](int k) {
    vocora::bench::SampleLoad();
    const int threads = threadCounts[k];
    auto start = std::chrono::steady_clock::now();
    Run(threads, [](int t, int i) {
      melodex::WriteLog(melodex::kLogError, L"ours line %d of thread %d %s", i, t, L"some text of a line");
    });
    logger->Flush(60000);
    ours[k].push_back(kLinesPerRun / Seconds(start));
    oursTotal += kLinesPerRun / threads * threads;
  };
  auto runSpd = [&](int q, int k) {
    vocora::bench::SampleLoad();
    SpdSide& side = q ? spdLarge : spdDefault;
    const uint64_t flushes = side.sink->Flushes();
    auto start = std::chrono::steady_clock::now();
    Run(threadCounts[k], [&](int t, int i) {
      side.logger->error("spd line {} of thread {} {}", i, t, "some text of a line");
    });
    side.logger->flush();  // queued behind the lines: done when the sink has run it
    side.sink->WaitFlushed(flushes);
    theirs[q][k].push_back(kLinesPerRun / Seconds(start));
  };
  for (int round = 0; round < kRounds; ++round)
    for (int k = 0; k < 2; ++k) {
      if (vocora::bench::OursFirst(round)) {
        runOurs(k);
        runSpd(0, k);
        runSpd(1, k);
      } else {
        runSpd(1, k);
        runSpd(0, k);
        runOurs(k);
      }
    }
  vocora::bench::SampleLoad();

  const int gaps[] = {0, 5, 20, 100};
  double callerUs[4];
  for (int k = 0; k < 4; ++k)
    callerUs[k] = CallerMicroseconds(gaps[k] ? 20000 : 100000, gaps[k]);
  logger->Flush(60000);

  size_t oursLines = CountUtf16Lines(logger->LogFilePath(), L"ours line ");
  const size_t spdLines[2] = {CountLines(root + "/spdlog.log", "spd line "),
                              CountLines(root + "/spdlog_1m.log", "spd line ")};
  spdDefault.logger.reset();
  spdLarge.logger.reset();
  const char* queues[2] = {"spdlog (queue 8,192, its default)", "spdlog (queue 1M)"};
  for (int k = 0; k < 2; ++k)
    printf("%d thread(s), lines/s (median of %d rounds): ours %.0f, %s %.0f, %s %.0f\n", threadCounts[k],
           kRounds, vocora::bench::Median(ours[k]), queues[0], vocora::bench::Median(theirs[0][k]), queues[1],
           vocora::bench::Median(theirs[1][k]));
  for (int k = 0; k < 2; ++k)
    for (int q = 0; q < 2; ++q) {
      std::vector<double> ratios;
      for (size_t r = 0; r < ours[k].size(); ++r)
        ratios.push_back(ours[k][r] / theirs[q][k][r]);
      vocora::bench::PrintRatio("WriteLog " + std::to_string(threadCounts[k]) + " thread(s) ours/" + queues[q],
                                ratios, vocora::bench::Turns::kAlternated, k == 1 ? 1.0 : 0);
    }
  for (int k = 0; k < 4; ++k)
    printf("caller cost per WriteLog, lines %d us apart: %.2f us\n", gaps[k], callerUs[k]);
  printf("lines on disk: ours %zu of %zu, spdlog %zu and %zu of %zu\n", oursLines, oursTotal, spdLines[0],
         spdLines[1], oursTotal);
  std::string cleanup = "rm -rf '" + root + "'";
  int rc = system(cleanup.c_str());
  (void)rc;
  return oursLines == oursTotal && spdLines[0] == oursTotal && spdLines[1] == oursTotal ? 0 : 1;
}
