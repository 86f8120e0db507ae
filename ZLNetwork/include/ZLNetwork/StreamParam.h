#pragma once
// The byte stream of every command, result and notification of the download engine: values are appended and
// extracted first in, first out, without tags. Its bytes bind across deliverables:
//   - numbers, booleans, enumerations, handles and pointers: their bytes, little-endian. Write DWORD, LONG or
//     fixed-width types: a plain long is 8 bytes here (and is int64_t), 4 on the Windows side;
//   - wide strings: UTF-16LE units and one zero unit; narrow strings: bytes and one zero byte;
//   - byte blocks: a 4-byte length, then the bytes.
// An extraction that finds too few bytes leaves the target and the stream as they were (string rules below).
// No lock: one thread builds or reads a stream at a time.
#include <stdint.h>
#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

#include <win/text.h>

class StreamParam {
 public:
  StreamParam() = default;
  StreamParam(const char* bytes, size_t count) { assign(bytes, count); }
  StreamParam(const StreamParam&) = default;
  StreamParam& operator=(const StreamParam&) = default;
  virtual ~StreamParam() = default;

  void clear() {
    m_bytes.clear();
    m_read = 0;
  }
  void assign(const char* bytes, size_t count) {
    clear();
    if (bytes && count)
      m_bytes.assign(bytes, bytes + count);
  }
  // The bytes not yet extracted.
  const char* data() const { return m_bytes.data() + m_read; }
  size_t size() const { return m_bytes.size() - m_read; }

  template <class V, class = std::enable_if_t<std::is_arithmetic_v<V> || std::is_enum_v<V> || std::is_pointer_v<V>>>
  StreamParam& operator<<(V value) {
    auto wire = ToWire(value);
    Put(&wire, sizeof(wire));
    return *this;
  }
  // Text, never the pointer's value.
  StreamParam& operator<<(const wchar_t* text) { return *this << std::wstring(text ? text : L""); }
  StreamParam& operator<<(const char* text) { return *this << std::string(text ? text : ""); }
  StreamParam& operator<<(const std::wstring& text) {
    std::string units = win::ToUtf16LE(text);
    units.append(2, '\0');
    Put(units.data(), units.size());
    return *this;
  }
  StreamParam& operator<<(const CStringW& text) { return *this << std::wstring(text.GetString(), text.GetLength()); }
  StreamParam& operator<<(const std::string& text) {
    Put(text.c_str(), text.size() + 1);
    return *this;
  }
  StreamParam& operator<<(const std::vector<char>& block) {
    *this << static_cast<uint32_t>(block.size());
    Put(block.data(), block.size());
    return *this;
  }

  template <class V, class = std::enable_if_t<std::is_arithmetic_v<V> || std::is_enum_v<V> || std::is_pointer_v<V>>>
  StreamParam& operator>>(V& value) {
    decltype(ToWire(value)) wire;
    if (size() >= sizeof(wire)) {
      memcpy(&wire, data(), sizeof(wire));
      m_read += sizeof(wire);
      value = FromWire<V>(wire);
    }
    return *this;
  }
  StreamParam& operator>>(std::wstring& text) {
    if (size() < 2)
      return *this;
    for (size_t at = 0; at + 1 < size(); at += 2) {
      if (data()[at] == 0 && data()[at + 1] == 0) {
        text = win::FromUtf16LE(data(), at);
        m_read += at + 2;
        return *this;
      }
    }
    text.clear();
    return *this;
  }
  StreamParam& operator>>(CStringW& text) {
    std::wstring wide;
    *this >> wide;
    text = wide.c_str();
    return *this;
  }
  StreamParam& operator>>(std::string& text) {
    text.clear();
    const void* zero = memchr(data(), 0, size());
    if (zero) {
      size_t n = static_cast<const char*>(zero) - data();
      text.assign(data(), n);
      m_read += n + 1;
    }
    return *this;
  }
  StreamParam& operator>>(std::vector<char>& block) {
    uint32_t n = 0;
    if (size() < sizeof(n))
      return *this;
    memcpy(&n, data(), sizeof(n));
    // A length beyond what remains is a malformed stream: leave it and the target as they are.
    if (n > size() - sizeof(n))
      return *this;
    block.assign(data() + sizeof(n), data() + sizeof(n) + n);
    m_read += sizeof(n) + n;
    return *this;
  }

 private:
  template <class V>
  static auto ToWire(V value) {
    if constexpr (std::is_pointer_v<V>)
      return reinterpret_cast<uintptr_t>(value);
    else
      return value;
  }
  template <class V, class W>
  static V FromWire(W wire) {
    if constexpr (std::is_pointer_v<V>)
      return reinterpret_cast<V>(wire);
    else
      return static_cast<V>(wire);
  }
  void Put(const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    m_bytes.insert(m_bytes.end(), p, p + count);
  }

  std::vector<char> m_bytes;
  size_t m_read = 0;
};
