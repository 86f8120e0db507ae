#pragma once
// The 4 MB ring of log text in the named section "<exe><pid>_MemoryLog" that the feedback page exports. The
// section is per user and 0600 (the platform's named shared memory). Layout: offset 0 the write offset in bytes
// (even, below 0x400000), offset 4 the wrapped flag, offset 8 the data area of 0x400000 bytes of UTF-16LE text.
// Another process of the user can map the section by name, so the offset is checked before every use.
#include <win/types.h>

#include "log/LogProvider.h"

namespace melodex {

class MemoryLogProvider : public LogProvider {
 public:
  static constexpr DWORD kDataSize = 0x400000;
  static constexpr DWORD kSectionSize = kDataSize + 8;

  MemoryLogProvider() : LogProvider(2) {}
  ~MemoryLogProvider() override;
  int open(const std::map<std::wstring, std::wstring>& config) override;
  int write(const char16_t* text, unsigned length) override;
  void close() override;

  // True when a write offset and wrapped flag read from a section may be used.
  static bool ValidHeader(DWORD offset, DWORD wrapped) { return offset < kDataSize && offset % 2 == 0 && wrapped <= 1; }

 private:
  HANDLE m_hFileMapping = nullptr;
  BYTE* m_lpMapPoint = nullptr;
  volatile DWORD* m_pOffset = nullptr;
  volatile DWORD* m_pWrapped = nullptr;
  BYTE* m_pData = nullptr;
};

}  // namespace melodex
