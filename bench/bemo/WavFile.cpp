/*
 * Reads and writes 16-bit PCM WAV files. The reader walks the chunks up to the samples and then
 * hands them out in frames. The writer puts down a header with zero sizes, appends samples while
 * counting bytes, and fills in the sizes on Close, which must therefore be called: the destructor
 * merely closes the file.
 */
#include "WavFile.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t U32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = (unsigned char)(v >> (8 * i));
}

}  // namespace

// Succeeds with the file at the first sample, provided a usable fmt chunk came before data. After
// a failure an opened file stays open until the destructor.
bool WavReader::Open(const char* path) {
  f = fopen(path, "rb");
  unsigned char head[12];
  if (!f || fread(head, 1, 12, f) != 12 || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVE", 4))
    return false;
  bool format = false;
  for (;;) {
    unsigned char chunk[8];
    if (fread(chunk, 1, 8, f) != 8)
      return false;
    uint32_t size = U32(chunk + 4);
    if (!memcmp(chunk, "fmt ", 4)) {
      unsigned char fmt[16];
      if (size < 16 || fread(fmt, 1, 16, f) != 16)
        return false;
      int tag = fmt[0] | fmt[1] << 8;
      channels = fmt[2] | fmt[3] << 8;
      rate = int(U32(fmt + 4));
      int bits = fmt[14] | fmt[15] << 8;
      format = (tag == 1 || tag == 0xFFFE) && bits == 16 && channels > 0;
      // Skips the rest of a longer fmt chunk and the pad byte that follows odd sizes: size 18
      // skips 2.
      fseek(f, long(size - 16 + (size & 1)), SEEK_CUR);
    } else if (!memcmp(chunk, "data", 4)) {
      dataLeft = size;
      return format;
    } else {
      fseek(f, long(size + (size & 1)), SEEK_CUR);
    }
  }
}

int WavReader::Read(int16_t* samples, int frames) {
  // Capped at dataLeft so that chunks after the samples are not read as sound; at the end 0 frames
  // come back.
  uint64_t want = std::min<uint64_t>(dataLeft, uint64_t(frames) * channels * 2);
  size_t got = fread(samples, 1, size_t(want), f);
  dataLeft -= got;
  return int(got / (size_t(channels) * 2));
}

WavReader::~WavReader() {
  if (f)
    fclose(f);
}

bool WavWriter::Open(const char* path, int rate, int ch) {
  channels = ch;
  f = fopen(path, "wb");
  if (!f)
    return false;
  unsigned char head[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                            1,   0,   0,   0,   0, 0, 0, 0, 0,   0,   0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a'};
  head[22] = (unsigned char)ch;
  Put32(head + 24, uint32_t(rate));
  Put32(head + 28, uint32_t(rate * ch * 2));
  head[32] = (unsigned char)(ch * 2);
  return fwrite(head, 1, 44, f) == 44;
}

bool WavWriter::Write(const int16_t* samples, int frames) {
  size_t n = size_t(frames) * channels * 2;
  bytes += n;
  return fwrite(samples, 1, n, f) == n;
}

bool WavWriter::Close() {
  if (!f)
    return false;
  unsigned char size[4];
  bool ok = fseek(f, 4, SEEK_SET) == 0;
  // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36: 1000 stereo frames
  // give 4036 here and 4000 at offset 40.
  Put32(size, uint32_t(36 + bytes));
  ok = ok && fwrite(size, 1, 4, f) == 4 && fseek(f, 40, SEEK_SET) == 0;
  Put32(size, uint32_t(bytes));
  ok = ok && fwrite(size, 1, 4, f) == 4;
  ok = (fclose(f) == 0) && ok;
  f = nullptr;
  return ok;
}

WavWriter::~WavWriter() {
  if (f)
    fclose(f);
}
