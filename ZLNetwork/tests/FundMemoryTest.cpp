/*
 * Checks the memory and ownership helpers: a counted pointer, a fixed queue of pointers, a ring
 * that makes its items late, a growing byte buffer and a one-per-process object. Counted, LazyItem
 * and Made count their own constructions in statics, which is how a test sees what was made or
 * destroyed. Those counts are not reset: Counted must be back at 0 when a test ends, and LazyItem
 * and Made serve one test each.
 */
#include <ZLNetwork/Cache.h>
#include <ZLNetwork/DataBuf.h>
#include <ZLNetwork/MsgQueue.h>
#include <ZLNetwork/ProcessInstance.h>
#include <ZLNetwork/mtshared_ptr.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Counted {
  static std::atomic<int> alive;
  Counted() { ++alive; }
  virtual ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};

TEST(MtSharedPtr, LastOfThreeCopiesDeletesOnce) {
  fund::mtshared_ptr<Counted> a(new Counted);
  {
    fund::mtshared_ptr<Counted> b(a);
    fund::mtshared_ptr<Counted> c;
    c = b;
    // release gives the number of owners left: three copies go 2, 1, 0, and the object lives until
    // the last.
    EXPECT_EQ(a.release(), 2);
    EXPECT_EQ(b.release(), 1);
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(c.release(), 0);
    EXPECT_EQ(Counted::alive, 0);
  }
  fund::mtshared_ptr<Counted> empty;
  // A default pointer has no counter and answers -1. One built from a null pointer has a counter,
  // which goes from 1 to 0.
  EXPECT_EQ(empty.release(), -1);
  fund::mtshared_ptr<Counted> null(nullptr);  // carries a counter
  EXPECT_EQ(null.release(), 0);
}

