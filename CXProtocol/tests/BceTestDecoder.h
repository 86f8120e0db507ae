#pragma once
// A reader of the report payload, written apart from the encoder so tests can check what it produced: a list at
// tag 0 of structures, each with a map at tag 0 of strings (key tag 0, value tag 1). Strict: any other shape,
// a short buffer or bytes left over make Decode return false. Header-only; the fuzz target uses it too.
#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace bcetest {

typedef std::map<std::string, std::string> Item;

class Reader {
 public:
  Reader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), n_(size) {}

  bool Decode(std::vector<Item>* out) {
    int32_t count = 0;
    if (!Head(0, 9) || !Int(0, &count) || count < 0)
      return false;
    for (int32_t i = 0; i < count; ++i) {
      Item item;
      int32_t entries = 0;
      if (!Head(0, 10) || !Head(0, 8) || !Int(0, &entries) || entries < 0)
        return false;
      std::string last;
      for (int32_t e = 0; e < entries; ++e) {
        std::string key, value;
        if (!String(0, &key) || !String(1, &value))
          return false;
        // Keys come strictly ascending in byte order.
        if (e > 0 && !(last < key))
          return false;
        last = key;
        item[key] = value;
      }
      if (!Head(0, 11))
        return false;
      out->push_back(item);
    }
    return at_ == n_;
  }

 private:
  bool Byte(uint8_t* b) {
    if (at_ >= n_)
      return false;
    *b = p_[at_++];
    return true;
  }
  bool Number(size_t bytes, uint32_t* v) {
    *v = 0;
    for (size_t i = 0; i < bytes; ++i) {
      uint8_t b;
      if (!Byte(&b))
        return false;
      *v = (*v << 8) | b;
    }
    return true;
  }
  bool ReadHead(uint8_t* tag, uint8_t* type) {
    uint8_t h;
    if (!Byte(&h))
      return false;
    *type = h & 0x0F;
    *tag = h >> 4;
    if (*tag == 15 && !Byte(tag))
      return false;
    return true;
  }
  bool Head(uint8_t tag, uint8_t type) {
    uint8_t t, y;
    return ReadHead(&t, &y) && t == tag && y == type;
  }
  bool Int(uint8_t tag, int32_t* v) {
    uint8_t t, y;
    if (!ReadHead(&t, &y) || t != tag)
      return false;
    uint32_t raw = 0;
    switch (y) {
      case 12:
        *v = 0;
        return true;
      case 0:
        if (!Number(1, &raw))
          return false;
        *v = static_cast<int8_t>(raw);
        return true;
      case 1:
        if (!Number(2, &raw))
          return false;
        *v = static_cast<int16_t>(raw);
        return true;
      case 2:
        if (!Number(4, &raw))
          return false;
        *v = static_cast<int32_t>(raw);
        return true;
      default:
        return false;
    }
  }
  bool String(uint8_t tag, std::string* s) {
    uint8_t t, y;
    if (!ReadHead(&t, &y) || t != tag)
      return false;
    uint32_t length = 0;
    if (y == 6) {
      if (!Number(1, &length))
        return false;
    } else if (y == 7) {
      if (!Number(4, &length))
        return false;
    } else {
      return false;
    }
    if (length > n_ - at_)
      return false;
    s->assign(reinterpret_cast<const char*>(p_ + at_), length);
    at_ += length;
    return true;
  }

  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

}  // namespace bcetest
