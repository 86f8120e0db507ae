// Performance records: a bounded ring, filled only for levels the recording level asks for.
#include <Common/NVAssert.h>
#include <win/clock.h>
#include <win/thread.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace Util::Perf {
namespace {

constexpr size_t kRingSize = 4096;

std::atomic<int> g_level{0};

struct Ring {
  std::mutex lock;
  std::deque<RecordEntry> entries;
};

// Never deleted, so recording still works during static destruction.
Ring& TheRing() {
  static Ring* ring = new Ring;
  return *ring;
}

}  // namespace

void Record(int level, LPCWSTR text, LPCWSTR function, LPCWSTR source, int line) {
  // With the recording level at 2, levels 1 and 2 are kept, while 3 and anything below 1 are
  // dropped.
  if (level > g_level.load(std::memory_order_relaxed) || level <= 0)
    return;
  // Built before the lock is taken, which keeps the string copies out of the locked section.
  RecordEntry e{
      win::NowMs(), GetCurrentThreadId(), level, text ? text : L"", function ? function : L"", source ? source : L"",
      line};
  Ring& r = TheRing();
  std::lock_guard<std::mutex> g(r.lock);
  // Making room first caps the ring at kRingSize; the oldest record is lost.
  if (r.entries.size() == kRingSize)
    r.entries.pop_front();
  r.entries.push_back(std::move(e));
}

// Zero or a negative level turns recording off.
void SetLevel(int level) {
  g_level.store(level < 0 ? 0 : level);
}
int GetLevel() {
  return g_level.load();
}

std::vector<RecordEntry> TakeRecords() {
  Ring& r = TheRing();
  std::lock_guard<std::mutex> g(r.lock);
  std::vector<RecordEntry> out(std::make_move_iterator(r.entries.begin()), std::make_move_iterator(r.entries.end()));
  // Moving leaves emptied entries behind, so they still have to be cleared.
  r.entries.clear();
  return out;
}

}  // namespace Util::Perf
