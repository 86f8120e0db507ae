#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/Log.h>
#include <win/clock.h>
#include <win/file.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/text.h>
#include <win/thread.h>

#include "LogCapture.h"
#include <testing/TestHome.h>
#include "log/FileLogProvider.h"
#include "log/Loger.h"
#include <CantixCommon/LogRedaction.h>

namespace {

using melodex::Loger;

void SetMask(const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora\\LogConfig", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value));
  RegCloseKey(key);
}

std::wstring ReadUtf16(const std::wstring& path, std::string* raw = nullptr) {
  std::ifstream in(win::WideToUtf8(path), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  if (raw)
    *raw = data;
  return win::FromUtf16LE(data.data(), data.size());
}

melodex::LogerPtr Started() {
  melodex::WriteLog(melodex::kLogDebug, L"start");
  return Loger::Instance();
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(Log, FileNameAndLineFormat) {
  auto logger = Started();
  ASSERT_TRUE(logger.IsValid());
  melodex::WriteLog(melodex::kLogInfo, L"hello %s %d", L"wide", 7);
  melodex::WriteLog(melodex::kLogError, L"bad");
  melodex::WriteLog(melodex::kLogCritical, L"worse");
  melodex::WriteLog(16, L"odd level");
  ASSERT_TRUE(logger->Flush());
  std::wstring path = logger->LogFilePath();
  std::wstring folder = melodex::LogCacheRoot() + L"Log/CantixCommon_tests/";
  ASSERT_EQ(0u, path.find(folder));
  // The process id in the name keeps two clients started in one second apart.
  std::wregex name(L"CantixCommon_tests\\(512\\.38\\)\\d{14}_" + std::to_wstring(GetCurrentProcessId()) + L"\\.log");
  EXPECT_TRUE(std::regex_match(path.substr(folder.size()), name)) << path;
  std::string raw;
  std::wstring text = ReadUtf16(path, &raw);
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ('[', raw[0]);  // no byte-order mark
  EXPECT_EQ(0, raw[1]);
  std::wregex line(L"\\[(.)\\]\t\t\\d+\t\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\t([^\n]*)\n");
  std::vector<std::pair<std::wstring, std::wstring>> lines;
  for (std::wsregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    lines.emplace_back((*it)[1], (*it)[2]);
  ASSERT_EQ(5u, lines.size()) << win::WideToUtf8(text);
  EXPECT_EQ(std::make_pair(std::wstring(L"D"), std::wstring(L"start")), lines[0]);
  EXPECT_EQ(std::make_pair(std::wstring(L"I"), std::wstring(L"hello wide 7")), lines[1]);
  EXPECT_EQ(L"E", lines[2].first);
  EXPECT_EQ(L"C", lines[3].first);
  EXPECT_EQ(L"D", lines[4].first);
}

TEST(Log, TwoStartsInOneSecondShareTheFileAndLoseNoLine) {
  const std::string dir = vocora::testing::MakeTempDir("logshare");
  const std::wstring path = win::Utf8ToWide(dir + "/Vocora(100.1)20261228042000.log");
  melodex::FileLogProvider first, second;
  ASSERT_EQ(1, first.open({{L"logfile", path}}));
  const std::u16string a = u"first start\r\n", b = u"second start\r\n";
  first.write(a.data(), static_cast<unsigned>(a.size()));
  first.flush();
  // The second start opens the same name while the first still runs.
  ASSERT_EQ(1, second.open({{L"logfile", path}}));
  second.write(b.data(), static_cast<unsigned>(b.size()));
  first.write(a.data(), static_cast<unsigned>(a.size()));
  second.close();
  first.close();
  std::ifstream in(dir + "/Vocora(100.1)20261228042000.log", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  std::u16string got(text.size() / 2, u'\0');
  memcpy(got.data(), text.data(), got.size() * 2);
  EXPECT_EQ(a + b + a, got);
}

TEST(Log, EightThreadsLoseNoLine) {
  auto logger = Started();
  constexpr int kThreads = 8, kLines = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        melodex::WriteLog(melodex::kLogError, L"thread %d line %d %s", t, i, L"0123456789abcdefghij");
    });
  for (auto& t : threads)
    t.join();
  ASSERT_TRUE(logger->Flush());
  std::wstring text = ReadUtf16(logger->LogFilePath());
  std::wistringstream in(text);
  std::wstring line;
  std::set<std::pair<int, int>> seen;
  std::wregex shape(L"\\[E\\]\t\t\\d+\t[^\t]+\tthread (\\d) line (\\d+) 0123456789abcdefghij");
  while (std::getline(in, line)) {
    std::wsmatch m;
    if (std::regex_match(line, m, shape))
      seen.emplace(std::stoi(m[1]), std::stoi(m[2]));
  }
  EXPECT_EQ(size_t(kThreads * kLines), seen.size());
}

// Lines keep the order in which their calls happened, across threads: two threads that take turns (each one
// logs only after it saw the other's line written) must appear strictly in turn.
TEST(Log, LinesKeepTheOrderOfTheirCallsAcrossThreads) {
  auto logger = Started();
  constexpr int kTurns = 3000;
  std::atomic<int> turn{0};
  auto player = [&](int me) {
    for (int i = me; i < kTurns; i += 2) {
      while (turn.load() != i)
        std::this_thread::yield();
      melodex::WriteLog(melodex::kLogError, L"turn %d of player %d", i, me);
      turn.store(i + 1);
    }
  };
  std::thread a(player, 0), b(player, 1);
  a.join();
  b.join();
  ASSERT_TRUE(logger->Flush());
  std::wstring text = ReadUtf16(logger->LogFilePath());
  std::wregex shape(L"\tturn (\\d+) of player (\\d)\n");
  int expected = 0;
  for (std::wsregex_iterator it(text.begin(), text.end(), shape), end; it != end; ++it, ++expected) {
    ASSERT_EQ(expected, std::stoi((*it)[1])) << "lines out of order";
    ASSERT_EQ(expected % 2, std::stoi((*it)[2]));
  }
  EXPECT_EQ(kTurns, expected);
}

// After a second without lines the worker's drain job ends; the next line must start a new one and reach the
// outputs by itself, without a Flush.
TEST(Log, LineAfterTheWorkerWentIdleReachesTheOutputsWithoutAFlush) {
  auto logger = Started();
  auto inRing = [](const wchar_t* text) {
    return WaitFor([text] {
      CString path;
      return melodex::SaveMemroyLog(path) == 1 &&
             ReadUtf16(static_cast<const wchar_t*>(path)).find(text) != std::wstring::npos;
    });
  };
  win::ManualClock& clock = win::InstallManualClock(win::NowMs());
  melodex::WriteLog(melodex::kLogInfo, L"before the quiet");
  ASSERT_TRUE(inRing(L"before the quiet"));
  EXPECT_TRUE(logger->DrainJobPosted());  // the clock stands: the job stays however long the check took
  clock.Advance(999);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a few of the job's looks at the clock
  EXPECT_TRUE(logger->DrainJobPosted());
  clock.Advance(501);
  EXPECT_TRUE(WaitFor([&] { return !logger->DrainJobPosted(); }));
  melodex::WriteLog(melodex::kLogInfo, L"after the quiet");
  EXPECT_TRUE(inRing(L"after the quiet"));
  win::SetClock(nullptr);
}

// The peer of LinesWrittenJustBeforeExitReachTheFile: logs from several threads without a Flush and ends.
TEST(Log, ExitPeer) {
  const char* report = getenv("VOCORA_LOG_EXIT_PEER");
  if (!report)
    GTEST_SKIP() << "runs only as the peer of LinesWrittenJustBeforeExitReachTheFile";
  auto logger = Started();
  {
    std::ofstream out(report);
    out << win::WideToUtf8(logger->LogFilePath());
  }
  std::wstring longText(7000, L'y');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2500; ++i)
        melodex::WriteLog(melodex::kLogInfo, L"exit line %d of %d skey=Gone%d", i, t, i);
      melodex::WriteLog(melodex::kLogInfo, L"long %d %s", t, longText.c_str());
    });
  for (auto& t : threads)
    t.join();
}

