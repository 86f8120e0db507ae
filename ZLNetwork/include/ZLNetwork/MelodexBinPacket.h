#pragma once
// The one packet type of the socket layer: a header behind HeaderBase and a body buffer. With PQQueryHeader the
// header is empty, so a packet is exactly the bytes one read delivered (a TCP read of up to 16,384 bytes or one
// UDP datagram). The readers go through HeaderBase so that a framed packet type could take its place.
#include <ZLNetwork/DataBuf.h>
#include <stdint.h>
#include <string.h>

class HeaderBase {
 public:
  virtual ~HeaderBase() = default;
  virtual void Decode() = 0;
  virtual void Encode() = 0;
  virtual void SetLength(uint32_t length) = 0;
  virtual uint32_t SendLength() = 0;
  virtual uint32_t PacketLength() = 0;
  virtual uint32_t HeaderSize() = 0;
  virtual char* HeaderBytes() = 0;
};

class PQQueryHeader : public HeaderBase {
 public:
  void Decode() override {}
  void Encode() override {}
  void SetLength(uint32_t) override {}
  uint32_t SendLength() override { return HeaderSize(); }
  uint32_t PacketLength() override { return HeaderSize(); }
  uint32_t HeaderSize() override { return 0; }
  // Just past the object; never read or written since the size is 0.
  char* HeaderBytes() override { return reinterpret_cast<char*>(this + 1); }
};

class MelodexBinPacket {
 public:
  static const uint32_t kDefaultSize = 16384;

  MelodexBinPacket() : header(new PQQueryHeader), body(nullptr, 0) { body.Reserve(kDefaultSize); }
  virtual ~MelodexBinPacket() { delete header; }
  MelodexBinPacket(const MelodexBinPacket&) = delete;
  MelodexBinPacket& operator=(const MelodexBinPacket&) = delete;

  // The packet's bytes: the body's start and the length.
  const char* Bytes() {
    char* start = nullptr;
    body.GetData(start);
    return start;
  }

  HeaderBase* header;
  fund::DataBuf body;
  uint32_t length = 0;

 private:
  // A view of outside bytes (MakePacket): no storage of its own, the body full over them.
  MelodexBinPacket(char* data, uint32_t size) : header(new PQQueryHeader), body(data, size) {}
  friend MelodexBinPacket* MakePacket(uint32_t length, const char* data, bool* plausible);
};

// 50 MiB: a header that promises more is not plausible.
const uint32_t kMaxPacketLength = 52428800;

// True when `received` bytes form a whole packet; `plausible` (when asked) says whether more bytes could make one.
inline bool CheckPacket(bool* plausible, MelodexBinPacket* packet, uint32_t received) {
  uint32_t h = packet->header->HeaderSize();
  uint32_t l = packet->header->PacketLength();
  if (received < h)
    return false;
  if (plausible)
    *plausible = h >= l || l <= kMaxPacketLength;
  return l >= h && received >= l && packet->body.Capacity() >= l;
}

// A new packet viewing the caller's bytes (copy it with AssignPacket before they change), or null.
inline MelodexBinPacket* MakePacket(uint32_t length, const char* data, bool* plausible) {
  MelodexBinPacket* packet = new MelodexBinPacket(const_cast<char*>(data), length);
  uint32_t h = packet->header->HeaderSize();
  if (h && length >= h)
    memcpy(packet->header->HeaderBytes(), data, h);
  packet->length = length;
  if (!CheckPacket(plausible, packet, length)) {
    delete packet;
    return nullptr;
  }
  return packet;
}

// Copies source into target; the target's body grows only for packets above 16,384 bytes.
inline void AssignPacket(MelodexBinPacket* source, MelodexBinPacket* target) {
  if (source == target)
    return;
  uint32_t h = source->header->HeaderSize();
  if (h)
    memcpy(target->header->HeaderBytes(), source->header->HeaderBytes(), h);
  if (source->length > MelodexBinPacket::kDefaultSize)
    target->body.Reserve(source->length);
  target->body.Rewind();
  target->body.Append(source->Bytes(), source->length);
  target->length = source->length;
}
