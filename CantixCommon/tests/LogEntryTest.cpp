#include <gtest/gtest.h>

#include <CantixCommon/Log.h>

TEST(LogEntry, CallsReturnWhenNoLoggerRuns) {
  melodex::WriteLog(melodex::kLogError, L"%s %d", L"x", 1);
  melodex::Log(nullptr, L"%s", L"y");
  melodex::Log2(0, L"plain");
  SUCCEED();
}
