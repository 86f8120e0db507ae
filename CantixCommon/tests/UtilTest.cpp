/*
 * Checks shared helpers: rate gates, tick and file time arithmetic, text splitting and formatting,
 * registry answers, zip writing, name lookup, process control and resources. The gates run on a
 * manual clock that moves only when a test advances it, while the zip, lookup and process tests
 * use real files, the real resolver and real processes. Two tests store the same qua value and
 * both expect it to be absent at their start, so each needs a registry without it. Archives are
 * read back through the unzip tool, which must be installed.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <CantixCommon/CFrequenceControl.h>
#include <CantixCommon/CIntervalControl.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/Formatters.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/FunctionalModule.h>
#include <CantixCommon/ResourceModule.h>
#include <testing/TestHome.h>
#include <win/net.h>
#include <win/text.h>
#include <win/clock.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/thread.h>

#include "LogCapture.h"

namespace {

// Installs a manual clock well past 0 (as a real tick count is) for one test.
struct ManualTime : ::testing::Test {
  // The process's own manual clock: threads of the logger may read it after the test.
  win::ManualClock& clock = win::InstallManualClock(100000);
  // Nothing is left to do here: the initializer of the clock member installed the manual clock
  // when the fixture was built.
  void SetUp() override {}
  // Takes the manual clock out again, so that later tests do not run on a time that stands still.
  void TearDown() override { win::SetClock(nullptr); }
};

using RateLimits = ManualTime;

TEST_F(RateLimits, FrequenceControlPassesOnTimeOrCount) {
  CFrequenceControl gate(1000, 3);
  // The calls come at 0, 2, 4 and 6 ms. The first passes, and the fourth passes by count, being
  // the third call since then, although only 6 of the 1000 ms are over.
  BOOL expected[] = {TRUE, FALSE, FALSE, TRUE};
  for (BOOL e : expected) {
    EXPECT_EQ(e, gate.IsFrequenceOK());
    clock.Advance(2);
  }
  // The loop left the clock 2 ms after the last pass, so this call comes 1002 ms after it and
  // passes by time, as the first call since that pass.
  clock.Advance(1000);
  EXPECT_TRUE(gate.IsFrequenceOK());
}

TEST_F(RateLimits, WriteTestLimiterPassesCalls1And21) {
  // The clock stands still here, so only the count can open the gate: call 1 passes, then the 20th
  // call after it, which is 21. The next would be 41, beyond the 25 made.
  CFrequenceControl gate(30000, 20);
  std::vector<int> passed;
  for (int call = 1; call <= 25; ++call)
    if (gate.IsFrequenceOK())
      passed.push_back(call);
  EXPECT_EQ((std::vector<int>{1, 21}), passed);
}

// Unlike CFrequenceControl, this gate refuses its first call. The last check shows that a pass
// restarts the interval: 601 ms after the start, but only 100 ms after the pass, the answer is
// FALSE.
TEST_F(RateLimits, IntervalGateFiresOnlyAfterMoreThanTheInterval) {
  CIntervalControl gate(500);
  EXPECT_FALSE(gate.IsItTime());
  clock.Advance(500);
  EXPECT_FALSE(gate.IsItTime());  // exactly the interval: not yet
  clock.Advance(1);
  EXPECT_TRUE(gate.IsItTime());
  clock.Advance(100);
  EXPECT_FALSE(gate.IsItTime());
}

TEST(Util, TickDistanceAndIpTexts) {
  EXPECT_EQ(5u, CUtil::GetTickDistance(5, 10));
  // An end below the start is taken as a wrapped counter: 0xFFFFFFFF - 10 + 5.
  EXPECT_EQ(0xFFFFFFFFu - 5u, CUtil::GetTickDistance(10, 5));  // 2^32 - 6
  // The check does not ask for four numbers: a lone space or dot passes, while a letter or an
  // empty text fails. The wide and narrow versions must agree on each row.
  struct {
    const wchar_t* text;
    BOOL ip;
  } cases[] = {{L"192.168.0.1", TRUE}, {L" ", TRUE}, {L".", TRUE}, {L"1.2.3.4a", FALSE}, {L"", FALSE}};
  for (auto& c : cases) {
    EXPECT_EQ(c.ip, CUtil::IsIPAddress(c.text)) << win::WideToUtf8(c.text);
    EXPECT_EQ(c.ip, CUtil::IsIPAddressA(win::WideToUtf8(c.text).c_str()));
  }
}

TEST(Util, SplitKeepsEmptyPieces) {
  // The piece already in the list must survive, since split appends to its output. The trailing
  // comma yields a last empty piece, so the text adds four.
  std::vector<std::wstring> out{L"kept"};
  CUtil::split(L"a,,b,", out, L",");
  EXPECT_EQ((std::vector<std::wstring>{L"kept", L"a", L"", L"b", L""}), out);
  std::vector<std::wstring> whole;
  // An empty separator cuts nothing and gives the whole text as one piece.
  CUtil::split(L"x,y", whole, L"");
  EXPECT_EQ((std::vector<std::wstring>{L"x,y"}), whole);
}

// Splits a 64-bit count of 100 ns units into the low and high halves of a FILETIME.
FILETIME Ft(uint64_t v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

TEST(Util, FileTimeDifferences) {
  // One millisecond is 10000 units of 100 ns.
  const uint64_t ms = 10000;
  uint64_t base = 133000000000000000ull;
  EXPECT_EQ(61000u, CUtil::DiffFileTimeForProf(Ft(base), Ft(base + 61000 * ms)));
  // 90 minutes are 5400000 ms, which would fit in 32 bits, yet the profiling version answers with
  // a marker for too long a span. An end before the start, even by one unit, gives the other
  // marker, 0xFFFFFFFF. DiffFileTime returns the same 90 minutes in full.
  EXPECT_EQ(0xFFFFFFFEu, CUtil::DiffFileTimeForProf(Ft(base), Ft(base + 90 * 60000 * ms)));
  EXPECT_EQ(0xFFFFFFFFu, CUtil::DiffFileTimeForProf(Ft(base + 1), Ft(base)));
  EXPECT_EQ(90ull * 60000, CUtil::DiffFileTime(Ft(base), Ft(base + 90 * 60000 * ms)));
  EXPECT_EQ(3ull * 86400000 + 5, CUtil::DiffFileTime(Ft(base), Ft(base + (3ull * 86400000 + 5) * ms)));
}

// The user agent of every request asks for the identity on the network library's threads; with no value stored
// each call reads again, so the readers must not write one shared string at once.
TEST(Util, ClientIdentityFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([] {
      for (int n = 0; n < 50; ++n)
        EXPECT_EQ(L"", CUtil::GetQua());
    });
  for (std::thread& t : threads)
    t.join();
  // The value is written only after the first readers are joined, as they all expect an empty
  // answer.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const wchar_t qua[] = L"V1_LNX_2";
  RegSetValueExW(key, L"qua", 0, REG_SZ, reinterpret_cast<const BYTE*>(qua), sizeof qua);
  RegCloseKey(key);
  // Sized before the threads start and never resized, so each thread writes only its own element
  // and needs no lock.
  std::vector<std::wstring> seen(6);
  threads.clear();
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n)
        seen[i] = CUtil::GetQua();
    });
  for (std::thread& t : threads)
    t.join();
  for (const std::wstring& q : seen)
    EXPECT_EQ(L"V1_LNX_2", q);
}

TEST(Util, RegistryBackedAnswers) {
  EXPECT_EQ(L"", CUtil::GetQua());
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const wchar_t qua[] = L"V1_LNX_2";
  // sizeof counts bytes and includes the terminating null, which REG_SZ data should carry.
  RegSetValueExW(key, L"qua", 0, REG_SZ, reinterpret_cast<const BYTE*>(qua), sizeof qua);
  RegCloseKey(key);
  EXPECT_EQ(L"V1_LNX_2", CUtil::GetQua());
  unsigned cpus = 0, mhz = 7;
  EXPECT_FALSE(CUtil::GetCPUInfo(&cpus, nullptr));
  // The call fails for want of the key, but the processor count is still filled in, as the next
  // check shows.
  EXPECT_FALSE(CUtil::GetCPUInfo(&cpus, &mhz));  // no processor key in our registry
  EXPECT_GE(cpus, 1u);
  // The key is made without any values: its presence alone turns the answer to TRUE, and the
  // missing speed reads as 0 in place of the 7 set above.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                           0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  EXPECT_TRUE(CUtil::GetCPUInfo(&cpus, &mhz));
  EXPECT_EQ(0u, mhz);
  EXPECT_FLOAT_EQ(1.0f, CUtil::CantixGetDPIScaling());
}

TEST(Util, DnsServersFromResolvConf) {
  std::string file = vocora::testing::MakeTempDir() + "/resolv.conf";
  // Only the nameserver lines count, and their order in the file is kept.
  std::ofstream(file) << "# comment\nnameserver 10.0.0.2\nsearch lan\nnameserver 1.1.1.1\n";
  std::list<std::wstring> out;
  ASSERT_TRUE(CUtil::ReadDNSServers(file.c_str(), out));
  EXPECT_EQ((std::list<std::wstring>{L"10.0.0.2", L"1.1.1.1"}), out);
  EXPECT_FALSE(CUtil::ReadDNSServers("/no/such/resolv.conf", out));
}

TEST(Util, CompressAndEncodeIsUpperHex) {
  std::wstring out = CUtil::CompressAndEncodeData(L"hello hello hello");
  ASSERT_FALSE(out.empty());
  // Every compressed byte becomes two digits.
  EXPECT_EQ(0u, out.size() % 2);
  EXPECT_EQ(std::wstring::npos, out.find_first_not_of(L"0123456789ABCDEF"));
  EXPECT_EQ(L"789C", out.substr(0, 4));  // zlib header at the default level
  // Empty input gives empty text, not the encoding of an empty zlib stream.
  EXPECT_EQ(L"", CUtil::CompressAndEncodeData(L""));
}

// Returns what the command prints to standard output. The exit status is dropped, so a caller that
// needs it must have the command print something on failure.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p)
    return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
    out.append(buffer, n);
  pclose(p);
  return out;
}

// The entry names `unzip -l` lists, in archive order.
std::vector<std::string> ZipNames(const std::string& zip) {
  std::istringstream in(Shell("unzip -l '" + zip + "'"));
  std::vector<std::string> names;
  // A row is size, date, time and name. The heading and dashes do not begin with a number, and the
  // totals row ends after "files", so none of them match. The last group runs to the end of the
  // line and keeps names with spaces whole.
  std::regex row(R"(\s*\d+\s+\S+\s+\S+\s+(\S.*))");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row))
      names.push_back(m[1]);
  }
  return names;
}

struct ZipCase : ::testing::Test {
  std::string root = vocora::testing::MakeTempDir() + "/logs";
  std::string big = [] {
    std::string text;
    for (int i = 0; text.size() < 30000; ++i)  // three reads of the 10240-byte buffer
      text += "line " + std::to_string(i) + "\n";
    return text;
  }();
  void SetUp() override {
    ASSERT_EQ(0, system(("mkdir -p '" + root + "/sub'").c_str()));
    // The unnamed streams close at the end of their statements, so the contents are written out
    // before a test zips them.
    std::ofstream(root + "/a.txt") << "first";
    std::ofstream(root + "/sub/b.log") << big;
  }
  std::wstring W(const std::string& path) { return win::Utf8ToWide(path); }
};

TEST_F(ZipCase, CompressFilesWritesTheZipWithPathsKeptOrDropped) {
  struct {
    BOOL keep;
    std::vector<std::string> names;
  } cases[] = {{TRUE, {"a.txt", "sub/b.log"}}, {FALSE, {"a.txt", "b.log"}}};
  for (auto& c : cases) {
    // The argument goes in as the target folder and comes back as the path of the zip made in it,
    // so each case needs a fresh copy.
    std::wstring folder = W(root);
    ASSERT_EQ(0, CUtil::CompressFiles(folder, {W(root + "/a.txt"), W(root + "/sub/b.log")}, c.keep));
    std::string zip = win::WideToUtf8(folder);
    EXPECT_TRUE(std::regex_match(zip.substr(root.size()), std::regex(R"(/tempfile\d{14}\.zip)"))) << zip;
    EXPECT_EQ(c.names, ZipNames(zip));
    EXPECT_EQ("first", Shell("unzip -p '" + zip + "' '" + c.names[0] + "'"));
    EXPECT_EQ(big, Shell("unzip -p '" + zip + "' '" + c.names[1] + "'"));
    // Shell drops the exit status, so a failed integrity test has to show itself by printing a
    // word.
    EXPECT_EQ("", Shell("unzip -tq '" + zip + "' >/dev/null 2>&1 || echo broken"));
    remove(zip.c_str());
  }
}

TEST_F(ZipCase, CompressFilesStopsAtAMissingFileAndStillGivesThePath) {
  LogCapture log;
  std::wstring folder = W(root);
  std::wstring missing = W(root + "/gone.txt");
  // The error code of the failed open is returned, and the third file is not tried. The archive is
  // still finished, since unzip can list it below.
  EXPECT_EQ(ENOENT, CUtil::CompressFiles(folder, {W(root + "/a.txt"), missing, W(root + "/sub/b.log")}, TRUE));
  std::string zip = win::WideToUtf8(folder);
  ASSERT_NE(W(root), folder);
  // The entry of the missing file was opened (empty); b.log was never reached.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "gone.txt"}), ZipNames(zip));
  EXPECT_TRUE(log.Has(L"CUtil::CompressOneFile:CAN'T open " + missing + L".", melodex::kLogError));
}

TEST(Util, IpAddressesByNameGoOnAfterAFailedName) {
  LogCapture log;
  std::multimap<std::wstring, std::wstring> out;
  CUtil::GetIPAddressByName({L"no-such-host.invalid", L"localhost"}, out);
  EXPECT_EQ(0u, out.count(L"no-such-host.invalid"));
  auto [from, to] = out.equal_range(L"localhost");
  std::vector<std::wstring> addresses;
  for (auto it = from; it != to; ++it)
    addresses.push_back(it->second);
  // The name may have further addresses, so the test looks for this one among them.
  EXPECT_NE(addresses.end(), std::find(addresses.begin(), addresses.end(), L"127.0.0.1"));
  bool logged = false;
  for (const std::wstring& line : log.Texts())
    logged |= line.rfind(L"DnsQuery for no-such-host.invalid failed with errno ", 0) == 0;
  EXPECT_TRUE(logged);
}

// Here the socket layer is healthy: TRUE, and the check's own start is undone, leaving the caller's in place.
TEST(Util, WinSockServiceProviderIsHealthyAndTheCheckCleansUpItsOwnStart) {
  WSADATA data;
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  EXPECT_TRUE(CUtil::CheckWinSockServiceProviderState());
  // WSAStartup calls are counted. A start left behind by either check would make the second
  // WSACleanup below succeed.
  EXPECT_TRUE(CUtil::CheckWinSockServiceProviderState());
  EXPECT_EQ(0, WSACleanup());             // the caller's start was still there
  EXPECT_EQ(SOCKET_ERROR, WSACleanup());  // and nothing more
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
}

// The ending goes by program path, so the test runs a copy of sleep of its own: ending /bin/sleep itself would end
// every sleep on the machine, other users' and other tests' included.
TEST(Util, ProcessStartAndEnd) {
  const std::string image = vocora::testing::MakeTempDir("own-sleep") + "/sleep";
  {
    // The block closes the copy before it is run, because Linux refuses to execute a file that is
    // still open for writing.
    std::ifstream from("/bin/sleep", std::ios::binary);
    std::ofstream to(image, std::ios::binary);
    to << from.rdbuf();
    ASSERT_TRUE(from && to);
  }
  // The stream creates the copy without execute permission.
  ASSERT_EQ(0, chmod(image.c_str(), 0700));
  HANDLE other = CUtil::CreateProcessWithCurrentProcessToken(L"/bin/sleep 30", nullptr);
  ASSERT_NE(nullptr, other);
  DWORD thread = 0;
  HANDLE p = CUtil::CreateProcessWithCurrentProcessToken(win::Utf8ToWide(image + " 30").c_str(), &thread);
  ASSERT_NE(nullptr, p);
  EXPECT_NE(0u, thread);
  // The first path belongs to no process started here; one matching path in the list is enough for
  // TRUE.
  std::vector<std::wstring> paths{L"/opt/other/player", win::Utf8ToWide(image)};
  EXPECT_TRUE(CUtil::TerminalProcessByAppPath(paths));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 5000));
  CloseHandle(p);
  // A sleep at another path is left running.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(other, 200));
  TerminateProcess(other, 1);
  CloseHandle(other);
  std::vector<std::wstring> none;
  EXPECT_FALSE(CUtil::TerminalProcessByAppPath(none));
  // The cast picks the overload that takes a single path.
  EXPECT_FALSE(CUtil::TerminalProcessByAppPath(static_cast<LPCWSTR>(nullptr)));
  unsigned parent = 0;
  EXPECT_TRUE(CUtil::GetParentProcessId(parent));
  EXPECT_NE(0u, parent);
}

TEST(Formatters, Cases) {
  EXPECT_EQ(L"128kbps", melodex::FormatBitRate(128));
  // Speeds step at 1000, not 1024, and kilobytes are cut rather than rounded: 999999 gives 999.
  // Two decimals appear from a million on.
  struct {
    long v;
    const wchar_t* text;
  } speeds[] = {{999, L"999B/S"}, {1000, L"1KB/S"}, {999999, L"999KB/S"}, {1000000, L"1.00MB/S"}};
  for (auto& c : speeds)
    EXPECT_EQ(c.text, melodex::FormatSpeed(c.v));
  // Sizes step at 1024, and the second argument is the number of decimals: 1536 / 1024 gives 1.50
  // with 2. Asking for 3 gives an empty text.
  EXPECT_EQ(L"1023B", melodex::FormatSize(1023, 1));
  EXPECT_EQ(L"1.0K", melodex::FormatSize(1024, 1));
  EXPECT_EQ(L"1.50K", melodex::FormatSize(1536, 2));
  EXPECT_EQ(L"", melodex::FormatSize(1536, 3));
  EXPECT_EQ(L"2.0M", melodex::FormatSize(2 * 1048576, 1));
  // Hours appear only from 3600 seconds on, and a negative duration counts as zero.
  EXPECT_EQ(L"59:59", melodex::FormatDuration(3599));
  EXPECT_EQ(L"1:00:00", melodex::FormatDuration(3600));
  EXPECT_EQ(L"00:00", melodex::FormatDuration(-5));
  EXPECT_EQ(L"1.00M", melodex::FormatMegaSize(1048576));
}

TEST(Resources, StringsAndRawData) {
  ASSERT_NE(nullptr, melodex::GetResourceHandle());
  CStringW text;
  ASSERT_TRUE(melodex::LoadStringW(1111, text));
  // Position 0 means that the text begins with this extension.
  EXPECT_EQ(0, std::wstring(static_cast<const wchar_t*>(text)).find(L".mp3 "));
  CStringW unchanged = L"x";
  // An unknown id must leave the caller's text as it was.
  EXPECT_FALSE(melodex::FormatString(unchanged, 4242, 1));
  EXPECT_EQ(L"x", std::wstring(static_cast<const wchar_t*>(unchanged)));
  int size = 0;
  const auto* png = static_cast<const unsigned char*>(melodex::DllGetResData(1625, &size, L"png"));
  ASSERT_NE(nullptr, png);
  EXPECT_GT(size, 8);
  EXPECT_EQ(0x89, png[0]);
  // The type is part of the lookup: the id that was found as png is not found as ICON.
  EXPECT_EQ(nullptr, melodex::DllGetResData(1625, &size, L"ICON"));
  HICON icon;
  EXPECT_FALSE(melodex::LoadIconW(1, icon));
}

TEST(FeatureSwitch, MarkerMadeLaterIsNotSeen) {
  std::string marker = vocora::testing::ProgramDir() + "/loadlocalzrc.ini";
  // A marker left by an earlier run would spoil the first answer. That answer is settled by the
  // first call at the latest, so creating the file afterwards changes nothing.
  remove(marker.c_str());
  EXPECT_FALSE(FunctionalModule::IsDirectLoadLocalZrcFile());
  std::ofstream(marker) << "";
  EXPECT_FALSE(FunctionalModule::IsDirectLoadLocalZrcFile());
  remove(marker.c_str());
}

}  // namespace
