#pragma once
// PCM of a network stream: the media decoder over a CNetByteReader of the link's reader. A seek (or a read after
// a read that a flush ended) opens the demuxer again from the start and decodes up to the frame, as the media
// files do. Owned by the feeder; one thread at a time.
#include <memory>

#include "decode/PcmSource.h"
#include "media/CAudioFileReader.h"
#include "player/CNetByteReader.h"

class CNetStreamLink;

class CNetPcmSource final : public IPcmSource {
 public:
  explicit CNetPcmSource(std::shared_ptr<CNetStreamLink> link);
  ~CNetPcmSource() override;
  bool Open();
  int Read(uint8_t* out, int capacity) override;
  double Length() const override { return m_length; }
  bool Seek(uint64_t frame) override;

 private:
  std::shared_ptr<CNetStreamLink> m_link;
  CNetByteReader m_bytes;
  CAudioFileReader m_reader;
  double m_length = 0;
  uint64_t m_frame = 0;  // the next frame Read gives
  uint32_t m_flushes = 0;
};