TEST(MtSharedPtr, ResetReleasesTheOldObjectAndCopiesOnThreadsCount) {
  fund::mtshared_ptr<Counted> p(new Counted);
  // The new object is made before reset drops the old one, so alive goes 1, 2, 1.
  p.reset(new Counted);
  EXPECT_EQ(Counted::alive, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread owns a copy of p and makes and drops 500 more. After the joins p must be the
    // last owner, so its release gives 0.
    threads.emplace_back([copy = p] {
      for (int i = 0; i < 500; ++i) {
        fund::mtshared_ptr<Counted> more(copy);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(p.release(), 0);
  EXPECT_EQ(Counted::alive, 0);
}

TEST(MsgQueue, HoldsExactly256AndWraps) {
  MsgQueue q;
  // Only the addresses are used; the values are never read.
  int items[300];
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(q.Push(&items[i]));
  EXPECT_FALSE(q.Push(&items[256]));
  void* out = nullptr;
  ASSERT_TRUE(q.Pop(out));
  EXPECT_EQ(out, &items[0]);
  EXPECT_TRUE(q.Push(&items[256]));  // write index wrapped to 0
  // Items leave in the order they came, so the one pushed after the wrap, items[256], comes out
  // last.
  for (int i = 1; i <= 256; ++i) {
    ASSERT_TRUE(q.Pop(out));
    EXPECT_EQ(out, &items[i]);
  }
  EXPECT_FALSE(q.Pop(out));
  EXPECT_EQ(q.Count(), 0);
}

TEST(Cache, AdvanceRunsRoundTheRing) {
  fund::Cache<int> ring(3);
  int* first = ring.Current();
  ring.Advance();
  ring.Advance();
  EXPECT_NE(ring.Current(), first);
  // With three slots the third step leads from the last slot back to the first.
  ring.Advance();
  EXPECT_EQ(ring.Current(), first);
}

// Made when the ring first reaches it, so a pool costs nothing for the items it never reached.
struct LazyItem {
  LazyItem() : value(7) { ++made; }
  ~LazyItem() { ++gone; }
  int value;
  static inline int made = 0;
  static inline int gone = 0;
};

// Items are made when the ring first reaches them, each once, and every one made is destroyed with the pool.
TEST(Cache, MakesItemsOnFirstVisitOnly) {
  {
    fund::Cache<LazyItem> ring(4);
    EXPECT_EQ(LazyItem::made, 0);
    LazyItem* first = ring.Current();
    EXPECT_EQ(ring.Current(), first);
    EXPECT_EQ(LazyItem::made, 1);
    first->value = 9;
    ring.Advance();
    EXPECT_EQ(ring.Current()->value, 7);
    EXPECT_EQ(LazyItem::made, 2);
    // Three steps lead from slot 1 over 2 and 3 back to 0. Current is not called on the way, so
    // slots 2 and 3 stay unmade and the count stays at 2.
    for (int i = 0; i < 3; ++i)
      ring.Advance();
    // Round the ring: the same first item, with what was written into it, not a new one.
    EXPECT_EQ(ring.Current(), first);
    EXPECT_EQ(first->value, 9);
    EXPECT_EQ(LazyItem::made, 2);
  }
  EXPECT_EQ(LazyItem::gone, 2);
  fund::Cache<LazyItem> none(0);
  // A ring of no slots has no item to give, so Current answers null.
  EXPECT_EQ(none.Current(), nullptr);
}

TEST(DataBuf, GrowthSteps) {
  // A buffer attached with length 0 does not own memory and refuses to grow.
  fund::DataBuf attached(nullptr, 0);
  EXPECT_FALSE(attached.Grow(1));

  fund::DataBuf owned;
  ASSERT_TRUE(owned.Reserve(100));
  EXPECT_EQ(owned.Capacity(), 1024u);
  ASSERT_TRUE(owned.Grow(1));
  EXPECT_EQ(owned.Capacity(), 2048u);
  ASSERT_TRUE(owned.Reserve(5000));
  // 5000 bytes would fit in 5 * 1024 = 5120, so 8192 shows that the capacity doubles rather than
  // rising by 1024.
  EXPECT_EQ(owned.Capacity(), 8192u);
}

TEST(DataBuf, AppendNeedsFourBytesMoreThanItWrites) {
  fund::DataBuf buf;
  ASSERT_TRUE(buf.Reserve(1024));
  std::vector<char> bytes(1020, 'a');
  ASSERT_TRUE(buf.Append(bytes.data(), 1020));  // exactly n + 4 left: grows
  EXPECT_EQ(buf.Capacity(), 2048u);
  char* start = nullptr;
  // GetData returns the number of bytes in use and points start at the first of them.
  EXPECT_EQ(buf.GetData(start), 1020u);
  buf.Rewind();
  EXPECT_EQ(buf.GetData(start), 0u);
}

TEST(DataBuf, LargeAppendGrowsUntilItFitsAndTheCeilingHolds) {
  fund::DataBuf buf;
  ASSERT_TRUE(buf.Reserve(1024));
  std::vector<char> big(3 * 1048576, 'b');
  ASSERT_TRUE(buf.Append(big.data(), static_cast<uint32_t>(big.size())));
  char* start = nullptr;
  ASSERT_EQ(buf.GetData(start), big.size());
  EXPECT_EQ(start[big.size() - 1], 'b');

  // The ceiling is 50 * 1048576 = 52428800. The loop grows while one more step still fits under
  // it, so the next Grow must fail.
  while (buf.Capacity() + 1048576 <= 52428800u)
    ASSERT_TRUE(buf.Grow(1048576));
  EXPECT_FALSE(buf.Grow(1048576));
  EXPECT_EQ(buf.GetData(start), big.size());  // contents kept
  EXPECT_EQ(start[0], 'b');
}

TEST(DataBuf, BuiltOverALengthOwnsAFullBuffer) {
  // A null pointer with a length other than 0 gives an owned buffer: 10 becomes 1024, all of it
  // counted as in use.
  fund::DataBuf buf(nullptr, 10);
  char* start = nullptr;
  EXPECT_EQ(buf.Capacity(), 1024u);
  EXPECT_EQ(buf.GetData(start), 1024u);
  char outside[8];
  // Attach turns to the caller's memory with nothing in use yet. That memory is on the stack, so
  // buf must not free it.
  buf.Attach(outside, 8);
  EXPECT_EQ(buf.GetData(start), 0u);
  EXPECT_EQ(start, outside);
}

struct Made {
  static std::atomic<int> count;
  Made() { ++count; }
};
std::atomic<int> Made::count{0};

TEST(ProcessInstance, MadeOnceWhenManyThreadsAsk) {
  std::vector<std::thread> threads;
  // Sized before the threads run, and each thread writes only its own slot, so no lock is needed.
  std::vector<Made*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = fund::ProcessInstance<Made>::Get(); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(Made::count, 1);
  EXPECT_EQ(std::set<Made*>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
