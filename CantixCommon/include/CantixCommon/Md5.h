#pragma once
// MD5 (RFC 1321) and its convenience wrappers. Every routine works on caller-owned memory; a context belongs to
// one caller at a time, so any thread may hash at any time.
#include <cstddef>
#include <cstdint>
#include <string>

namespace melodex {

struct Md5Context {
  uint32_t state[4];        // chaining words
  uint64_t bits;            // message length in bits
  unsigned char buffer[64]; // partial block
  uint32_t fill;            // bytes waiting in buffer
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t n);
void Md5Final(Md5Context* context, unsigned char digest[16]);
void Md5Digest(const void* data, unsigned char digest[16], size_t n);

// The compression function alone: hashes `blocks` whole 64-byte blocks into `state`. Shared with the network
// library's own context so that both digests are one implementation.
void Md5Blocks(uint32_t state[4], const unsigned char* data, size_t blocks);

// 16 raw digest bytes of the file's whole content; empty when the file cannot be opened. A read that stops
// early digests what was read.
std::string GetFileHashKey(const wchar_t* path);
// 16 raw digest bytes of the string's bytes.
std::string MD5Hash(const std::string& data);
// 16 characters, each holding one digest byte (0-255); the digest covers the text as UTF-16LE, no terminator.
std::wstring MD5Hash(const std::wstring& text);
// 32 upper-case hexadecimal digits of the wide MD5Hash of the text.
std::wstring GetURLHash16Encoded(const std::wstring& text);

}  // namespace melodex
