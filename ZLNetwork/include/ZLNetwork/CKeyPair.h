#pragma once
// One typed value and its serialised form: the type code (1 byte); for strings (11) and byte blocks (12) the
// byte count as 16 bits little-endian; then the value's bytes (numbers little-endian). Values that cannot be
// made or read are refused by a false result (last error ERROR_INVALID_DATA and a log line), never by throwing.
#include <stdint.h>

#include <string>
#include <vector>

class CKeyPair {
 public:
  enum Type : uint8_t {
    kInt8 = 0, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kLong, kULong, kFloat, kDouble, kInt64, kString, kBytes,
  };

  CKeyPair() : CKeyPair(int32_t(0)) {}
  explicit CKeyPair(int8_t v) { SetNumber(kInt8, &v, 1); }
  explicit CKeyPair(uint8_t v) { SetNumber(kUInt8, &v, 1); }
  explicit CKeyPair(int16_t v) { SetNumber(kInt16, &v, 2); }
  explicit CKeyPair(uint16_t v) { SetNumber(kUInt16, &v, 2); }
  explicit CKeyPair(int32_t v) { SetNumber(kInt32, &v, 4); }
  explicit CKeyPair(uint32_t v) { SetNumber(kUInt32, &v, 4); }
  explicit CKeyPair(float v) { SetNumber(kFloat, &v, 4); }
  explicit CKeyPair(double v) { SetNumber(kDouble, &v, 8); }
  explicit CKeyPair(int64_t v) { SetNumber(kInt64, &v, 8); }

  // A string of at most 65534 characters (false: "string is too long!").
  static bool FromString(const std::string& text, CKeyPair* out);
  // A block of at most 65534 bytes (false: "buffer is too large!").
  static bool FromBytes(const std::vector<char>& bytes, CKeyPair* out);
  // One value from the front of a serialised buffer; *used gets its length. False for a type code above 12
  // ("invalid type in CKeyPair") or a buffer shorter than its form ("invalid buffer size in CKeyPair").
  static bool FromBuffer(const char* data, size_t length, CKeyPair* out, size_t* used);

  Type type() const { return m_type; }
  const std::vector<char>& value() const { return m_value; }
  // 3 + value bytes for strings and blocks, else 1 + value bytes.
  size_t SerialisedLength() const;
  void Serialise(std::vector<char>* out) const;
  // The value as a number: 0 and 2 widened with their sign, 1 and 3 without, 8 and 9 converted from floating
  // point. False for strings and blocks.
  bool AsInt64(int64_t* out) const;
  // The string's text (without its terminator); false for any other type.
  bool AsString(std::string* out) const;

 private:
  void SetNumber(Type type, const void* bytes, size_t n);
  static size_t NumberWidth(Type type);

  Type m_type = kInt32;
  std::vector<char> m_value;
};