TEST(Log, LinesWrittenJustBeforeExitReachTheFile) {
  std::string report = vocora::testing::TestHome() + "/exit-peer-log";
  setenv("VOCORA_LOG_EXIT_PEER", report.c_str(), 1);
  const int code = vocora::testing::RunOwnCase("Log.ExitPeer");
  unsetenv("VOCORA_LOG_EXIT_PEER");
  ASSERT_EQ(code, 0);
  std::ifstream in(report);
  std::string path;
  std::getline(in, path);
  ASSERT_FALSE(path.empty());
  std::wstring text = ReadUtf16(win::Utf8ToWide(path));
  size_t lines = 0;
  for (size_t at = text.find(L"\texit line "); at != std::wstring::npos; at = text.find(L"\texit line ", at + 1))
    ++lines;
  EXPECT_EQ(4u * 2500u, lines);
  EXPECT_EQ(std::wstring::npos, text.find(L"Gone"));
  for (int t = 0; t < 4; ++t)
    EXPECT_NE(std::wstring::npos, text.find(win::FormatW(L"\tlong %d ", t) + std::wstring(7000, L'y') + L"\n"));
}

// Callers skip building arguments on this answer: it must follow the masks of both outputs.
TEST(Log, LevelWantedFollowsTheMasks) {
  auto logger = Started();
  EXPECT_TRUE(melodex::LogLevelWanted(melodex::kLogDebug));  // no registry values: every level
  melodex::StopLog();
  EXPECT_FALSE(melodex::LogLevelWanted(melodex::kLogError));
  logger->ChangeLogLevel(1, 12);
  EXPECT_TRUE(melodex::LogLevelWanted(melodex::kLogError));
  EXPECT_FALSE(melodex::LogLevelWanted(melodex::kLogInfo));
  logger->ChangeLogLevel(2, melodex::kLogInfo);
  EXPECT_TRUE(melodex::LogLevelWanted(melodex::kLogInfo));
  EXPECT_FALSE(melodex::LogLevelWanted(melodex::kLogDebug));
}

