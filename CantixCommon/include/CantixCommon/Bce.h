#pragma once
// The tagged binary format (Bce) of the report payload, the work upload's frames and the service's pushes.
// Every multi-byte number is big-endian. A value starts with a head byte (tag << 4) | type for tags below 15,
// else 0xF0 | type and one byte holding the tag.
//
// The writer fills a caller's fixed buffer and reports a full buffer or an over-long string by throwing; the
// reader throws on anything it cannot take (a short buffer, a bad count or length, an unknown type). The throwing
// stays inside the libraries that use them: they turn it into result codes.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// A value as the reader found it. Maps keep their entries in the order read.
struct BceValue {
  enum Kind { kInt, kString, kList, kMap, kStruct } kind = kInt;
  int32_t number = 0;
  std::string text;
  std::vector<BceValue> items;                          // list elements
  struct Entry;
  std::vector<Entry> entries;           // map entries
  std::map<uint8_t, BceValue> members;  // structure members
};

struct BceValue::Entry {
  BceValue first;
  BceValue second;
};

// Reads from data[0, size). Every count and length is checked against the bytes left before it is used, and
// nesting is limited, so no input makes it read outside the buffer or allocate more than the input's size.
class BceReader {
 public:
  static constexpr int kMaxDepth = 32;

  BceReader(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}

  // Throws BceNotEnoughBuff at the end of the data.
  void ReadHead(uint8_t* tag, uint8_t* type);
  BceValue ReadBody(uint8_t type, int depth = 0);
  // A value that must carry `tag` (BceDecodeInvalidValue otherwise).
  BceValue ReadTagged(uint8_t tag, int depth = 0);
  size_t left() const { return m_size - m_position; }

 private:
  const uint8_t* Take(size_t count);
  uint32_t ReadCount();
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
};

// A body of top-level tagged values (tag -> value; a later value of a tag replaces the earlier). Throws as the
// reader does; a structure end at the top level is an error.
std::map<uint8_t, BceValue> ReadFields(const void* data, size_t size);

// A body writer that grows: fields in the order written.
class BceBody {
 public:
  BceBody& Int(uint8_t tag, int32_t value);
  BceBody& Text(uint8_t tag, const std::string& text);
  BceBody& IntList(uint8_t tag, const std::vector<int32_t>& values);
  const std::string& bytes() const { return m_bytes; }

 private:
  template <class F>
  void Append(size_t most, F write);
  std::string m_bytes;
};

// ---- Frames of the work upload: "VCUP" | u32 body length | u16 command | u16 version | u32 sequence | body ----

constexpr size_t kFrameHeadSize = 16;

struct FrameHead {
  uint32_t length = 0;
  uint16_t command = 0;
  uint16_t version = 0;
  uint32_t seq = 0;
};

// False for a wrong magic or version, or a body longer than `maxBody`.
bool ParseFrameHead(const uint8_t* head, size_t size, uint32_t maxBody, FrameHead* out);
std::string MakeFrame(uint16_t command, uint32_t seq, std::string_view body);
// The head alone, into out[0, kFrameHeadSize) (a body read straight behind it needs no copy).
void WriteFrameHead(uint8_t* out, uint16_t command, uint32_t seq, uint32_t length);

// The attribute container of the service's pushes: a map (tag 0) of names to int or text values.
class UniAttribute {
 public:
  // False (and nothing kept) for data that is not such a container.
  bool Decode(const void* data, size_t size);
  // 0 when missing or not a number.
  int32_t GetInt32(const std::string& name) const;
  // Throws std::runtime_error "UniAttribute not found key:<name>,type:string" or "UniAttribute type match
  // fail,key:<name>,type:string,may be:<stored type>".
  std::string GetString(const std::string& name) const;

 private:
  std::map<std::string, BceValue> m_values;
};

}  // namespace tarn
