#pragma once
// The tagged binary format of the report payload (Bce). Every multi-byte number is big-endian. A value starts
// with a head byte (tag << 4) | type for tags below 15, else 0xF0 | type and one byte holding the tag.
//
// The writer fills a caller's fixed buffer and reports a full buffer or an over-long string by throwing; the
// throwing stays inside this library (the report classes turn it into result codes).
#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

namespace tarn {

enum BceType : uint8_t {
  kBceInt8 = 0,
  kBceInt16 = 1,
  kBceInt32 = 2,
  kBceString1 = 6,
  kBceString4 = 7,
  kBceMap = 8,
  kBceList = 9,
  kBceStructBegin = 10,
  kBceStructEnd = 11,
  kBceZero = 12,
};

// Longest string the format takes: 100 MiB.
constexpr uint32_t kBceMaxStringSize = 100u * 1024u * 1024u;

class BceException : public std::runtime_error {
 public:
  BceException(const std::string& text, int code) : std::runtime_error(text), m_code(code) {}
  int code() const { return m_code; }

 private:
  int m_code;
};

class BceNotEnoughBuff : public BceException {
 public:
  BceNotEnoughBuff() : BceException("not enough buffer", -100) {}
};

class BceDecodeException : public BceException {
 public:
  using BceException::BceException;
};

class BceDecodeInvalidValue : public BceDecodeException {
 public:
  BceDecodeInvalidValue(const std::string& text) : BceDecodeException(text, -104) {}
};

// Writes into buffer[0, capacity); position() is the count of bytes written.
class BceWriter {
 public:
  BceWriter(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

  void WriteHead(uint8_t tag, uint8_t type);
  // Shortest of zero, one, two or four bytes.
  void WriteInt(int32_t value, uint8_t tag);
  void WriteString(const std::string& text, uint8_t tag);
  size_t position() const { return m_position; }

 private:
  void Put(const void* bytes, size_t count);
  char* m_buffer;
  size_t m_capacity;
  size_t m_position = 0;
};

}  // namespace tarn