TEST(Log, ZeroMasksFormatNothingAndRegistryChangesApply) {
  SetMask(L"FILE", 0);
  SetMask(L"MEMORY", 0);
  auto logger = Started();
  melodex::WriteLog(melodex::kLogError, L"never");
  ASSERT_TRUE(logger->Flush());
  EXPECT_EQ(L"", ReadUtf16(logger->LogFilePath()));
  CString exported;
  ASSERT_EQ(1, melodex::SaveMemroyLog(exported));  // nothing logged to memory: an empty export
  EXPECT_EQ(L"", ReadUtf16(static_cast<const wchar_t*>(exported)));

  SetMask(L"FILE", 4);
  ASSERT_TRUE(WaitFor([&] { return logger->Mask(1) == 4; }));
  EXPECT_EQ(0u, logger->Mask(2));  // still set in the key
  melodex::WriteLog(melodex::kLogDebug, L"debug line");
  melodex::WriteLog(melodex::kLogError, L"error line");
  ASSERT_TRUE(logger->Flush());
  std::wstring text = ReadUtf16(logger->LogFilePath());
  EXPECT_EQ(std::wstring::npos, text.find(L"debug line"));
  EXPECT_NE(std::wstring::npos, text.find(L"error line"));
  EXPECT_EQ(std::wstring::npos, text.find(L"never"));
}

TEST(Log, AnyChangeInTheKeyResetsFileMaskToErrors) {
  auto logger = Started();
  EXPECT_EQ(0xFFFFFFFFu, logger->Mask(1));  // no values at start-up: every level
  SetMask(L"Unrelated", 1);
  ASSERT_TRUE(WaitFor([&] { return logger->Mask(1) == 12; }));
}

