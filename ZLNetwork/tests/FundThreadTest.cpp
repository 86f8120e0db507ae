/*
 * Checks the thread wrapper's lifetime rules and the recursive file listing. A Thread runs a
 * member function of an object it is given, and its destructor waits for that function, except
 * when it was never started or is destroyed on its own thread. The object must therefore outlive
 * the Thread, and the tests declare it first.
 */
#include <ZLNetwork/ListFilesRecursive.h>
#include <ZLNetwork/Thread.h>
#include <ZLNetwork/scoped_lock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <win/text.h>
#include "testing/TestHome.h"

namespace {

class Worker {
 public:
  void Loop(void* arg) {
    argWasNull = arg == nullptr;
    while (running)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      // The round is counted only after the loop has ended, so rounds == 1 proves that the
      // function ran to its end.
      fund::lock::scoped_lock<fund::lock::critical_section> hold(lock);
      ++rounds;
    }
  }
  std::atomic<bool> running{true};
  std::atomic<bool> argWasNull{false};
  fund::lock::critical_section lock;
  int rounds = 0;
};

TEST(FundThread, DestructionWaitsForTheMemberFunction) {
  Worker w;
  {
    fund::Thread<fund::BindMember0<Worker>> thread(&w, &Worker::Loop);
    EXPECT_TRUE(thread.finished());
    ASSERT_TRUE(thread.start());
    // The loop may still be running here. Leaving the scope destroys the thread object, which has
    // to wait for the count.
    w.running = false;
  }
  fund::lock::scoped_lock<fund::lock::critical_section> hold(w.lock);
  EXPECT_EQ(w.rounds, 1);
  EXPECT_TRUE(w.argWasNull);
}

TEST(FundThread, NeverStartedIsDestroyedAtOnce) {
  Worker w;  // running stays set: a destructor that waited for a thread would never return
  // The destructor runs on another thread so that the wait for it can be limited to 10 s.
  auto destroyed = std::async(std::launch::async, [&] {
    fund::Thread<fund::BindMember0<Worker>> thread(&w, &Worker::Loop);
    EXPECT_TRUE(thread.finished());
  });
  const bool returned = destroyed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  w.running = false;  // lets a wrongly started loop end, so the test itself ends
  destroyed.wait();
  EXPECT_TRUE(returned);
  fund::lock::scoped_lock<fund::lock::critical_section> hold(w.lock);
  EXPECT_EQ(w.rounds, 0);
}

// An owner that lets go of its Thread from inside the thread's own function (a stop from a notification on that
// thread): the destructor cannot wait for the thread it runs on, and the thread still ends cleanly.
class SelfDeleting {
 public:
  void Loop(void*) {
    // The pointer is cleared before the delete, so the owner never shows a destroyed Thread. What
    // follows touches only the owner.
    delete thread.exchange(nullptr);
    ended.set_value();
  }
  std::atomic<fund::Thread<fund::BindMember0<SelfDeleting>>*> thread{nullptr};
  std::promise<void> ended;
};

TEST(FundThread, AThreadMayDestroyItsOwnThread) {
  SelfDeleting owner;
  auto* thread = new fund::Thread<fund::BindMember0<SelfDeleting>>(&owner, &SelfDeleting::Loop);
  // Must be set before start: otherwise Loop could find null here and delete nothing.
  owner.thread = thread;
  ASSERT_TRUE(thread->start());
  EXPECT_EQ(owner.ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(owner.thread.load(), nullptr);
}

TEST(ListFilesRecursive, SkipsDotFoldersAndFailsForAMissingFolder) {
  namespace fs = std::filesystem;
  fs::path root = vocora::testing::MakeTempDir("list");
  fs::create_directories(root / "sub");
  fs::create_directories(root / ".hidden");
  std::ofstream(root / "a.txt") << "a";
  std::ofstream(root / "sub" / "b.txt") << "b";
  std::ofstream(root / ".hidden" / "c.txt") << "c";
  std::wstring folder = win::Utf8ToWide(root.string());

  // The old entry must be gone afterwards: the call replaces the list and does not append to it.
  std::vector<std::wstring> out{L"stale"};
  ASSERT_TRUE(ListFilesRecursive(folder.c_str(), nullptr, true, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::wstring& p) { return p.ends_with(L"a.txt"); }));
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::wstring& p) { return p.ends_with(L"b.txt"); }));

  // Without recursion only a.txt is left, since b.txt lies in a subfolder.
  ASSERT_TRUE(ListFilesRecursive(folder.c_str(), nullptr, false, out));
  EXPECT_EQ(out.size(), 1u);
  EXPECT_FALSE(ListFilesRecursive((folder + L"/missing").c_str(), nullptr, true, out));
  EXPECT_FALSE(ListFilesRecursive(nullptr, nullptr, true, out));
}

}  // namespace
