#include <gtest/gtest.h>

#include <CantixCommon/Log.h>
#include <win/file.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "LogCapture.h"
#include "log/Loger.h"

namespace {

// Once the logger is gone (the library going away) every call returns at once: it makes no new logger and
// writes no output, while the test sink still sees each call.
TEST(LogEntry, CallsReturnWhenNoLoggerRuns) {
  melodex::Loger::m_bValid = false;
  const std::string logFolder = win::ToNativePath(melodex::LogCacheRoot() + L"Log/");
  // Alone in its process (as the test runner starts it) no logger ran before, so none may be there after.
  const bool fresh = !std::filesystem::exists(logFolder);
  LogCapture log;
  auto calls = std::async(std::launch::async, [] {
    melodex::WriteLog(melodex::kLogError, L"%s %d", L"x", 1);
    melodex::Log(nullptr, L"%s", L"y");
    melodex::Log2(0, L"plain");
  });
  const bool returned = calls.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool made = melodex::Loger::Instance().IsValid();
  melodex::Loger::m_bValid = true;
  ASSERT_TRUE(returned);
  EXPECT_EQ((std::vector<std::wstring>{L"x 1", L"y", L"plain"}), log.Texts());
  if (fresh) {
    EXPECT_FALSE(made);
    EXPECT_FALSE(std::filesystem::exists(logFolder));
  }
}

}  // namespace