TEST(Log, MemoryRingWrapsAndExportsOldestFirst) {
  SetMask(L"FILE", 0);
  auto logger = Started();
  ASSERT_EQ(0u, logger->Mask(1));
  const int kLines = 24000;  // about 4.6 MB of UTF-16
  for (int i = 0; i < kLines; ++i)
    melodex::WriteLog(melodex::kLogInfo, L"ring line %06d padding padding padding padding padding", i);
  CString path;
  ASSERT_EQ(1, melodex::ExportMemLog(path));
  std::string raw;
  std::wstring text = ReadUtf16(static_cast<const wchar_t*>(path), &raw);
  EXPECT_EQ(0x400000u, raw.size());
  std::wstring last = win::FormatW(L"ring line %06d padding padding padding padding padding\n", kLines - 1);
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(last, text.substr(text.size() - last.size()));
  // After the first (possibly cut) line, numbers rise one by one.
  std::wistringstream in(text.substr(text.find(L'\n') + 1));
  std::wstring line;
  int previous = -1, count = 0;
  std::wregex number(L".*ring line (\\d{6}) .*");
  while (std::getline(in, line)) {
    std::wsmatch m;
    ASSERT_TRUE(std::regex_match(line, m, number)) << win::WideToUtf8(line);
    int n = std::stoi(m[1]);
    if (previous >= 0) {
      ASSERT_EQ(previous + 1, n);
    }
    previous = n;
    ++count;
  }
  EXPECT_GT(count, 20000);
  // The copy lands in the copy folder.
  std::wstring p = static_cast<const wchar_t*>(path);
  std::wstring copy = melodex::LogCacheRoot() + L"Log/MemroyLog/" + p.substr(p.rfind(L'/') + 1);
  EXPECT_EQ(raw.size(), [&] {
    std::string c;
    ReadUtf16(copy, &c);
    return c.size();
  }());
  // The memory mask came back after the export.
  EXPECT_TRUE(WaitFor([&] { return logger->Mask(2) == 0xFFFFFFFFu; }));
}

TEST(Log, SecretsNeverReachEitherOutput) {
  auto logger = Started();
  melodex::WriteLog(melodex::kLogError, L"GET /cgi?uin=1&skey=@Secret77&x=1 Cookie: sid=Hidden55; a=b");
  melodex::WriteLog(melodex::kLogError, L"Authorization: Basic QmVhcmVy");
  ASSERT_TRUE(logger->Flush());
  CString path;
  ASSERT_EQ(1, melodex::ExportMemLog(path));
  for (const std::wstring& text : {ReadUtf16(logger->LogFilePath()), ReadUtf16(static_cast<const wchar_t*>(path))}) {
    EXPECT_EQ(std::wstring::npos, text.find(L"Secret77"));
    EXPECT_EQ(std::wstring::npos, text.find(L"Hidden55"));
    EXPECT_EQ(std::wstring::npos, text.find(L"QmVhcmVy"));
    EXPECT_NE(std::wstring::npos, text.find(L"uin=1&skey=<redacted len=9 md5="));
  }
}

// Another user on the machine reads none of the logs: the file, the exported memory log and their copies are
// 0600 in 0700 folders, also where an earlier version left the folder 0755.
TEST(Log, LogsAreClosedToOtherUsers) {
  const std::string logFolder = win::ToNativePath(melodex::LogCacheRoot() + L"Log");
  std::filesystem::create_directories(logFolder + "/CantixCommon_tests");
  chmod(logFolder.c_str(), 0755);
  chmod((logFolder + "/CantixCommon_tests").c_str(), 0755);
  auto logger = Started();
  melodex::WriteLog(melodex::kLogError, L"a line");
  ASSERT_TRUE(logger->Flush());
  CString exported;
  ASSERT_EQ(1, melodex::ExportMemLog(exported));
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 01000u;
  };
  const std::string file = win::ToNativePath(logger->LogFilePath());
  const std::string memory = win::ToNativePath(std::wstring(static_cast<const wchar_t*>(exported)));
  EXPECT_EQ(modeOf(file), 0600u) << file;
  EXPECT_EQ(modeOf(memory), 0600u) << memory;
  for (const auto& e : std::filesystem::recursive_directory_iterator(logFolder)) {
    const std::string path = e.path().string();
    EXPECT_EQ(modeOf(path), e.is_directory() ? 0700u : 0600u) << path;
  }
  EXPECT_EQ(modeOf(logFolder), 0700u);
}

