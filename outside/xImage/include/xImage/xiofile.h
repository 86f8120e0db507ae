#pragma once
// A CxFile over a C stream (a file on disk).
#include <stdio.h>

#include <xImage/xfile.h>

class CxIOFile : public CxFile {
 public:
  // Takes an open stream (closed by Close only when this object opened it).
  explicit CxIOFile(FILE* fp = nullptr);
  ~CxIOFile() override;
  // UTF-8 path and an fopen mode.
  bool Open(const char* path, const char* mode);

  bool Close() override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  bool Seek(int32_t offset, int origin) override;
  int32_t Tell() override;
  int32_t Size() override;
  bool Flush() override;
  bool Eof() override;
  long Error() override;
  long GetC() override;

 private:
  FILE* m_fp = nullptr;
  bool m_close = false;
};
