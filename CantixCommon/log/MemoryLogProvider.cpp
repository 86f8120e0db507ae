/*
 * Keeps the newest log text in a named shared section used as a ring. Opening maps the section,
 * points the header fields and the data area into it and resets the header; each write copies a
 * line at the stored offset, runs on from the start when the end is reached, and moves the offset
 * last. Nothing here takes a lock, so calls must come one at a time.
 */
#include "log/MemoryLogProvider.h"

#include <string.h>

#include <win/process.h>
#include <win/sync.h>

#include "log/LogAssert.h"

namespace melodex {

MemoryLogProvider::~MemoryLogProvider() {
  close();
}

int MemoryLogProvider::open(const std::map<std::wstring, std::wstring>& config) {
  auto it = config.find(L"logmemory");
  std::wstring name = it == config.end() ? std::wstring() : it->second;
  if (name.empty()) {
    LogAssert(L"Log", __LINE__, L"strMemoryName.length()");
    return 0;
  }
  m_hFileMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSectionSize, name.c_str());
  if (!m_hFileMapping) {
    LogAssert(L"Log", __LINE__, L"m_hFileMapping");
    return 0;
  }
  m_lpMapPoint = static_cast<BYTE*>(MapViewOfFile(m_hFileMapping, FILE_MAP_ALL_ACCESS, 0, 0, kSectionSize));
  if (!m_lpMapPoint) {
    LogAssert(L"Log", __LINE__, L"m_lpMapPoint");
    CloseHandle(m_hFileMapping);
    m_hFileMapping = nullptr;
    return 0;
  }
  m_pOffset = reinterpret_cast<volatile DWORD*>(m_lpMapPoint);
  m_pWrapped = reinterpret_cast<volatile DWORD*>(m_lpMapPoint + 4);
  m_pData = m_lpMapPoint + 8;
  *m_pOffset = 0;
  *m_pWrapped = 0;
  return 1;
}

int MemoryLogProvider::write(const char16_t* text, unsigned length) {
  if (!m_lpMapPoint)
    return 0;
  size_t bytes = static_cast<size_t>(length) * 2;
  if (bytes > kDataSize) {
    // Only the newest 4 MB of an oversized line can be kept.
    text += (bytes - kDataSize) / 2;
    bytes = kDataSize;
  }
  DWORD offset = *m_pOffset;
  DWORD wrapped = *m_pWrapped;
  if (!ValidHeader(offset, wrapped)) {
    offset = 0;
    *m_pWrapped = 1;
  }
  const BYTE* src = reinterpret_cast<const BYTE*>(text);
  // A line that ends exactly at the end also takes the second branch, so the offset becomes 0 and
  // stays valid. At offset 0x3FFFFE a line of 4 bytes puts 2 at the end and 2 at the start.
  if (offset + bytes < kDataSize) {
    memcpy(m_pData + offset, src, bytes);
    *m_pOffset = static_cast<DWORD>(offset + bytes);
  } else {
    size_t first = kDataSize - offset;
    memcpy(m_pData + offset, src, first);
    memcpy(m_pData, src + first, bytes - first);
    *m_pOffset = static_cast<DWORD>(bytes - first);
    *m_pWrapped = 1;
  }
  return 1;
}

void MemoryLogProvider::close() {
  if (m_lpMapPoint)
    UnmapViewOfFile(m_lpMapPoint);
  if (m_hFileMapping)
    CloseHandle(m_hFileMapping);
  // Cleared so that a second close, as from the destructor, releases nothing twice.
  m_lpMapPoint = nullptr;
  m_hFileMapping = nullptr;
  m_pOffset = m_pWrapped = nullptr;
  m_pData = nullptr;
}

}  // namespace melodex