TEST(Log, LongLineReachesTheFileWholeAfterBufferedLines) {
  auto logger = Started();
  melodex::WriteLog(melodex::kLogError, L"short before");
  std::wstring longText(6000, L'x');
  melodex::WriteLog(melodex::kLogError, L"%s", longText.c_str());
  ASSERT_TRUE(logger->Flush());
  std::wstring text = ReadUtf16(logger->LogFilePath());
  size_t shortAt = text.find(L"short before");
  size_t longAt = text.find(longText + L"\n");
  ASSERT_NE(std::wstring::npos, shortAt);
  ASSERT_NE(std::wstring::npos, longAt);
  EXPECT_LT(shortAt, longAt);
}

// Lines of every length pass through the same slots lap after lap: a very long one, and the short ones that
// reuse its slot afterwards, each arrive whole and in order.
TEST(Log, LongAndShortLinesShareSlotsAcrossLaps) {
  auto logger = Started();
  const size_t lengths[] = {20000, 3, 17000, 0, 6000};
  for (int lap = 0; lap < 3; ++lap) {
    for (size_t length : lengths)
      melodex::WriteLog(melodex::kLogError, L"lap %d len %u <%s>", lap, static_cast<unsigned>(length),
                        std::wstring(length, wchar_t(L'a' + lap)).c_str());
    for (int i = 0; i < 1500; ++i)  // more than the ring holds: the next lap reuses every slot
      melodex::WriteLog(melodex::kLogError, L"filler %d", i);
  }
  ASSERT_TRUE(logger->Flush());
  std::wstring text = ReadUtf16(logger->LogFilePath());
  size_t at = 0;
  for (int lap = 0; lap < 3; ++lap)
    for (size_t length : lengths) {
      std::wstring line = win::FormatW(L"\tlap %d len %u <", lap, static_cast<unsigned>(length)) +
                          std::wstring(length, wchar_t(L'a' + lap)) + L">\n";
      size_t found = text.find(line, at);
      ASSERT_NE(std::wstring::npos, found) << "lap " << lap << " length " << length;
      at = found + line.size();
    }
}

// A job on the log worker that logs more than the ring holds cannot wait for the worker, which is itself: it
// makes the room, and every line still arrives.
TEST(Log, JobOnTheWorkerLogsMoreThanTheRingHolds) {
  auto logger = Started();
  ASSERT_EQ(1, BoostAsyncThread::GetInstanceLog()->PostTimeOut(
                   [] {
                     for (int i = 0; i < 5000; ++i)
                       melodex::WriteLog(melodex::kLogError, L"worker job line %d", i);
                   },
                   10000));
  ASSERT_TRUE(logger->Flush());
  std::wstring text = ReadUtf16(logger->LogFilePath());
  size_t lines = 0;
  for (size_t at = text.find(L"\tworker job line "); at != std::wstring::npos;
       at = text.find(L"\tworker job line ", at + 1))
    ++lines;
  EXPECT_EQ(5000u, lines);
}

TEST(Log, LinesRunOnTheLogInstanceOfTheAsyncWorker) {
  SetMask(L"FILE", 0);
  auto logger = Started();
  melodex::WriteLog(melodex::kLogInfo, L"through the worker");
  // Jobs run in posting order: once this one ran, the line is in the ring.
  ASSERT_EQ(1, BoostAsyncThread::GetInstanceLog()->PostTimeOut([] {}, 5000));
  CString path;
  ASSERT_EQ(1, melodex::SaveMemroyLog(path));
  EXPECT_NE(std::wstring::npos, ReadUtf16(static_cast<const wchar_t*>(path)).find(L"through the worker"));
}

