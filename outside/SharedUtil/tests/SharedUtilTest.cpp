// The pool runs tasks on its own named thread in order; the notifier runs posted tasks on its creator's thread, in
// posting order, and drops what is still queued when it goes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <SharedUtil/SharedUtil.h>

#include <future>
#include <memory>

namespace {

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&msg);
}

TEST(SharedUtilTest, PoolTasksRunInOrderOnTheNamedThreadAndEventsComeBackOnTheCreatorsThreadInOrder) {
  EventNotifyMgr notifier;
  EXPECT_EQ(Instance<EventNotifyMgr>::instance.load(), &notifier);
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> where;
  std::string poolName;
  std::promise<void> done;
  {
    ThreadPool pool(1, "UploadThread");
    for (int i = 0; i < 50; ++i)
      pool.Post([&, i] {
        if (i == 0) {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          poolName = name;
        }
        EXPECT_NE(std::this_thread::get_id(), ui);
        notifier.PostEvent([&, i] {
          order.push_back(i);
          where.push_back(std::this_thread::get_id());
        });
        if (i == 49)
          done.set_value();
      });
    done.get_future().wait();
  }
  EXPECT_EQ(poolName, "UploadThread");
  EXPECT_TRUE(order.empty());  // nothing runs until the creator's loop turns
  Pump();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(where[size_t(i)], ui);
  }
}

TEST(SharedUtilTest, NotifierDropsQueuedTasksWhenItGoes) {
  auto count = std::make_shared<int>(0);
  {
    EventNotifyMgr notifier;
    EXPECT_TRUE(notifier.PostEvent([count] { ++*count; }));
  }
  EXPECT_EQ(Instance<EventNotifyMgr>::instance.load(), nullptr);
  Pump();
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(count.use_count(), 1);  // the dropped task was freed
}

}  // namespace
