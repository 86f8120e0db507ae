#pragma once
// Shared pieces of the socket library's tests: the captured log, a started loop on a manual clock, and waits
// for I/O bounded in real time.
#include <gtest/gtest.h>
#include <win/clock.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orbSocket/IOLoop.h>
#include <orbSocket/Utils.h>

namespace orbtest {

struct LogLine {
  orbsocket::LOG_LEVEL level;
  std::string tag;
  std::string text;
};

// Every line of the library, from any thread.
class Logs {
 public:
  static void Install();
  static void Clear();
  static std::vector<LogLine> All();
  // Lines of `tag` (any tag when empty) whose text contains `part`.
  static int Count(const std::string& tag, const std::string& part);
  static std::vector<std::string> Texts(const std::string& tag, const std::string& part);
};

// Polls `pred` until it holds or `ms` of real time passed: for I/O and other threads, never for timing.
bool WaitUntil(const std::function<bool()>& pred, int ms = 5000);

// A started loop of its own, on the process's manual clock.
class LoopTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kStart = 1000000;
  void SetUp() override;
  void TearDown() override;
  // Lets the loop's delay tick run over the current clock, then everything it posted.
  void Tick();
  // Moves the clock to kStart + ms and lets the loop see it.
  void At(uint64_t ms);
  uint64_t Now() const { return win::NowMs() - kStart; }

  win::ManualClock* m_clock = nullptr;
  orbsocket::IOLoop m_loop;
};

}  // namespace orbtest
