/*
 * Decodes a network stream to PCM and keeps count of the frames given, so that decoding can be
 * taken up again after a flush.
 */
#include "player/CNetPcmSource.h"

#include <algorithm>

#include "decode/PcmChannels.h"
#include "player/CNetStreamLink.h"

CNetPcmSource::CNetPcmSource(std::shared_ptr<CNetStreamLink> link)
    : m_link(link), m_bytes(link->Reader(), link->Receiver(), link->Flags(), link->Url()) {}

CNetPcmSource::~CNetPcmSource() = default;

bool CNetPcmSource::Open() {
  // Taken before the first bytes are read, so a flush during the opening makes the next Read open
  // again.
  m_flushes = m_link->Flags()->flushes.load();
  AVIOContext* io = m_bytes.Rewind();
  if (!io || !m_reader.OpenIo(io, m_link->Url()))
    return false;
  m_length = m_reader.Duration();
  m_frame = 0;
  return true;
}

int CNetPcmSource::Read(uint8_t* out, int capacity) {
  // A flush ended a read of the decoder: it starts again where it stood.
  if (m_flushes != m_link->Flags()->flushes.load() && !m_link->Flags()->closed.load() && !Seek(m_frame))
    return -1;
  const int got = m_reader.Read(out, capacity);
  if (got > 0)
    m_frame += static_cast<uint64_t>(got / kPcmBytesPerFrame);
  return got;
}

bool CNetPcmSource::Seek(uint64_t frame) {
  if (!Open())
    return false;
  uint64_t shortBy = 0;
  if (!SkipPcmFrames(m_reader, frame, &shortBy))
    return false;
  // Past the end, the missing frames are taken off: 1000 asked with 40 short leaves 960.
  m_frame = frame - shortBy;
  return true;
}
