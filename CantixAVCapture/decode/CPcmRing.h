#pragma once
// A byte ring between one writer thread and one reader thread, without locks: each side moves only its own
// position and reads the other's. Neither side allocates or waits.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

class CPcmRing {
 public:
  explicit CPcmRing(size_t capacity) : m_data(capacity) {}

  size_t Capacity() const { return m_data.size(); }
  size_t Readable() const {
    return static_cast<size_t>(m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed));
  }
  size_t Writable() const {
    return m_data.size() -
           static_cast<size_t>(m_write.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire));
  }

  // Writer side: as much of `bytes` as fits.
  size_t Write(const uint8_t* bytes, size_t n) {
    n = std::min(n, Writable());
    const uint64_t w = m_write.load(std::memory_order_relaxed);
    const size_t at = static_cast<size_t>(w % m_data.size());
    const size_t first = std::min(n, m_data.size() - at);
    memcpy(m_data.data() + at, bytes, first);
    memcpy(m_data.data(), bytes + first, n - first);
    m_write.store(w + n, std::memory_order_release);
    return n;
  }

  // Reader side: up to n bytes into `out`, or dropped when `out` is null.
  size_t Read(uint8_t* out, size_t n) {
    n = std::min(n, Readable());
    const uint64_t r = m_read.load(std::memory_order_relaxed);
    if (out) {
      const size_t at = static_cast<size_t>(r % m_data.size());
      const size_t first = std::min(n, m_data.size() - at);
      memcpy(out, m_data.data() + at, first);
      memcpy(out + first, m_data.data(), n - first);
    }
    m_read.store(r + n, std::memory_order_release);
    return n;
  }

  // Only while neither side runs.
  void Clear() {
    m_read.store(0, std::memory_order_relaxed);
    m_write.store(0, std::memory_order_relaxed);
  }

 private:
  std::vector<uint8_t> m_data;
  std::atomic<uint64_t> m_read{0};
  std::atomic<uint64_t> m_write{0};
};
