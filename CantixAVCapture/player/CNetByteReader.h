#pragma once
// The demuxer's reads of a network stream: an AVIOContext over the source filter's reader that hands on only
// bytes that have arrived. A read finding nothing below the total waits 2 ms (holding no lock of the stream)
// and asks again, until bytes come, the download fails, the link is closed or flushed (a seek of the player:
// AVERROR_EXIT at once), or 30 s pass without the received count growing (AVERROR(EIO), logged, and the link
// counts as failed). AVSEEK_SIZE answers the total. Time follows the injectable clock. Used by one thread at a
// time (the one that demuxes); the flags may be set from any thread.
#include <stdint.h>

#include <atomic>
#include <string>

struct AVIOContext;
struct IAsyncReader;
struct INetReceiver;

// What a read of the network stream watches, set from other threads.
struct NetLinkFlags {
  std::atomic<bool> closed{false};
  std::atomic<bool> failed{false};  // the download failed, or a read gave up
  std::atomic<uint32_t> flushes{0};
};

class CNetByteReader {
 public:
  static constexpr uint64_t kStallMs = 30000;

  CNetByteReader(IAsyncReader* reader, INetReceiver* receiver, NetLinkFlags* flags, std::wstring url);
  ~CNetByteReader();
  CNetByteReader(const CNetByteReader&) = delete;
  CNetByteReader& operator=(const CNetByteReader&) = delete;

  // A new context reading from the start (the old one, if any, is freed); null when out of memory.
  AVIOContext* Rewind();

  // The callbacks' work, public for the tests.
  int Read(uint8_t* buffer, int size);
  int64_t Seek(int64_t offset, int whence);

 private:
  IAsyncReader* m_reader;
  INetReceiver* m_receiver;
  NetLinkFlags* m_flags;
  std::wstring m_url;
  int64_t m_position = 0;
  AVIOContext* m_io = nullptr;
};
