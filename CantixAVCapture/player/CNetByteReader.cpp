/*
 * Feeds libavformat from a download that may still be running. Rewind makes an AVIOContext whose
 * callbacks lead back to Read and Seek, which share m_position, the next byte to hand out. Seek
 * just moves that position; Read then waits until bytes at it have arrived. A new Rewind frees the
 * context given before, so the caller must not use that one again.
 */
#include "player/CNetByteReader.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <win/clock.h>
#include <win/dshow.h>
#include <win/thread.h>

#include <algorithm>

#include <CantixCommon/Log.h>
#include <NetStreamSource/INetReceiver.h>

namespace {

constexpr int kBufferBytes = 32 * 1024;

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  return static_cast<CNetByteReader*>(opaque)->Read(buffer, size);
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
  return static_cast<CNetByteReader*>(opaque)->Seek(offset, whence);
}

}  // namespace

CNetByteReader::CNetByteReader(IAsyncReader* reader, INetReceiver* receiver, NetLinkFlags* flags, std::wstring url)
    : m_reader(reader), m_receiver(receiver), m_flags(flags), m_url(std::move(url)) {}

CNetByteReader::~CNetByteReader() {
  // The buffer is freed through m_io, as libavformat may have replaced the one it was given;
  // avio_context_free does not free it.
  if (m_io) {
    av_freep(&m_io->buffer);
    avio_context_free(&m_io);
  }
}

AVIOContext* CNetByteReader::Rewind() {
  if (m_io) {
    av_freep(&m_io->buffer);
    avio_context_free(&m_io);
  }
  m_position = 0;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (!buffer)
    return nullptr;
  m_io = avio_alloc_context(buffer, kBufferBytes, 0, this, &ReadPacket, nullptr, &SeekPacket);
  if (!m_io)
    av_free(buffer);
  return m_io;
}

int CNetByteReader::Read(uint8_t* buffer, int size) {
  // The count is compared with its value at entry, so a flush made before this call does not end
  // it.
  const uint32_t flushes = m_flags->flushes.load();
  int64_t lastReceived = m_receiver->GetReceivedSize();
  uint64_t lastGrowth = win::NowMs();
  for (;;) {
    if (m_flags->closed.load() || m_flags->flushes.load() != flushes)
      return AVERROR_EXIT;
    if (m_flags->failed.load())
      return AVERROR(EIO);
    LONGLONG total = 0, available = 0;
    m_reader->Length(&total, &available);
    if (m_position >= total)
      return AVERROR_EOF;
    const int64_t received = m_receiver->GetReceivedSize();
    // At position 100000 of a longer stream with 110000 received, a request for 32768 gives 10000.
    // After a seek beyond what has arrived n is negative, and the loop waits.
    const int64_t n = std::min({static_cast<int64_t>(size), received - m_position, total - m_position});
    if (n > 0 && m_reader->SyncRead(m_position, static_cast<LONG>(n), buffer) == S_OK) {
      m_position += n;
      return static_cast<int>(n);
    }
    const uint64_t now = win::NowMs();
    // Growth of the received count restarts the stall time even while m_position is not reached
    // yet, so a slow download does not fail.
    if (received > lastReceived) {
      lastReceived = received;
      lastGrowth = now;
    } else if (now - lastGrowth >= kStallMs) {
      melodex::WriteLog(melodex::kLogError,
                        L"CNetByteReader: nothing arrived for %u ms at %I64d of %I64d (received %I64d) of [%s]",
                        static_cast<unsigned>(kStallMs), m_position, total, received, m_url.c_str());
      m_flags->failed.store(true);
      return AVERROR(EIO);
    }
    Sleep(2);
  }
}

int64_t CNetByteReader::Seek(int64_t offset, int whence) {
  LONGLONG total = 0, available = 0;
  m_reader->Length(&total, &available);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return total;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += m_position;
      break;
    case SEEK_END:
      offset += total;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // A position beyond the total is accepted; the next Read answers it with AVERROR_EOF.
  if (offset < 0)
    return AVERROR(EINVAL);
  m_position = offset;
  return offset;
}