TEST(Log, StopLogThreadStopsTheWorkerThenTheWatch) {
  auto logger = Started();
  melodex::WriteLog(melodex::kLogError, L"before the stop");
  ASSERT_TRUE(logger->Flush());
  auto before = std::chrono::steady_clock::now();
  melodex::StopLogThread();
  // A watch that ignored the stop would be waited for 3000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
  EXPECT_EQ(FALSE, melodex::ResetLog());  // no watch thread any more
  melodex::WriteLog(melodex::kLogError, L"after the stop");
  EXPECT_FALSE(logger->Flush(100));  // the worker runs nothing more
  SetMask(L"FILE", 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0xFFFFFFFFu, logger->Mask(1));  // nobody watches the key
  std::wstring text = ReadUtf16(logger->LogFilePath());
  EXPECT_NE(std::wstring::npos, text.find(L"before the stop"));
  EXPECT_EQ(std::wstring::npos, text.find(L"after the stop"));
}

// The client's end stops the pool before its last steps: the pool's other threads end (never terminated), the
// log keeps its worker and its watch, so the lines of the rest of the exit still reach the file; the log's own
// stop ends them (StopLogThreadStopsTheWorkerThenTheWatch).
TEST(Log, StoppingThePoolLeavesTheLogItsThreadsAndEndsTheOthers) {
  auto logger = Started();
  BoostAsyncThread* common = BoostAsyncThread::GetInstance();
  ASSERT_EQ(1, common->PostTimeOut([] {}, 3000));
  LogCapture log;
  CZLPThreadPool::Instance().Stop(3000);
  for (const std::wstring& line : log.Texts())
    EXPECT_EQ(std::wstring::npos, line.find(L"TerminateThread")) << win::WideToUtf8(line);
  EXPECT_EQ(0, common->PostTimeOut([] {}, 200)) << "the common worker's thread was stopped";
  EXPECT_EQ(TRUE, melodex::ResetLog()) << "the watch still runs";
  melodex::WriteLog(melodex::kLogError, L"after the pool stop");
  ASSERT_TRUE(logger->Flush());
  EXPECT_NE(std::wstring::npos, ReadUtf16(logger->LogFilePath()).find(L"after the pool stop"));
}

// The worker builds lines without the general formatter: it must give the line format's bytes exactly.
TEST(Log, WorkerLineIsTheLineFormatInUtf16) {
  struct {
    unsigned long level;
    DWORD threadId;
    SYSTEMTIME time;
    std::wstring message;
  } cases[] = {
      {1, 0, {2024, 1, 1, 1, 2, 3, 4, 5}, L"plain"},
      {2, 4294967295u, {1999, 12, 0, 31, 23, 59, 59, 999}, L""},
      {4, 7, {2025, 6, 3, 9, 0, 0, 0, 0}, L"tab\there \u4e2d\u6587"},
      {8, 12345, {2025, 6, 3, 9, 10, 11, 12, 13}, std::wstring(L"beyond ") + wchar_t(0x1F600) + L" the BMP"},
      {16, 1, {2025, 6, 3, 9, 10, 11, 12, 13}, std::wstring(L"lone ") + wchar_t(0xD800) + L" and too big " +
                                                   wchar_t(0x110000)},
  };
  for (auto& c : cases) {
    std::u16string got = u"kept";
    Loger::AppendLine(got, c.level, c.threadId, c.time, c.message);
    EXPECT_EQ(u"kept" + win::ToUtf16(Loger::FormatLine(c.level, c.threadId, c.time, c.message)), got)
        << win::WideToUtf8(c.message);
  }
}

// The caller takes the time, the worker turns it into local time: the stamp must be the caller's local time.
TEST(Log, StampIsTheLocalTimeOfTheCall) {
  setenv("TZ", "XST-8", 1);  // eight hours east of UTC, needs no zone files
  tzset();
  auto logger = Started();
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  melodex::WriteLog(melodex::kLogError, L"stamped");
  GetLocalTime(&after);
  ASSERT_TRUE(logger->Flush());
  std::wstring text = ReadUtf16(logger->LogFilePath());
  std::wsmatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::wregex(L"\t([^\t]+)\tstamped\n"))) << win::WideToUtf8(text);
  auto stamp = [](const SYSTEMTIME& t) {
    return win::FormatW(L"%04d-%02d-%02d %02d:%02d:%02d:%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                        t.wSecond, t.wMilliseconds);
  };
  EXPECT_LE(stamp(before), m[1].str());
  EXPECT_GE(stamp(after), m[1].str());
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  EXPECT_NE(utc.wHour, after.wHour);  // the zone took effect
}

