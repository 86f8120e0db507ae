#pragma once
// The network library's incremental MD5 (RFC 1321), used to check downloaded files. A context belongs to one
// caller at a time. The block function is the common library's, so both digests are one implementation.
#include <cstdint>

struct MD5Context {
  uint32_t state[4];         // chaining words
  uint32_t count[2];         // bytes hashed, low half first
  uint32_t waiting;          // bytes waiting in buffer
  unsigned char buffer[128];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* data, unsigned length);
// Pads, hashes the rest and writes the 16 digest bytes in RFC 1321 order.
void MD5Final(MD5Context* context, unsigned char digest[16]);
