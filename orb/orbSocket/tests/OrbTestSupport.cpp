#include "OrbTestSupport.h"

#include <future>

namespace orbtest {
namespace {

std::mutex g_lock;
std::vector<LogLine> g_lines;

void Capture(orbsocket::LOG_LEVEL level, const char* tag, const char* text) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_lines.push_back(LogLine{level, tag ? tag : "", text ? text : ""});
}

}  // namespace

void Logs::Install() {
  orbsocket::SetLogCallback(&Capture);
  Clear();
}

void Logs::Clear() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_lines.clear();
}

std::vector<LogLine> Logs::All() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_lines;
}

int Logs::Count(const std::string& tag, const std::string& part) { return static_cast<int>(Texts(tag, part).size()); }

std::vector<std::string> Logs::Texts(const std::string& tag, const std::string& part) {
  std::vector<std::string> out;
  for (const LogLine& line : All())
    if ((tag.empty() || line.tag == tag) && line.text.find(part) != std::string::npos)
      out.push_back(line.text);
  return out;
}

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LoopTest::SetUp() {
  Logs::Install();
  m_clock = &win::InstallManualClock(kStart);
  ASSERT_EQ(0, m_loop.Start());
}

void LoopTest::TearDown() {
  m_loop.Stop();
  orbsocket::SetLogCallback(nullptr);
}

void LoopTest::Tick() {
  // A call due before everything else of this moment runs on the next tick; the same tick runs the rest, and
  // a posted call after it runs once the tick is over. Twice, for what the first pass posted or armed.
  for (int round = 0; round < 2; ++round) {
    std::promise<void> ticked;
    ASSERT_EQ(0, m_loop.DelayCall(-1, [&ticked]() { ticked.set_value(); }));
    ASSERT_EQ(std::future_status::ready, ticked.get_future().wait_for(std::chrono::seconds(10)));
    ASSERT_EQ(0, m_loop.SyncCall([]() {}));
    ASSERT_EQ(0, m_loop.SyncCall([]() {}));
  }
}

void LoopTest::At(uint64_t ms) {
  m_clock->Set(kStart + ms);
  Tick();
}

}  // namespace orbtest
