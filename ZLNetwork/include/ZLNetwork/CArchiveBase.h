#pragma once
// An archive of bytes: blocks are written at its end and read from a cursor.
#include <stdint.h>

namespace ZLNetwork {

class CArchiveBase {
 public:
  virtual ~CArchiveBase() = default;
  // Appends the bytes; the count written.
  virtual uint32_t Write(const void* data, uint32_t length) = 0;
  // Copies up to `room` bytes from the cursor and advances it; false (nothing copied) at the end.
  virtual bool Read(void* out, uint32_t room, uint32_t* got) = 0;
};

}  // namespace ZLNetwork
