/*
 * Keeps a file's contents in one block of memory, either a caller's buffer of fixed size or an own
 * heap block that grows. Write and Seek call Grow before going past the capacity, and m_position
 * <= m_size <= m_capacity holds throughout. m_free tells whether the block belongs to this object,
 * which decides both growing and freeing.
 */
#include <xImage/xmemfile.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

CxMemFile::CxMemFile(uint8_t* buffer, uint32_t size) {
  if (buffer) {
    m_buffer = buffer;
    // The whole buffer counts as content, so it can be read at once; writing can replace bytes but
    // not go past the end.
    m_size = m_capacity = size;
    m_free = false;
    m_open = true;
  }
}

CxMemFile::~CxMemFile() {
  Close();
}

bool CxMemFile::Open() {
  if (m_open)
    return false;
  m_open = true;
  m_free = true;
  m_position = m_size = m_capacity = 0;
  m_buffer = nullptr;
  return true;
}

uint8_t* CxMemFile::GetBuffer(bool detach) {
  uint8_t* b = m_buffer;
  // Detaching hands the block to the caller, who must release it with free(), and closes the file.
  // A caller's own buffer is returned without closing anything.
  if (detach && m_free) {
    m_buffer = nullptr;
    m_size = m_capacity = m_position = 0;
    m_open = false;
  }
  return b;
}

bool CxMemFile::Close() {
  if (m_free)
    free(m_buffer);
  m_buffer = nullptr;
  m_size = m_capacity = m_position = 0;
  m_open = false;
  return true;
}

bool CxMemFile::Grow(size_t needed) {
  if (needed <= m_capacity)
    return true;
  // The limit keeps positions and sizes within the int32_t that Tell and Size return.
  if (!m_free || needed > 0x7FFFFFFFu)
    return false;
  // Capacity doubles from 4096, so 5000 bytes needed gives 8192, and many small writes cause few
  // reallocations.
  size_t capacity = m_capacity < 4096 ? 4096 : m_capacity;
  while (capacity < needed)
    capacity *= 2;
  // The result goes to b first: if realloc fails, the old block is still valid and still held in
  // m_buffer.
  auto* b = static_cast<uint8_t*>(realloc(m_buffer, capacity));
  if (!b)
    return false;
  m_buffer = b;
  m_capacity = capacity;
  return true;
}

size_t CxMemFile::Read(void* buffer, size_t size, size_t count) {
  if (!m_open || !buffer || size == 0 || count == 0 || m_position >= m_size)
    return 0;
  // Only whole items are read: with 10 bytes left and size 4, two items are copied and 2 bytes
  // stay unread.
  size_t items = (m_size - m_position) / size;
  if (items > count)
    items = count;
  memcpy(buffer, m_buffer + m_position, items * size);
  m_position += items * size;
  return items;
}

size_t CxMemFile::Write(const void* buffer, size_t size, size_t count) {
  if (!m_open || !buffer || size == 0 || count == 0)
    return 0;
  // Dividing avoids the overflow that size * count could have.
  if (count > 0x7FFFFFFFu / size)
    return 0;
  size_t bytes = size * count;
  if (!Grow(m_position + bytes))
    return 0;
  memcpy(m_buffer + m_position, buffer, bytes);
  m_position += bytes;
  if (m_position > m_size)
    m_size = m_position;
  return count;
}

bool CxMemFile::Seek(int32_t offset, int origin) {
  if (!m_open)
    return false;
  // Any origin other than SEEK_SET and SEEK_CUR counts from the end.
  long long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long long>(m_position)
                                                                : static_cast<long long>(m_size);
  long long target = base + offset;
  if (target < 0 || target > 0x7FFFFFFF)
    return false;
  if (static_cast<size_t>(target) > m_size) {
    // Seeking past the end extends the file with zeros, as a disk file would on the next write.
    if (!Grow(static_cast<size_t>(target)))
      return false;
    memset(m_buffer + m_size, 0, static_cast<size_t>(target) - m_size);
    m_size = static_cast<size_t>(target);
  }
  m_position = static_cast<size_t>(target);
  return true;
}

int32_t CxMemFile::Tell() {
  return m_open ? static_cast<int32_t>(m_position) : 0;
}

int32_t CxMemFile::Size() {
  return m_open ? static_cast<int32_t>(m_size) : -1;
}

bool CxMemFile::Flush() {
  return m_open;
}

bool CxMemFile::Eof() {
  // True as soon as the position reaches the end, whereas feof in CxIOFile needs a read to have
  // hit it first.
  return !m_open || m_position >= m_size;
}

long CxMemFile::Error() {
  return m_open ? 0 : 1;
}

bool CxMemFile::PutC(unsigned char c) {
  return Write(&c, 1, 1) == 1;
}

long CxMemFile::GetC() {
  if (!m_open || m_position >= m_size)
    return -1;
  return m_buffer[m_position++];
}
