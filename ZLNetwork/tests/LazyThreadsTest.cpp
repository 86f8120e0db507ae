// The file store's and the retry timer's threads are made by their first use, not with the engine: a process
// that only sends requests has neither. First use from two threads at once makes one thread; a stopped store
// makes none.
#include <ZLNetwork/CDLFS.h>
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <win/text.h>

#include "dlfile/CDLRetryTimer.h"
#include "testing/TestHome.h"

using namespace ZLNetwork;

namespace {

int ThreadCount() {
  // A sanitizer may start a thread of its own at the first thread a process makes: make that happen first, so it
  // is counted before the test's own.
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)settled;
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// Another thread's work: bounded generously, since a loaded machine may run it late.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

struct Owner : IDLFSCallback {
  void OnDLFSWrite(int error, int64_t, uint32_t, uint32_t) override {
    if (error == 0)
      ++written;
  }
  std::atomic<int> written{0};
};

// Runs `work` on two threads that start it together, and waits for both.
void TwoAtOnce(const std::function<void(int)>& work) {
  std::atomic<int> ready{0};
  auto run = [&](int which) {
    ++ready;
    while (ready < 2) {
    }
    work(which);
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
}

TEST(LazyThreads, TheFileStoreMakesOneThreadForTwoFirstFilesAtOnceAndNoneOnceStopped) {
  const int before = ThreadCount();
  CDLFS store;
  EXPECT_EQ(ThreadCount(), before);
  const std::string dir = vocora::testing::MakeTempDir();
  Owner owners[2];
  uint32_t ids[2] = {};
  TwoAtOnce([&](int which) {
    ids[which] = store.OpenFile(&owners[which], win::MultiByteToWide(dir + "/f" + std::to_string(which), CP_UTF8), 4);
    store.WriteDLAsync(ids[which], 0, "abcd", 4, 1, 0);
  });
  ASSERT_NE(ids[0], 0u);
  ASSERT_NE(ids[1], 0u);
  ASSERT_TRUE(WaitFor([&] { return owners[0].written == 1 && owners[1].written == 1; }));
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before + 1; }));  // the two starters gone, the store's left
  store.Stop();
  ASSERT_TRUE(WaitFor([&] { return ThreadCount() == before; }));
  // A stopped store still opens files and takes writes, and makes no thread for them.
  Owner late;
  const uint32_t id = store.OpenFile(&late, win::MultiByteToWide(dir + "/late", CP_UTF8), 4);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(store.WriteDLAsync(id, 0, "abcd", 4, 1, 0));
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(late.written, 0);
  store.CloseFile(ids[0], false);
  store.CloseFile(ids[1], false);
  store.CloseFile(id, false);
}

TEST(LazyThreads, TheRetryTimerMakesOneThreadForTwoFirstEntriesAtOnceAndRunsBoth) {
  const int before = ThreadCount();
  CDLRetryTimer& timer = CDLRetryTimer::Instance();
  EXPECT_EQ(ThreadCount(), before);
  std::atomic<int> ran{0};
  int owners[2];
  TwoAtOnce([&](int which) { timer.Schedule(&owners[which], 0, [&] { ++ran; }); });
  ASSERT_TRUE(WaitFor([&] { return ran == 2; }));
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before + 1; }));
}

}  // namespace
