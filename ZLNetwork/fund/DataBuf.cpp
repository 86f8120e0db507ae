#include <ZLNetwork/DataBuf.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <utility>

namespace fund {

namespace {
const uint32_t kMinBlock = 1024;
const uint32_t kMaxStep = 1048576;
const uint32_t kCeiling = 52428800;
}  // namespace

uint32_t NextPow2(uint32_t x) {
  if (x == 0)
    return 0;
  uint32_t p = 1;
  while (p < x && p != 0x80000000u)
    p <<= 1;
  return p < x ? 0 : p;
}

DataBuf::DataBuf(char* data, uint32_t length) {
  if (data || length == 0) {
    m_start = data;
  } else {
    length = NextPow2(std::max(length, kMinBlock));
    m_storage = new (std::nothrow) char[length];
    if (!m_storage)
      length = 0;
    m_start = m_storage;
  }
  m_end = m_start + length;
  m_capacity = length;
  m_write = m_end;
}

DataBuf::~DataBuf() {
  delete[] m_storage;
}

void DataBuf::Attach(char* data, uint32_t length) {
  if (!data)
    return;
  m_start = data;
  m_end = data + length;
  m_capacity = length;
  m_write = m_start;
}

void DataBuf::Rewind() {
  if (m_storage) {
    m_start = m_storage;
    m_end = m_storage + m_capacity;
  }
  m_write = m_start;
}

uint32_t DataBuf::GetData(char*& start) {
  start = m_start;
  return static_cast<uint32_t>(m_write - m_start);
}

bool DataBuf::AttachAll(char* data, uint32_t length) {
  Attach(data, length);
  return true;
}

void DataBuf::Swap(DataBuf& other) {
  std::swap(m_storage, other.m_storage);
  std::swap(m_write, other.m_write);
  std::swap(m_start, other.m_start);
  std::swap(m_end, other.m_end);
  std::swap(m_capacity, other.m_capacity);
}

bool DataBuf::Reserve(uint32_t n) {
  uint32_t b = std::max(NextPow2(n), kMinBlock);
  if (m_storage && m_capacity >= b) {
    m_capacity = b;
    m_start = m_write = m_storage;
    m_end = m_storage + b;
    return true;
  }
  char* block = new (std::nothrow) char[b];
  if (!block)
    return false;
  delete[] m_storage;
  m_storage = m_start = m_write = block;
  m_end = block + b;
  m_capacity = b;
  return true;
}

bool DataBuf::Append(const char* source, uint32_t length) {
  // One step grows by at most 1 MiB: grow until the bytes fit, so a large append never writes past the end.
  while (static_cast<uint64_t>(length) + 4 >= static_cast<uint64_t>(m_end - m_write)) {
    if (!Grow(length + 4))
      return false;
  }
  if (length)
    memcpy(m_write, source, length);
  m_write += length;
  return true;
}

bool DataBuf::Grow(uint32_t need) {
  if (!m_storage)
    return false;
  uint32_t step = NextPow2(need);
  if (step <= kMinBlock)
    step = kMinBlock;
  if (step >= kMaxStep || step == 0)
    step = kMaxStep;
  uint64_t grown = static_cast<uint64_t>(m_capacity) + step;
  if (grown > kCeiling)
    return false;
  char* block = new (std::nothrow) char[grown];
  if (!block)
    return false;
  uint32_t kept = static_cast<uint32_t>(m_write - m_start);
  memcpy(block, m_start, kept);
  delete[] m_storage;
  m_storage = m_start = block;
  m_write = block + kept;
  m_end = block + grown;
  m_capacity = static_cast<uint32_t>(grown);
  return true;
}

}  // namespace fund
