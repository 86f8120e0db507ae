/*
 * Timed steps are collected under a report name, and prof_check_finished writes them to a file
 * that the tests read back. A step is identified by report, kind and step name. set_prof_open
 * switches collecting on and off, so it has to be on before the first begin, but finishing still
 * writes what was collected earlier.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include <CantixCommon/Prof.h>
#include <win/text.h>

namespace {

// Returns the content of the file whose name starts with the prefix; if several match, the last
// one readdir gives wins. With no folder or no match the stream never opens and the result is
// empty.
std::string ReadReport(const std::string& prefix) {
  std::string folder = win::WideToUtf8(melodex::prof_result_folder());
  DIR* d = opendir(folder.c_str());
  std::string found;
  while (dirent* e = d ? readdir(d) : nullptr)
    if (std::string(e->d_name).rfind(prefix, 0) == 0)
      found = folder + e->d_name;
  if (d)
    closedir(d);
  std::ifstream in(found, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Prof, StepsAreRecordedOnceAndReported) {
  melodex::set_prof_open(1);
  EXPECT_TRUE(melodex::prof_check_data_begin(L"r1", E_PROF_STARTUP, L"load", "a", "second", 7, 1));
  EXPECT_FALSE(melodex::prof_check_data_begin(L"r1", E_PROF_STARTUP, L"load", "a", "b", 7, 1));  // begun twice
  // The end call passes null texts and 0, yet the report shows "second" and 7: those values come
  // from the begin.
  melodex::prof_check_data_end(L"r1", E_PROF_STARTUP, L"load", nullptr, nullptr, 0, 1);
  melodex::prof_check_data_end(L"r1", E_PROF_LOGIN, L"never", nullptr, nullptr, 0, 0);  // no begin: nothing
  melodex::prof_time_check_join_obj(L"r1", E_PROF_LOGIN, L"joined", 42, "", "t2", 3, 0);
  melodex::prof_set_load_dll_time(10, 20, 30);
  melodex::set_prof_open(0);
  melodex::prof_time_check_join_obj(L"r1", E_PROF_LOGIN, L"off", 1, "", "", 0, 0);  // off: ignored
  melodex::prof_check_finished(L"r1");  // still written: collected while on
  std::string report = ReadReport("r1_");
  EXPECT_EQ(0u, report.find("version=0, time=0, cold=0, auto=0\r\n"));
  // A line holds name, time, text and number joined by double underscores. The empty first text
  // leaves no field, and level 0 adds no tag, unlike [Level1] below.
  EXPECT_NE(std::string::npos, report.find("[Login]joined__42__t2__3\r\n"));
  EXPECT_NE(std::string::npos, report.find("[StartUp][Level1]load__"));
  EXPECT_NE(std::string::npos, report.find("__second__7\r\n"));
  EXPECT_NE(std::string::npos, report.find(win::WideToMultiByte(L"prefetch耗时__30____0\r\n")));
  EXPECT_EQ(std::string::npos, report.find("never"));
  EXPECT_EQ(std::string::npos, report.find("off__"));
}

TEST(Prof, TwoHundredStepsAtMost) {
  melodex::set_prof_open(1);
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(melodex::prof_check_data_begin(L"big", E_PROF_TIGER, win::FormatW(L"k%d", i).c_str(), "", "", 0, 0));
  // k0 to k199 fill the report, so k200 is refused for the limit and not as a duplicate.
  EXPECT_FALSE(melodex::prof_check_data_begin(L"big", E_PROF_TIGER, L"k200", "", "", 0, 0));
  melodex::prof_check_finished(L"big");
  // A later begin starts a new, empty report.
  EXPECT_TRUE(melodex::prof_check_data_begin(L"big", E_PROF_TIGER, L"k200", "", "", 0, 0));
}

TEST(Prof, StartupTimesNeedTheReadyCall) {
  // The 5s are markers that show whether the outputs were touched. No earlier test in the process
  // may call prof_launch_ready, or they would be overwritten.
  DWORD perceived = 5, code = 5;
  FILETIME created{1, 1};
  melodex::prof_get_startup_time(perceived, code, created);
  EXPECT_EQ(5u, perceived);  // unchanged before ready
  melodex::prof_launch_start();
  melodex::prof_launch_ready();
  CStringW a, b;
  melodex::prof_get_startup_time_info(a, b);
  EXPECT_GT(std::wstring(static_cast<const wchar_t*>(b)).size(), 10u);
}

}  // namespace
