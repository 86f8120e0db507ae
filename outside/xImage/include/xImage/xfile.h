#pragma once
// The byte source and sink of the picture library's codecs. Subclasses read and write a file on disk
// (CxIOFile), a block of memory (CxMemFile) or a file of another file system (the client's own adapters).
// The virtual operations keep the library's order: adapters made for it override them in that order.
#include <stddef.h>
#include <stdint.h>

class CxFile {
 public:
  CxFile() = default;
  CxFile(const CxFile&) = delete;
  CxFile& operator=(const CxFile&) = delete;
  virtual ~CxFile() = default;

  virtual bool Close() = 0;
  // Whole items of `size` bytes read or written.
  virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
  // origin: SEEK_SET, SEEK_CUR, SEEK_END.
  virtual bool Seek(int32_t offset, int origin) = 0;
  virtual int32_t Tell() = 0;
  // -1 when there is no file.
  virtual int32_t Size() = 0;
  virtual bool Flush() = 0;
  virtual bool Eof() = 0;
  virtual long Error() = 0;
  virtual bool PutC(unsigned char c) { return Write(&c, 1, 1) == 1; }
  // The next byte, or -1 at the end.
  virtual long GetC() = 0;
};
