#include <CantixCommon/AccompanyScrambler.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace melodex {
namespace {

// Every scrambled file of the service is made with this seed: never change it.
constexpr uint32_t kDefaultSeed = 0x564F4341u;

struct Tables {
  uint32_t seed;
  unsigned char store[256];
  unsigned char load[256];
};

constexpr uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Sattolo's shuffle: one cycle through all 256 values, so every byte changes.
constexpr Tables MakeTables(uint32_t seed) {
  Tables t{seed, {}, {}};
  for (int i = 0; i < 256; ++i)
    t.store[i] = static_cast<unsigned char>(i);
  uint64_t state = seed;
  for (int i = 255; i > 0; --i) {
    const int j = static_cast<int>(SplitMix64(state) % static_cast<uint64_t>(i));
    const unsigned char v = t.store[i];
    t.store[i] = t.store[j];
    t.store[j] = v;
  }
  for (int i = 0; i < 256; ++i)
    t.load[t.store[i]] = static_cast<unsigned char>(i);
  return t;
}

constexpr Tables kDefaultTables = MakeTables(kDefaultSeed);

std::atomic<const Tables*> g_current{&kDefaultTables};

std::mutex& MadeLock() {
  static std::mutex lock;
  return lock;
}

// Tables of other seeds are kept for the process's life: a reader may still be using one after a change, and
// there are at most as many as seeds ever set.
std::map<uint32_t, std::unique_ptr<Tables>>& Made() {
  static auto* made = new std::map<uint32_t, std::unique_ptr<Tables>>;
  return *made;
}

void Apply(const unsigned char* table, unsigned char* buffer, size_t length) {
  if (!buffer)
    return;
  for (size_t i = 0; i < length; ++i)
    buffer[i] = table[buffer[i]];
}

}  // namespace

void ScrambleAccompanyBuffer(unsigned char* buffer, size_t length) {
  Apply(g_current.load(std::memory_order_acquire)->store, buffer, length);
}

void DescrambleAccompanyBuffer(unsigned char* buffer, size_t length) {
  Apply(g_current.load(std::memory_order_acquire)->load, buffer, length);
}

uint32_t GetAccompanyScrambleSeed() {
  return g_current.load(std::memory_order_acquire)->seed;
}

void SetAccompanyScrambleSeed(uint32_t seed) {
  if (seed == kDefaultSeed) {
    g_current.store(&kDefaultTables, std::memory_order_release);
    return;
  }
  std::lock_guard<std::mutex> hold(MadeLock());
  auto& slot = Made()[seed];
  if (!slot)
    slot = std::make_unique<Tables>(MakeTables(seed));
  g_current.store(slot.get(), std::memory_order_release);
}

void ResetAccompanyScrambleSeed() {
  SetAccompanyScrambleSeed(kDefaultSeed);
}

}  // namespace melodex
