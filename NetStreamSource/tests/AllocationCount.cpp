/*
 * Replaces the test program's global operator new and delete so that the largest request made in a
 * measured stretch can be read back. The measuring object holds no data: its constructor resets
 * and opens two process-wide atomics, operator new feeds them from whichever thread allocates, and
 * its destructor stops the recording.
 */
#include "tests/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_largest{0};
}  // namespace

namespace nsstest {

AllocationCount::AllocationCount() {
  g_largest = 0;
  g_counting = true;
}

AllocationCount::~AllocationCount() {
  g_counting = false;
}

size_t AllocationCount::Largest() const {
  return g_largest.load();
}

}  // namespace nsstest

void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once a size at least as large stands
    // recorded.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return ::operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
