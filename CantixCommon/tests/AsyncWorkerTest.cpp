/*
 * Checks a worker that runs posted jobs on its own thread, first as a local object and then
 * through its two shared instances. The tests synchronise through the queue itself: a job posted
 * last with PostTimeOut returns 1 once it has run, so the jobs posted before it are done too. A
 * timeout of -1 waits without limit and 0 does not wait. The shared instances stay stopped once
 * their tests have stopped them, so a test that needs one running must come earlier.
 */
#include <CantixCommon/BoostAsyncThread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <win/thread.h>

namespace {

using namespace std::chrono_literals;

void Noop() {}

TEST(BoostAsyncThread, JobsRunInPostingOrderOnOneOtherThread) {
  BoostAsyncThread worker;
  worker.Start();
  std::mutex lock;
  std::vector<std::pair<std::string, DWORD>> ran;
  for (const char* name : {"A", "B", "C"}) {
    // name is copied because the loop variable changes before the job runs. lock and ran are
    // captured by reference and are destroyed before worker, so the jobs must finish before the
    // test returns; the wait below ensures that.
    worker.Post([&, name] {
      std::lock_guard<std::mutex> hold(lock);
      ran.push_back({name, GetCurrentThreadId()});
    });
  }
  EXPECT_EQ(worker.PostTimeOut(Noop, -1), 1);
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first, "A");
  EXPECT_EQ(ran[1].first, "B");
  EXPECT_EQ(ran[2].first, "C");
  EXPECT_EQ(ran[0].second, ran[1].second);
  EXPECT_EQ(ran[1].second, ran[2].second);
  EXPECT_NE(ran[0].second, GetCurrentThreadId());
}

TEST(BoostAsyncThread, PostTimeOutZeroReturnsAtOnceAndTheJobStillRuns) {
  BoostAsyncThread worker;
  worker.Start();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // Blocks the worker on the gate, so the next job cannot have started when ran is checked.
  // Without it that check would race with the worker.
  worker.Post([open] { open.wait(); });
  std::atomic<bool> ran{false};
  EXPECT_EQ(worker.PostTimeOut([&] { ran = true; }, 0), 0);
  EXPECT_FALSE(ran);
  gate.set_value();
  // INFINITE converted to int is -1, the same unlimited wait as elsewhere.
  EXPECT_EQ(worker.PostTimeOut(Noop, static_cast<int>(INFINITE)), 1);
  EXPECT_TRUE(ran);
}

TEST(BoostAsyncThread, AThrowingJobDoesNotStopTheWorker) {
  BoostAsyncThread worker;
  worker.Start();
  worker.Post([] { throw std::runtime_error("job failed"); });
  worker.Post(boost::function<void()>());
  std::atomic<bool> ran{false};
  EXPECT_EQ(worker.PostTimeOut([&] { ran = true; }, -1), 1);
  EXPECT_TRUE(ran);
}

TEST(BoostAsyncThread, DestroyingAStoppedWorkerFreesQueuedJobsUnrun) {
  // Counts the living copies of the job: one here plus one in the queue makes 2, and a return to 1
  // shows that the destructor destroyed the job.
  auto token = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  {
    BoostAsyncThread worker;
    worker.Start();
    worker.Stop(3000);
    worker.Start();  // started once: a stopped worker does not come back
    worker.Post([token, &ran] { ran = true; });
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(ran);
}

// Only a post into an empty queue wakes the worker: posts racing with its going to sleep must not be stranded.
TEST(BoostAsyncThread, PostsFromManyThreadsAllRunWhileTheWorkerKeepsFallingAsleep) {
  BoostAsyncThread worker;
  worker.Start();
  constexpr int kThreads = 8, kPosts = 2000;
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        worker.Post([&] { ran.fetch_add(1); });
        // Adding t staggers the pauses between threads; a thread pauses 31 or 32 times in its 2000
        // posts.
        if ((i + t) % 64 == 0)
          std::this_thread::sleep_for(50us);  // lets the queue run dry now and then
      }
    });
  for (auto& p : posters)
    p.join();
  // The posters are joined first, so this job queues behind all 16000 others. The ten-second bound
  // turns a lost wake-up into a failure instead of a hang.
  EXPECT_EQ(worker.PostTimeOut(Noop, 10000), 1);
  EXPECT_EQ(ran.load(), kThreads * kPosts);
  for (int i = 0; i < 200; ++i) {  // one at a time into an empty queue: each must wake the worker
    ASSERT_EQ(worker.PostTimeOut(Noop, 10000), 1);
  }
}

TEST(BoostAsyncThread, PostAfterStopCommonBoostThreadNeverRuns) {
  BoostAsyncThread* common = BoostAsyncThread::GetInstance();
  ASSERT_EQ(common, BoostAsyncThread::GetInstance());
  EXPECT_EQ(common->PostTimeOut(Noop, -1), 1);
  BoostAsyncThread::StopCommonBoostThread(3000);
  std::atomic<bool> ran{false};
  BoostAsyncThread::GetInstance()->Post([&] { ran = true; });
  EXPECT_EQ(BoostAsyncThread::GetInstance()->PostTimeOut(Noop, 0), 0);
  // Gives a worker that was still alive time to run the job, so that the check of ran means
  // something.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran);
}

TEST(BoostAsyncThread, LogWorkerIsASeparateSingleton) {
  BoostAsyncThread* log = BoostAsyncThread::GetInstanceLog();
  EXPECT_NE(log, BoostAsyncThread::GetInstance());
  EXPECT_EQ(log->PostTimeOut(Noop, -1), 1);
  BoostAsyncThread::StopLogThread(3000);
}

}  // namespace
