#pragma once
// A growable memory archive: a byte vector and a read cursor into it. One user at a time.
#include <ZLNetwork/CArchiveBase.h>
#include <stddef.h>

#include <vector>

namespace ZLNetwork {

class CMemory : public CArchiveBase {
 public:
  CMemory() = default;
  // Over a copy of the bytes, the cursor at their start.
  CMemory(const void* data, uint32_t length);
  // The same bytes, the cursor at the same offset.
  CMemory(const CMemory& other) = default;
  CMemory& operator=(const CMemory& other) = default;

  uint32_t Write(const void* data, uint32_t length) override;
  bool Read(void* out, uint32_t room, uint32_t* got) override;

  const std::vector<char>& Bytes() const { return m_bytes; }
  size_t Cursor() const { return m_cursor; }

 private:
  std::vector<char> m_bytes;
  size_t m_cursor = 0;
};

}  // namespace ZLNetwork
