#include <gtest/gtest.h>

#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/EncryptFileApi.h>
#include <CantixCommon/Tea.h>
#include <testing/TestHome.h>
#include <win/clock.h>
#include <win/file.h>
#include <win/text.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "LogCapture.h"
#include "codec/CEncryptFileMgr.h"

namespace {

using std::chrono::milliseconds;

// The text an encrypted file holds on disk; empty when it is missing, empty or does not decipher.
std::wstring OnDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty())
    return std::wstring();
  std::string plain(bytes.size(), '\0');
  size_t n = plain.size();
  if (!melodex::TeaDecryptPadded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &n,
                                 reinterpret_cast<unsigned char*>(plain.data())))
    return std::wstring();
  return win::FromUtf16LE(plain.data(), n);
}

// Real-time poll for another thread, generous bound.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done())
      return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return done();
}

bool Logged(LogCapture& log, const std::wstring& start) {
  for (const std::wstring& line : log.Texts())
    if (line.rfind(start, 0) == 0)
      return true;
  return false;
}

// Makes a dirty cached file (which starts the worker) and waits until the worker's run has begun.
std::string StartWorkerWithDirtyFile(LogCapture& log, const wchar_t* text) {
  const std::string path = vocora::testing::MakeTempDir() + "/options.dat";
  EXPECT_EQ(1, melodex::WriteEncryptBufToFile(win::FromNativePath(path).c_str(), text));
  EXPECT_TRUE(Eventually([&] { return Logged(log, L"CZLPThread::CMThread_Run ThreadPoolRun begin"); }));
  std::this_thread::sleep_for(milliseconds(20));  // from the log line into the timed wait
  return path;
}

TEST(EncryptFileWorker, FlushesEveryTenMinutesOfTheClock) {
  win::ManualClock& clock = win::InstallManualClock(1000);
  LogCapture log;
  const std::string path = StartWorkerWithDirtyFile(log, L"volume=3");
  clock.Advance(599999);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(L"", OnDisk(path));  // still only in memory
  clock.Advance(1);
  ASSERT_TRUE(Eventually([&] { return OnDisk(path) == L"volume=3"; }));

  // The worker waits again: the next change goes out one interval later.
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(1, melodex::WriteEncryptBufToFile(win::FromNativePath(path).c_str(), L"volume=9"));
  clock.Advance(600000);
  EXPECT_TRUE(Eventually([&] { return OnDisk(path) == L"volume=9"; }));
}

// Both ways the worker is stopped end its run within the bound and keep the unwritten text for a later flush.
void ExpectStopEndsTheRun(const std::function<void()>& stop) {
  LogCapture log;
  const std::string path = StartWorkerWithDirtyFile(log, L"volume=5");
  const auto start = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2500));
  EXPECT_TRUE(Logged(log, L"CZLPThread::CMThread_Run ThreadPoolRun end"));
  EXPECT_EQ(L"", OnDisk(path));
  melodex::SynEcryptFileToDisk();
  EXPECT_EQ(L"volume=5", OnDisk(path));
}

TEST(EncryptFileWorker, ManagerStopEndsTheRun) {
  ExpectStopEndsTheRun([] { CEncryptFileMgr::Instance().Stop(3000); });
}

TEST(EncryptFileWorker, PoolStopEndsTheRun) {
  ExpectStopEndsTheRun([] { CZLPThreadPool::Instance().Stop(3000); });
}

}  // namespace
