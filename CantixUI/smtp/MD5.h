#pragma once
// The mail client's MD5 (RFC 1321) for its CRAM-MD5 and DIGEST-MD5 answers, with the misuse rules the mail client
// was written against: a finalized digest takes no more bytes and a digest is read only once finalized (each
// misuse writes one line to standard error and changes nothing). The compression function is the project's one
// (melodex::Md5Blocks). One object belongs to one thread.
#include <stdint.h>

#include <cstddef>

class MD5 {
 public:
  MD5();

  void update(const unsigned char* input, size_t length);
  void update(const char* input, size_t length) { update(reinterpret_cast<const unsigned char*>(input), length); }
  void finalize();
  // New 16 bytes, freed by the caller with delete[]; null before finalize.
  unsigned char* raw_digest() const;
  // New text of 32 lower-case hexadecimal digits, freed with delete[]; an empty text before finalize.
  char* hex_digest() const;

 private:
  uint32_t m_state[4];
  uint32_t m_count[2];  // bit count, low word first
  unsigned char m_buffer[64];
  unsigned char m_digest[16];
  bool m_finalized;
};
