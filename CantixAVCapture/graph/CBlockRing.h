#pragma once
// A ring of blocks between one writer thread and one reader thread (an audio callback on one side), without
// locks: each block is a header H and room for a fixed number of 16-bit samples per lane (one lane, or two for
// voice and music side by side). Neither side allocates or waits; the writer finds no slot when the ring is full.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

template <typename H>
class CBlockRing {
 public:
  CBlockRing(size_t slots, size_t samplesPerLane, int lanes = 1)
      : m_slots(slots), m_samples(samplesPerLane), m_lanes(lanes), m_headers(slots),
        m_data(slots * samplesPerLane * static_cast<size_t>(lanes)) {}

  size_t Slots() const { return m_slots; }
  size_t SamplesPerLane() const { return m_samples; }
  size_t Count() const {
    return static_cast<size_t>(m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire));
  }

  // Writer: the next free slot, or null when the ring is full; Commit hands it to the reader.
  H* Claim() {
    const uint64_t w = m_write.load(std::memory_order_relaxed);
    if (w - m_read.load(std::memory_order_acquire) >= m_slots)
      return nullptr;
    return &m_headers[w % m_slots];
  }
  int16_t* ClaimedLane(int lane) { return Lane(m_write.load(std::memory_order_relaxed), lane); }
  void Commit() { m_write.store(m_write.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Reader: the oldest block, or null when the ring is empty; Pop frees it.
  const H* Peek() const {
    const uint64_t r = m_read.load(std::memory_order_relaxed);
    if (r == m_write.load(std::memory_order_acquire))
      return nullptr;
    return &m_headers[r % m_slots];
  }
  const int16_t* PeekLane(int lane) const { return Lane(m_read.load(std::memory_order_relaxed), lane); }
  void Pop() { m_read.store(m_read.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

 private:
  int16_t* Lane(uint64_t index, int lane) const {
    return const_cast<int16_t*>(m_data.data()) + ((index % m_slots) * static_cast<size_t>(m_lanes) + lane) * m_samples;
  }

  size_t m_slots;
  size_t m_samples;
  int m_lanes;
  std::vector<H> m_headers;
  std::vector<int16_t> m_data;
  std::atomic<uint64_t> m_read{0};
  std::atomic<uint64_t> m_write{0};
};
