/*
 * Computes an MD5 digest from input given in pieces of any size. update counts the bits and passes
 * full 64-byte blocks to melodex::Md5Blocks, holding the rest in m_buffer; finalize pads through
 * update itself and stores the digest, which the two getters then copy out.
 */
#include "smtp/MD5.h"

#include <cstdio>
#include <cstring>

#include <CantixCommon/Md5.h>

MD5::MD5() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, m_count{0, 0}, m_buffer{}, m_digest{},
             m_finalized(false) {}

void MD5::update(const unsigned char* input, size_t length) {
  if (m_finalized) {
    fprintf(stderr, "MD5::update:  Can't update a finalized digest!\n");
    return;
  }
  if (length == 0)
    return;
  // Bytes waiting in m_buffer, from the bit count. With 10 waiting and 150 new ones, 54 fill the
  // buffer, 64 go straight from the input and 32 are kept.
  size_t index = (m_count[0] >> 3) & 0x3f;
  const uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) + (static_cast<uint64_t>(length) << 3);
  m_count[0] = static_cast<uint32_t>(bits);
  m_count[1] = static_cast<uint32_t>(bits >> 32);
  const size_t room = 64 - index;
  size_t used = 0;
  if (length >= room) {
    memcpy(m_buffer + index, input, room);
    melodex::Md5Blocks(m_state, m_buffer, 1);
    used = room;
    const size_t blocks = (length - used) / 64;
    melodex::Md5Blocks(m_state, input + used, blocks);
    used += blocks * 64;
    index = 0;
  }
  memcpy(m_buffer + index, input + used, length - used);
}

void MD5::finalize() {
  if (m_finalized) {
    fprintf(stderr, "MD5::finalize:  Already finalized this digest!\n");
    return;
  }
  // The length must be saved before padding, because update adds the padding to m_count.
  unsigned char bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<unsigned char>(m_count[0] >> (8 * i));
    bits[4 + i] = static_cast<unsigned char>(m_count[1] >> (8 * i));
  }
  static const unsigned char kPadding[64] = {0x80};
  const size_t index = (m_count[0] >> 3) & 0x3f;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes: index 55 adds 1 byte, index
  // 56 adds 64.
  update(kPadding, index < 56 ? 56 - index : 120 - index);
  update(bits, 8);
  for (int i = 0; i < 16; ++i)
    m_digest[i] = static_cast<unsigned char>(m_state[i / 4] >> (8 * (i % 4)));
  memset(m_buffer, 0, sizeof(m_buffer));
  // Set last, since update refuses input once this is true.
  m_finalized = true;
}

unsigned char* MD5::raw_digest() const {
  if (!m_finalized) {
    fprintf(stderr, "MD5::raw_digest:  Can't get digest if you haven't ");
    fprintf(stderr, "finalized the digest!\n");
    return nullptr;
  }
  unsigned char* copy = new unsigned char[16];
  memcpy(copy, m_digest, 16);
  return copy;
}

char* MD5::hex_digest() const {
  char* text = new char[33];
  text[0] = 0;
  if (!m_finalized) {
    fprintf(stderr, "MD5::hex_digest:  Can't get digest if you haven't ");
    fprintf(stderr, "finalized the digest!\n");
    return text;
  }
  // Each call writes two digits and a zero that the next pair overwrites; the last zero lands at
  // text[32].
  for (int i = 0; i < 16; ++i)
    snprintf(text + 2 * i, 3, "%02x", m_digest[i]);
  return text;
}
