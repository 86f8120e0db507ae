/*
 * Keeps a running MD5 digest in the caller's context and leaves the block transform to the melodex
 * functions. MD5Init comes first, MD5Update may follow repeatedly, and MD5Final pads, writes the
 * digest and wipes the context, so the next digest needs MD5Init again.
 */
#include <ZLNetwork/MD5.h>

#include <cstring>

#include <CantixCommon/Md5.h>

void MD5Init(MD5Context* context) {
  melodex::Md5Context start;
  melodex::Md5Init(&start);
  std::memcpy(context->state, start.state, sizeof(context->state));
  context->count[0] = context->count[1] = 0;
  context->waiting = 0;
}

void MD5Update(MD5Context* context, const unsigned char* data, unsigned length) {
  if (!length) return;
  const uint64_t total = ((uint64_t{context->count[1]} << 32) | context->count[0]) + length;
  context->count[0] = static_cast<uint32_t>(total);
  context->count[1] = static_cast<uint32_t>(total >> 32);
  // Leftover bytes are completed first, so blocks are hashed in message order: with 60 waiting and
  // 10 new, 4 fill the block and 6 wait.
  if (context->waiting) {
    unsigned take = 64 - context->waiting % 64;
    if (take > length) take = length;
    std::memcpy(context->buffer + context->waiting, data, take);
    context->waiting += take;
    data += take;
    length -= take;
    if (context->waiting % 64) return;
    melodex::Md5Blocks(context->state, context->buffer, context->waiting / 64);
    context->waiting = 0;
  }
  if (length >= 64) {
    melodex::Md5Blocks(context->state, data, length / 64);
    data += length & ~63u;
    length &= 63u;
  }
  if (length) {
    std::memcpy(context->buffer, data, length);
    context->waiting = length;
  }
}

void MD5Final(MD5Context* context, unsigned char digest[16]) {
  const uint64_t bits = ((uint64_t{context->count[1]} << 32) | context->count[0]) << 3;
  uint32_t n = context->waiting;
  context->buffer[n++] = 0x80;
  // The 0x80 byte and 8 length bytes follow the data: 55 waiting bytes still fit one block, 56
  // need a second, so buffer must hold 128 bytes.
  const uint32_t end = n <= 56 ? 64 : 128;  // one or two blocks
  std::memset(context->buffer + n, 0, end - 8 - n);
  for (int i = 0; i < 8; ++i) context->buffer[end - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  melodex::Md5Blocks(context->state, context->buffer, end / 64);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(context->state[i] >> (8 * j));
  std::memset(context, 0, sizeof(*context));
}
