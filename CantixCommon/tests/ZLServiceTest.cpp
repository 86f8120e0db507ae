/*
 * Checks a task service that runs work on one worker thread and hands completions back to the
 * thread that created it, and a restartable thread class. Tasks write their steps to a shared
 * journal, which the tests compare with the expected order. Completions arrive through the owner's
 * message queue, so a test must pump messages before it can expect them.
 */
#include <gtest/gtest.h>

#include <CantixCommon/CSimpleThread.h>
#include <CantixCommon/ZLService.h>
#include <win/sync.h>
#include <win/thread.h>
#include <win/window.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The worker adds work entries while the owner adds done and release entries, hence the lock. Get
// returns a copy, so a test can walk through it while the worker goes on writing.
struct Journal {
  std::mutex lock;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
};

// The work thread id is atomic because the worker writes it and the test reads it. The other two
// fields are touched on the owner's thread alone. Release does not delete: the tasks live on the
// test's stack and are read afterwards.
struct Task : IZLTask {
  Task(Journal& j, int id) : journal(j), id(id) {}
  void DoWork() override {
    workThread = GetCurrentThreadId();
    journal.Add("work" + std::to_string(id));
  }
  void OnDone() override {
    doneThread = GetCurrentThreadId();
    journal.Add("done" + std::to_string(id));
  }
  void Release() override {
    journal.Add("release" + std::to_string(id));
    released = true;
  }
  Journal& journal;
  int id;
  std::atomic<DWORD> workThread{0};
  DWORD doneThread = 0;
  bool released = false;
};

// Pumps the owner's queue until `pred` holds (bounded).
template <class Pred>
bool PumpUntil(Pred pred) {
  // At most 500 rounds of up to 20 ms, so a completion that never comes fails after about 10
  // seconds of silence instead of hanging.
  for (int i = 0; i < 500 && !pred(); ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&msg);
    // With no handles given, the wait ends on new input or on the timeout. It is skipped once the
    // condition holds.
    if (!pred())
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return pred();
}

TEST(ZLService, TasksRunOnOneWorkerAndCompleteOnTheOwnerInOrder) {
  IZLServiceFactory* factory = CreateZLServiceFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->CreateReserved(), nullptr);
  IZLService* service = factory->CreateNormalService();
  ASSERT_NE(service, nullptr);
  service->WaitIdle();  // idle from the start: returns at once
  Journal journal;
  Task a(journal, 1), b(journal, 2), c(journal, 3);
  service->PostTask(&a);
  service->PostTask(&b);
  service->PostTask(&c);
  // Tasks come back in posting order, so the release of the last one covers all three.
  ASSERT_TRUE(PumpUntil([&] { return c.released; }));
  DWORD owner = GetCurrentThreadId();
  EXPECT_NE(a.workThread.load(), owner);
  EXPECT_EQ(a.workThread.load(), b.workThread.load());
  EXPECT_EQ(b.workThread.load(), c.workThread.load());
  for (Task* t : {&a, &b, &c})
    EXPECT_EQ(t->doneThread, owner);
  std::vector<std::string> done;
  // Work and completion entries may interleave, since the worker can start task 2 before the owner
  // has finished task 1. Just the order within each kind is fixed, so each is filtered out and
  // compared alone.
  for (const std::string& e : journal.Get())
    if (e.rfind("work", 0) != 0)
      done.push_back(e);
  EXPECT_EQ(done, (std::vector<std::string>{"done1", "release1", "done2", "release2", "done3", "release3"}));
  std::vector<std::string> work;
  for (const std::string& e : journal.Get())
    if (e.rfind("work", 0) == 0)
      work.push_back(e);
  EXPECT_EQ(work, (std::vector<std::string>{"work1", "work2", "work3"}));
  service->Release();
  factory->Release();
}

TEST(ZLService, WaitIdleReturnsAfterTheQueueIsDrained) {
  IZLServiceFactory* factory = CreateZLServiceFactory();
  IZLService* service = factory->CreateNormalService();
  Journal journal;
  Task a(journal, 1);
  service->PostTask(&a);
  // Blocks the owner until the worker has run the task. Nothing is pumped meanwhile, so the
  // completion stays queued.
  service->WaitIdle();
  EXPECT_NE(a.workThread.load(), 0u);
  EXPECT_FALSE(a.released);  // completions wait for the owner's loop
  ASSERT_TRUE(PumpUntil([&] { return a.released; }));
  service->Release();
  factory->Release();
}

TEST(ZLService, PostFromAnotherThreadIsRefusedAndTheCallerKeepsTheTask) {
  IZLServiceFactory* factory = CreateZLServiceFactory();
  IZLService* service = factory->CreateNormalService();
  Journal journal;
  Task a(journal, 1);
  // The service accepts calls from the thread that created it, and this thread did not.
  std::thread other([&] {
    service->PostTask(&a);
    service->WaitIdle();  // refused too: returns at once
  });
  other.join();
  service->PostTask(nullptr);  // refused
  // One worker runs tasks in posting order and hands them back in that order: once a task posted after the
  // refused ones is back, anything accepted before it would have run and come back too.
  Task b(journal, 2);
  service->PostTask(&b);
  ASSERT_TRUE(PumpUntil([&] { return b.released; }));
  EXPECT_EQ(journal.Get(), (std::vector<std::string>{"work2", "done2", "release2"}));
  service->Release();
  factory->Release();
  EXPECT_FALSE(a.released);
  EXPECT_EQ(a.workThread.load(), 0u);
}

class CountingThread : public melodex::CSimpleThread {
 public:
  std::atomic<int> runs{0};
  // A manual-reset event: once set it stays set, so it also releases a run that has not reached
  // its wait yet.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread has to end here. Once this destructor is done, the event and the Run override that
  // uses it are gone, so stopping in the base class would be too late.
  ~CountingThread() override {
    SetEvent(go);
    Stop();
    CloseHandle(go);
  }

 protected:
  void Run() override {
    ++runs;
    // Either event ends the run, and the limit of 10 seconds keeps a lost signal from blocking for
    // good.
    HANDLE h[2] = {go, GetStopEvent()};
    WaitForMultipleObjects(2, h, FALSE, 10000);
  }
};

TEST(CSimpleThread, SecondStartIsRefusedStopWaitsForTheThread) {
  CountingThread t;
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(t.Start());
  EXPECT_TRUE(t.IsRunning());
  EXPECT_FALSE(t.Start());
  SetEvent(t.go);
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.runs.load(), 1);
  // Without the reset the second run would find the event still set and end at once.
  ResetEvent(t.go);
  EXPECT_TRUE(t.Start());  // startable again after a stop
}

}  // namespace
