#pragma once
// A CxFile over a block of memory that grows as it is written. Own memory (freed with the object unless
// taken with GetBuffer(true)) or a caller's block lent to Open (read or written in place, never grown).
#include <xImage/xfile.h>

class CxMemFile : public CxFile {
 public:
  // With a block: reads and writes it in place. Without: an empty buffer of its own.
  explicit CxMemFile(uint8_t* buffer = nullptr, uint32_t size = 0);
  ~CxMemFile() override;

  bool Open();
  // The bytes; with detach the caller owns them (free with CxImage::FreeMemory) and the file is emptied.
  uint8_t* GetBuffer(bool detach = true);

  bool Close() override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  bool Seek(int32_t offset, int origin) override;
  int32_t Tell() override;
  int32_t Size() override;
  bool Flush() override;
  bool Eof() override;
  long Error() override;
  bool PutC(unsigned char c) override;
  long GetC() override;

 private:
  bool Grow(size_t needed);

  uint8_t* m_buffer = nullptr;
  size_t m_size = 0;      // bytes held
  size_t m_capacity = 0;  // bytes allocated
  size_t m_position = 0;
  bool m_free = true;     // own memory
  bool m_open = false;
};
