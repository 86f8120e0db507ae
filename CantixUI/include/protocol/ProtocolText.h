#pragma once
// The protocol's text helpers, shared with the updater. Free functions; any thread.
#include <stdint.h>

#include <string>

#include <win/cstring.h>

namespace ProtocolBase {

// UTF-8 form of a wide text (a surrogate pair becomes one four-byte sequence).
std::string CStringWToUtf8(const CStringW& text);
// `length` bytes of UTF-8 (-1: up to the terminating zero) as wide text in `out`.
void Utf8ToCStringW(int length, CStringW& out, const char* utf8);
// h = 5381, then h = h * 33 + byte over the key's narrow text; h & 0x7fffffff.
uint32_t HashLoginKey(const CStringW& key);

}  // namespace ProtocolBase

using ProtocolBase::CStringWToUtf8;
using ProtocolBase::HashLoginKey;
using ProtocolBase::Utf8ToCStringW;