// Lines queued behind one another in a burst still reach the outputs one by one, each redacted.
TEST(Log, BurstOfSecretsIsRedactedLineByLine) {
  auto logger = Started();
  for (int i = 0; i < 3000; ++i)
    melodex::WriteLog(melodex::kLogError, L"n=%d skey=Burst%05d; Cookie: c=Crumb%d", i, i, i);
  ASSERT_TRUE(logger->Flush());
  std::wstring text = ReadUtf16(logger->LogFilePath());
  EXPECT_EQ(std::wstring::npos, text.find(L"Burst"));
  EXPECT_EQ(std::wstring::npos, text.find(L"Crumb"));
  size_t lines = 0;
  for (size_t at = text.find(L"skey=<redacted len=10 md5="); at != std::wstring::npos;
       at = text.find(L"skey=<redacted len=10 md5=", at + 1))
    ++lines;
  EXPECT_EQ(3000u, lines);
  EXPECT_NE(std::wstring::npos, text.find(L"\tn=2999 skey=<redacted"));
}

// A drain never holds the worker for a whole burst: a stop asked while threads keep logging ends in time.
TEST(Log, StopDuringAContinuousBurstEndsInTime) {
  auto logger = Started();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop.load())
        melodex::WriteLog(melodex::kLogError, L"burst line %s", L"0123456789abcdefghij0123456789");
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto before = std::chrono::steady_clock::now();
  melodex::StopLogThread();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
  stop = true;
  for (auto& t : threads)
    t.join();
}

// Texts with secrets in them: what must remain and what must be gone.
struct RedactionCase {
  const wchar_t* in;
  const wchar_t* kept;    // must remain
  const wchar_t* hidden;  // must be gone
};
const RedactionCase kRedactionCases[] = {
    {L"a?key=abc123&b=2", L"&b=2", L"abc123"},
    {L"p_skey=zz9;rest", L";rest", L"zz9"},
    {L"Set-Cookie: id=1; Path=/\r\nnext", L"\r\nnext", L"id=1"},
    {L"login password: hunter2 ok", L" ok", L"hunter2"},
    {L"pwd=\"x y\" next", L"\" next", L"x y"},
    {L"monkey=banana", L"banana", L"<redacted"},
    {L"session_key=S", L"session_key=<redacted len=1", L"=S"},
    // Names match without case.
    {L"GET /a?SKEY=Up1&x=2", L"&x=2", L"Up1"},
    {L"Session_KEY: Up2 x", L" x", L"Up2"},
    {L"COOKIE: a=Up3\nnext", L"\nnext", L"Up3"},
    {L"Server: nginx\r\nContent-Length: 31", L"Server: nginx\r\nContent-Length: 31", L"<redacted"},
    {L"pwd='a\"b' tail", L"' tail", L"a\"b"},
    {L"key=T1\tnext,key=T2,x", L",x", L"T2"},
    {L"\u00fcber_key=V1 next", L" next", L"V1"},  // a name with a letter beyond ASCII
    // The login key and its token in a request address.
    {L"/fcg_login_web?uid=7&openid=O1&openkey=K5ecret&x=1", L"openid=O1&openkey=<redacted len=7", L"K5ecret"},
    {L"fcg_rank_beat?g_tk_openkey=199283&method=get", L"&method=get", L"199283"},
    // Separators at every offset of a four-character group, first and last in the text.
    {L"0123456789abcdefghij key=Z9 tail", L" tail", L"Z9"},
    {L"=lead :colon then PASSWD=Q7", L"=lead :colon then PASSWD=<redacted len=2", L"Q7"},
    {L"Proxy-Authorization: Basic dTpw\r\nX: 1", L"\r\nX: 1", L"dTpw"},
    {L"a:b=c:d=e:", L"a:b=c:d=e:", L"<redacted"},
    {L"x: pwd:", L"pwd:", L"<redacted"},
    // JSON, as page commands and answers carry them: the name quoted, blanks around the colon, numbers.
    {L"{\"openid\":\"O1\",\"openkey\":\"K5ecret\",\"x\":1}", L"\"openid\":\"O1\",\"openkey\":\"<redacted len=7",
     L"K5ecret"},
    {L"{\"skey\" : \"Sk1\", \"n\":2}", L", \"n\":2}", L"Sk1"},
    {L"{'Password':'Pw 1'}", L"'}", L"Pw 1"},
    {L"{\"key\":123456}", L"}", L"123456"},
    {L"[{\"token\":\"T0k\"}]", L"\"}]", L"T0k"},
    {L"{\"data\":\"{\\\"openkey\\\":\\\"Nested9\\\",\\\"a\\\":1}\"}", L"\\\",\\\"a\\\":1}", L"Nested9"},
    {L"{\"cookie\":\"uin=1; skey=Ck2\"}\nnext", L"\"}\nnext", L"Ck2"},
    // The CDN key, the web key and signatures.
    {L"http://cdn/x.mp3?vkey=VK77&guid=3", L"&guid=3", L"VK77"},
    {L"wkey=WK1 next", L" next", L"WK1"},
    {L"OnCDNSpeedInfoOK(), m_strVKey = VK88, next", L", next", L"VK88"},
    {L"m_strWebKey: WB5 x", L" x", L"WB5"},
    {L"userSig: US9, next", L", next", L"US9"},
    {L"access_token=AT3&refresh_token=RT4", L"&refresh_token=<redacted", L"AT3"},
    {L"access_token=AT3&refresh_token=RT4", L"access_token=<redacted", L"RT4"},
    // Words that merely end like a secret, and values of other names, stay.
    {L"{\"hotkey\":\"F5\",\"design\":\"D\",\"mid\":\"003\"}", L"\"hotkey\":\"F5\",\"design\":\"D\",\"mid\":\"003\"", L"<redacted"},
};

