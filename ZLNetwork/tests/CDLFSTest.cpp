/*
 * Checks the store that puts downloaded bytes on disk, and the cleaner that trims a folder of its
 * files. A test opens a file through the shared CDLFS instance, queues writes under the returned
 * id, waits for the store's own thread to report them to the owner object, then closes and
 * compares the bytes on disk. Queued writes carry an interval, counted in passes of the store, so
 * the tests that depend on passes install a manual clock and step it themselves. The instance
 * outlives a single test, so pass counts are compared with an earlier reading, and ids are closed
 * at the end.
 */
#include <ZLNetwork/CDLFS.h>
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <win/clock.h>
#include <win/text.h>

#include "testing/TestHome.h"

using namespace ZLNetwork;

namespace {

std::wstring Wide(const std::string& s) { return win::MultiByteToWide(s, CP_UTF8); }

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// non-empty contents also proves that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records the store's reports. They arrive on the store's thread while the test thread reads the
// list, so the lock guards both sides.
struct Owner : IDLFSCallback {
  struct Call {
    int error;
    int64_t offset;
    uint32_t length;
    uint32_t user;
    uint64_t pass;
  };
  void OnDLFSWrite(int error, int64_t offset, uint32_t length, uint32_t user) override {
    std::lock_guard<std::mutex> hold(lock);
    // The pass count is read inside the callback, so it belongs to the pass that made the write;
    // read later by the test it could have moved on.
    calls.push_back({error, offset, length, user, CDLFS::Instance()->PassCount()});
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return calls.size();
  }
  std::mutex lock;
  std::vector<Call> calls;
};

// Another thread's work: bounded generously, since a loaded machine may run it late.
bool WaitFor(const std::function<bool()>& done) {
  // The standard steady clock, not the manual one that some tests install: the bound runs out even
  // when the manual clock stands still.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Asked once more after the loop, so a condition that came true during the last sleep still
  // counts.
  return done();
}

TEST(CDLFS, OpenRefusesEmptyPathAndSizeBelowOne) {
  Owner owner;
  std::string dir = vocora::testing::MakeTempDir();
  EXPECT_EQ(CDLFS::Instance()->OpenFile(&owner, L"", 10), 0u);
  EXPECT_EQ(CDLFS::Instance()->OpenFile(&owner, Wide(dir + "/a.bin"), 0), 0u);
  EXPECT_EQ(CDLFS::Instance()->OpenFile(&owner, Wide(dir + "/a.bin"), -5), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/a.bin.zldt"));
  // The arguments are id, offset, bytes, length, interval and user value. These four calls each
  // spoil one: id 0, a negative offset, null bytes, a length of 0. That 5 was never opened here
  // plays no part, since an unknown id is accepted below: a true result means queued, not written.
  EXPECT_FALSE(CDLFS::Instance()->WriteDLAsync(0, 0, "x", 1, 1, 0));
  EXPECT_FALSE(CDLFS::Instance()->WriteDLAsync(5, -1, "x", 1, 1, 0));
  EXPECT_FALSE(CDLFS::Instance()->WriteDLAsync(5, 0, nullptr, 1, 1, 0));
  EXPECT_FALSE(CDLFS::Instance()->WriteDLAsync(5, 0, "x", 0, 1, 0));
  EXPECT_TRUE(CDLFS::Instance()->WriteDLAsync(987654, 0, "x", 1, 1, 0));  // unknown: dropped later
}

TEST(CDLFS, ReopenResizesAndKeepsBytesBelowTheNewLength) {
  Owner owner;
  std::string dir = vocora::testing::MakeTempDir();
  std::string temp = dir + "/sub/a.bin.zldt";
  std::filesystem::create_directories(dir + "/sub");
  std::ofstream(temp, std::ios::binary) << "0123456789";
  uint32_t id = CDLFS::Instance()->OpenFile(&owner, Wide(dir + "/sub/a.bin"), 4);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(CDLFS::Instance()->GetFilePath(id), Wide(temp));
  EXPECT_EQ(ReadAll(temp), "0123");
  // Closing with false leaves the bytes under the .zldt name, which is why the next open finds
  // 0123 and has only to lengthen it.
  ASSERT_TRUE(CDLFS::Instance()->CloseFile(id, false));
  id = CDLFS::Instance()->OpenFile(&owner, Wide(dir + "/sub/a.bin"), 6);
  // Growing from 4 to 6 bytes fills with zeros. The explicit length is needed, as a string built
  // from the literal alone would stop at its first zero byte.
  EXPECT_EQ(ReadAll(temp), std::string("0123\0\0", 6));
  CDLFS::Instance()->CloseFile(id, false);
  // Missing folders are made.
  id = CDLFS::Instance()->OpenFile(&owner, Wide(dir + "/new/deeper/b.bin"), 3);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(std::filesystem::exists(dir + "/new/deeper/b.bin.zldt"));
  CDLFS::Instance()->CloseFile(id, false);
}

TEST(CDLFS, WritesInOffsetOrderAndASecondWriteAtAnOffsetReplacesTheFirst) {
  Owner owner;
  std::string dir = vocora::testing::MakeTempDir();
  uint32_t id = CDLFS::Instance()->OpenFile(&owner, Wide(dir + "/c.bin"), 12);
  ASSERT_NE(id, 0u);
  // The user values that survive (7, 1 and 2 at offsets 0, 4 and 8) all differ, which keeps these
  // adjoining writes from being joined. Four writes are queued but three reports expected: the
  // second one at offset 0 takes the place of the first, with its bytes and its user value.
  CDLFS::Instance()->WriteDLAsync(id, 8, "IJKL", 4, 1, 2);
  CDLFS::Instance()->WriteDLAsync(id, 0, "xxxx", 4, 1, 0);
  CDLFS::Instance()->WriteDLAsync(id, 0, "ABCD", 4, 1, 7);
  CDLFS::Instance()->WriteDLAsync(id, 4, "EFGH", 4, 1, 1);
  ASSERT_TRUE(WaitFor([&] { return owner.Count() == 3; }));
  {
    std::lock_guard<std::mutex> hold(owner.lock);
    EXPECT_EQ(owner.calls[0].offset, 0);
    EXPECT_EQ(owner.calls[0].user, 7u);
    EXPECT_EQ(owner.calls[1].offset, 4);
    EXPECT_EQ(owner.calls[2].offset, 8);
    for (auto& c : owner.calls)
      EXPECT_EQ(c.error, 0);
  }
  // In order, each write began where the last ended: no seek at all.
  auto* file = static_cast<CDLWin32File*>(CDLFS::Instance()->FileForTest(id));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->seeks(), 0);
  // The file position is 12 after the last write, so offset 2 lies behind it. The two bytes turn
  // ABCD into ABzz and leave the rest alone.
  CDLFS::Instance()->WriteDLAsync(id, 2, "zz", 2, 1, 0);
  ASSERT_TRUE(WaitFor([&] { return owner.Count() == 4; }));
  EXPECT_EQ(file->seeks(), 1);  // behind: one absolute seek
  ASSERT_TRUE(CDLFS::Instance()->CloseFile(id, true));
  EXPECT_EQ(ReadAll(dir + "/c.bin"), "ABzzEFGHIJKL");
  EXPECT_EQ(CDLFS::Instance()->GetFilePath(id), L"");
}

// Writes that continue a queued one of the same user value and interval are written and reported as one; any
// other write stays apart. A write at the start of a joined one replaces only as many bytes as it has.
TEST(CDLFS, ContiguousWritesJoinAndAnOverwriteKeepsTheRestOfTheJoinedBytes) {
  win::ManualClock& clock = win::InstallManualClock(1000);  // no pass before all writes are queued
  Owner owner;
  std::string dir = vocora::testing::MakeTempDir();
  CDLFS* store = CDLFS::Instance();
  uint32_t id = store->OpenFile(&owner, Wide(dir + "/j.bin"), 20);
  ASSERT_NE(id, 0u);
  struct Write {
    int64_t offset;
    const char* data;
    uint32_t interval, user;
  } writes[] = {
      {0, "AAAA", 1, 0},   // joined by the next two
      {4, "BBBB", 1, 0},
      {8, "CCCC", 1, 0},
      {12, "DDDD", 1, 1},  // another user value
      {16, "EEEE", 2, 1},  // another interval
      {0, "xx", 1, 0},     // the front of the joined write
  };
  for (const Write& w : writes)
    ASSERT_TRUE(store->WriteDLAsync(id, w.offset, w.data, static_cast<uint32_t>(strlen(w.data)), w.interval, w.user));
  // Five blocks of 4 bytes make 20; the later "xx" overwrites bytes already queued at offset 0 and
  // adds nothing.
  EXPECT_EQ(store->QueuedBytes(), 20u);
  for (int pass = 1; pass <= 2; ++pass) {  // the second pass is the one of interval 2
    // Read before the clock moves: a pass that finished between the advance and the reading would
    // otherwise be missed, and the wait would run to its bound.
    uint64_t before = store->PassCount();
    clock.Advance(100);
    ASSERT_TRUE(WaitFor([&] { return store->PassCount() > before; }));
  }
  ASSERT_TRUE(WaitFor([&] { return owner.Count() == 3; }));
  {
    std::lock_guard<std::mutex> hold(owner.lock);
    EXPECT_EQ(owner.calls[0].offset, 0);
    EXPECT_EQ(owner.calls[0].length, 12u);
    EXPECT_EQ(owner.calls[1].offset, 12);
    EXPECT_EQ(owner.calls[1].length, 4u);
    EXPECT_EQ(owner.calls[2].offset, 16);
  }
  ASSERT_TRUE(store->CloseFile(id, true));
  EXPECT_EQ(ReadAll(dir + "/j.bin"), "xxAABBBBCCCCDDDDEEEE");
}

// Bytes a pass has taken and not yet written still count against the network thread's limit: the queue is
// empty while the owner hears of a write, yet a wait for room waits.
TEST(CDLFS, BytesBeingWrittenCountAgainstTheLimit) {
  // Holds the store's thread inside the callback until the test lets it go, which freezes a pass
  // after it has taken its bytes. The wait gives up the lock meanwhile, so the test can look at
  // the flags.
  struct Blocking : IDLFSCallback {
    void OnDLFSWrite(int, int64_t, uint32_t, uint32_t) override {
      std::unique_lock<std::mutex> hold(lock);
      inside = true;
      changed.notify_all();
      changed.wait(hold, [this] { return released; });
    }
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, released = false;
  } owner;
  std::string dir = vocora::testing::MakeTempDir();
  CDLFS* store = CDLFS::Instance();
  uint32_t id = store->OpenFile(&owner, Wide(dir + "/k.bin"), 4);
  ASSERT_TRUE(store->WriteDLAsync(id, 0, "abcd", 4, 1, 0));
  {
    std::unique_lock<std::mutex> hold(owner.lock);
    ASSERT_TRUE(owner.changed.wait_for(hold, std::chrono::seconds(20), [&] { return owner.inside; }));
  }
  EXPECT_EQ(store->QueuedBytes(), 0u);
  bool waited = false;
  // With a limit of 0, one byte outstanding is enough to make the call wait. The function passed
  // in is called only when it has to, so the flag it sets is the evidence, and its true result
  // ends the wait.
  store->WaitForRoom(0, 2000, [&] {
    waited = true;
    return true;  // seen once is enough
  });
  EXPECT_TRUE(waited);
  {
    // Set under the lock, so the callback cannot test the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard<std::mutex> hold(owner.lock);
    owner.released = true;
  }
  owner.changed.notify_all();
  // The callback must have returned before the second probe, or its 4 bytes could still be counted
  // and the probe would wait again.
  store->WaitForCallbacks();
  waited = false;
  store->WaitForRoom(0, 2000, [&] {
    waited = true;
    return true;
  });
  EXPECT_FALSE(waited);
  store->CloseFile(id, false);
}

TEST(CDLFS, IntervalFourWaitsForTheFourthPass) {
  win::ManualClock& clock = win::InstallManualClock(1000);
  Owner owner;
  std::string dir = vocora::testing::MakeTempDir();
  CDLFS* store = CDLFS::Instance();
  uint32_t id = store->OpenFile(&owner, Wide(dir + "/d.bin"), 4);
  ASSERT_TRUE(store->WriteDLAsync(id, 0, "abcd", 4, 4, 3));
  for (int pass = 1; pass <= 4; ++pass) {
    uint64_t before = store->PassCount();
    clock.Advance(100);
    ASSERT_TRUE(WaitFor([&] { return store->PassCount() > before; }));
    if (pass < 4) {
      EXPECT_EQ(owner.Count(), 0u) << pass;
    }
  }
  ASSERT_TRUE(WaitFor([&] { return owner.Count() == 1; }));
  // A write of interval 4 is made in a pass whose number divides by 4, rather than four passes
  // after it was queued.
  EXPECT_EQ(owner.calls[0].pass % 4, 0u);
  store->CloseFile(id, false);
}

TEST(CDLFS, LargeQueuesAreWrittenWithoutWaitingForThePass) {
  win::InstallManualClock(1000);  // the clock never moves: only the queued size can wake the store
  Owner owner;
  std::string dir = vocora::testing::MakeTempDir();
  CDLFS* store = CDLFS::Instance();
  uint32_t id = store->OpenFile(&owner, Wide(dir + "/e.bin"), 8 << 20);
  std::vector<char> block(1 << 20, 'q');
  for (int i = 0; i < 8; ++i)
    store->WriteDLAsync(id, int64_t(i) << 20, block.data(), 1 << 20, 4, 0);
  // At least four reports, not exactly eight: the blocks adjoin and share user value and interval,
  // so some may be joined and reported together.
  ASSERT_TRUE(WaitFor([&] { return owner.Count() >= 4; }));
  store->CloseFile(id, false);
}

TEST(CDLFS, CloseWithRenameOntoAnExistingTargetFailsAndKeepsTheDataFile) {
  Owner owner;
  std::string dir = vocora::testing::MakeTempDir();
  std::ofstream(dir + "/f.bin") << "old";
  uint32_t id = CDLFS::Instance()->OpenFile(&owner, Wide(dir + "/f.bin"), 3);
  // The rename does not overwrite: the call reports false, and both the old target and the
  // downloaded data stay on disk.
  EXPECT_FALSE(CDLFS::Instance()->CloseFile(id, true));
  EXPECT_TRUE(std::filesystem::exists(dir + "/f.bin.zldt"));
  EXPECT_EQ(ReadAll(dir + "/f.bin"), "old");
  // Forgotten all the same: a later close or write finds nothing.
  EXPECT_FALSE(CDLFS::Instance()->CloseFile(id, false));
  EXPECT_EQ(CDLFS::Instance()->GetFilePath(id), L"");
}

TEST(CDLCache, DeletesAboutHalfOfTheEngineFilesOverTheLimit) {
  std::string dir = vocora::testing::MakeTempDir() + "/";
  const char* names[] = {"a.cache", "b.zldt", "c.zlfpd2", "d.range", "e.cache",
                         "f.cache", "g.cache", "h.cache", "i.cache", "j.cache"};
  for (const char* name : names) {
    std::filesystem::path p(dir + name);
    std::ofstream(p).close();
    // Ten files of 11 MiB make 110 MiB against a limit of 100. Their sizes are equal, so the
    // number of survivors does not depend on which files go first.
    std::filesystem::resize_file(p, 11 << 20);  // sparse: ten of them pass 100 MiB
  }
  std::ofstream(dir + "user.mp3") << "mine";
  // Two things must survive: a file with a foreign extension, and one with an engine extension in
  // a subfolder, since cleaning stays in the folder itself.
  std::filesystem::create_directories(dir + "sub");
  std::ofstream(dir + "sub/k.cache") << "x";
  CDLCache cache;
  cache.m_folder = dir;
  cache.m_limit = 100;
  cache.Clean();
  int left = 0;
  for (const char* name : names)
    left += std::filesystem::exists(dir + name);
  // Seven files go, 77 of the 110 MiB, so cleaning continues well below the limit instead of
  // stopping just under it.
  EXPECT_EQ(left, 3);
  EXPECT_TRUE(std::filesystem::exists(dir + "user.mp3"));
  EXPECT_TRUE(std::filesystem::exists(dir + "sub/k.cache"));

  // Sizes add up in 64 bits: 5 GiB of cache files are over a 4096 MB limit.
  std::string big = vocora::testing::MakeTempDir() + "/";
  for (const char* name : {"x.cache", "y.cache", "z.cache", "w.cache", "v.cache"}) {
    std::ofstream(big + name).close();
    // Five files of 1 GiB: a 32-bit sum would wrap at 4 GiB to 1 GiB, seem to be under the limit,
    // and nothing would be deleted.
    std::filesystem::resize_file(big + name, 1ull << 30);
  }
  CDLCache large;
  large.m_folder = big;
  large.m_limit = 4096;
  large.Clean();
  EXPECT_FALSE(std::filesystem::exists(big + "x.cache"));
  // One file over the limit goes.
  std::string one = vocora::testing::MakeTempDir() + "/";
  std::ofstream(one + "only.cache").close();
  std::filesystem::resize_file(one + "only.cache", 2 << 20);
  CDLCache single;
  single.m_folder = one;
  single.m_limit = 1;
  single.Clean();
  EXPECT_FALSE(std::filesystem::exists(one + "only.cache"));
}

}  // namespace
