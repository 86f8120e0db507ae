#pragma once
// The log file of this process start: UTF-16LE without a byte-order mark, written in blocks of up to 5120
// characters (a line longer than that goes straight to the file after the buffer). The buffer is written when a
// line would overflow it or when more than 10000 ms (injectable clock) passed since the last flush; there is no
// timer, so a line may wait in the buffer until the next line or the close.
#include <stdio.h>

#include <string>

#include <win/types.h>

#include "log/LogProvider.h"

namespace melodex {

// Makes the folder (and its missing parents) and closes it to other users (0700): logs are the user's alone, and
// earlier versions left their folders 0755.
void MakePrivateLogFolder(const std::wstring& folder);

class FileLogProvider : public LogProvider {
 public:
  FileLogProvider() : LogProvider(1) {}
  ~FileLogProvider() override;
  int open(const std::map<std::wstring, std::wstring>& config) override;
  int write(const char16_t* text, unsigned length) override;
  void close() override;
  void flush() override;

  static constexpr unsigned kBufferChars = 5120;

 private:
  void WriteOut(const char16_t* text, size_t length);

  FILE* m_pFile = nullptr;
  DWORD m_dwLastFlush = 0;
  std::u16string m_buffer;
};

}  // namespace melodex