TEST(LogRedaction, Cases) {
  for (const RedactionCase& c : kRedactionCases) {
    std::wstring text = c.in;
    melodex::RedactSecrets(text);
    EXPECT_NE(std::wstring::npos, text.find(c.kept)) << win::WideToUtf8(text);
    EXPECT_EQ(std::wstring::npos, text.find(c.hidden)) << win::WideToUtf8(text);
  }
}

}  // namespace

// Threads that go on logging while the process exits meet a logger whose outputs are closed, never a freed one
// (the asan and tsan builds report the use otherwise).
TEST(LogDeathTest, ThreadsLoggingThroughExitFindTheLoggerStillThere) {
  EXPECT_EXIT(
      {
        melodex::WriteLog(2, L"first line");
        for (int i = 0; i < 4; ++i)
          std::thread([i] {
            for (unsigned n = 0;; ++n)
              melodex::WriteLog(2, L"thread %d line %u", i, n);
          }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The peer of TheFirstLineUnderAManualClockDoesNotWaitForIt: the process's first line comes from the start of the
// log worker itself, under a clock that nobody moves.
TEST(Log, ManualClockFirstLinePeer) {
  if (!getenv("VOCORA_LOG_CLOCK_PEER"))
    GTEST_SKIP() << "runs only as the peer of TheFirstLineUnderAManualClockDoesNotWaitForIt";
  win::InstallManualClock(1000);
  ASSERT_NE(BoostAsyncThread::GetInstanceLog(), nullptr);
  melodex::WriteLog(melodex::kLogInfo, L"after the start");
  EXPECT_TRUE(Loger::Instance().IsValid());
}

// The logger's wait for its worker is a wait for another thread, in real time: a logger first made where the
// worker cannot answer yet (its own start, or an exit) goes on after its bound even when a test stopped the clock.
TEST(Log, TheFirstLineUnderAManualClockDoesNotWaitForIt) {
  setenv("VOCORA_LOG_CLOCK_PEER", "1", 1);
  const int code = vocora::testing::RunOwnCase("Log.ManualClockFirstLinePeer", 20);
  unsetenv("VOCORA_LOG_CLOCK_PEER");
  EXPECT_EQ(code, 0);
}
