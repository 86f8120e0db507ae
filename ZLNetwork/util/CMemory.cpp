/*
 * A growing byte buffer with a read cursor: Write appends at the end, and Read continues from
 * where the last one stopped.
 */
#include <ZLNetwork/CMemory.h>
#include <string.h>

#include <algorithm>

namespace ZLNetwork {

CMemory::CMemory(const void* data, uint32_t length) {
  if (data && length)
    m_bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
}

uint32_t CMemory::Write(const void* data, uint32_t length) {
  if (!data || !length)
    return 0;
  m_bytes.insert(m_bytes.end(), static_cast<const char*>(data), static_cast<const char*>(data) + length);
  return length;
}

// With 10 bytes and room for 4, successive calls give 4, 4 and 2, then false. A null out still
// advances the cursor.
bool CMemory::Read(void* out, uint32_t room, uint32_t* got) {
  if (got)
    *got = 0;
  if (m_cursor >= m_bytes.size())
    return false;
  size_t n = std::min<size_t>(room, m_bytes.size() - m_cursor);
  if (n && out)
    memcpy(out, m_bytes.data() + m_cursor, n);
  m_cursor += n;
  if (got)
    *got = static_cast<uint32_t>(n);
  return true;
}

}  // namespace ZLNetwork
