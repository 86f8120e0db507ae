/*
 * Wraps the shared Base64 functions and the MD5 class in std::string helpers. HmacMd5Hex is built
 * from Md5Raw and Md5Hex.
 */
#include "smtp/SmtpText.h"

#include <cstring>
#include <memory>
#include <new>

#include <CantixCommon/Base64.h>

#include "smtp/MD5.h"

std::string EncodeBase64Text(const unsigned char* data, size_t length) {
  // Four characters for each started group of three bytes: 4 bytes need 8.
  std::string text((length + 2) / 3 * 4, '\0');
  text.resize(melodex::Base64EncodeRaw(text.data(), data, length));
  return text;
}

std::string DecodeBase64Text(const std::string& text) {
  std::string bytes(Base64decode_len(text.c_str()), '\0');
  bytes.resize(Base64decode(bytes.data(), text.c_str()));
  return bytes;
}

char* CopyToNewBuffer(const char* text) {
  const size_t size = strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  if (copy)
    memcpy(copy, text, size);
  return copy;
}

std::string Md5Raw(const std::string& bytes) {
  MD5 md5;
  md5.update(bytes.data(), bytes.size());
  md5.finalize();
  // The array form of unique_ptr frees with delete[], matching the new[] in raw_digest.
  std::unique_ptr<unsigned char[]> raw(md5.raw_digest());
  return std::string(reinterpret_cast<const char*>(raw.get()), 16);
}

std::string Md5Hex(const std::string& bytes) {
  MD5 md5;
  md5.update(bytes.data(), bytes.size());
  md5.finalize();
  std::unique_ptr<char[]> hex(md5.hex_digest());
  return hex.get();
}

std::string HmacMd5Hex(const std::string& key, const std::string& message) {
  // A 70-byte key becomes its 16-byte digest and then gets 48 zero bytes; a key of exactly 64
  // bytes is used as it is.
  std::string block = key.size() > 64 ? Md5Raw(key) : key;
  block.resize(64, '\0');
  std::string inner(64, '\0'), outer(64, '\0');
  for (int i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  return Md5Hex(outer + Md5Raw(inner + message));
}
