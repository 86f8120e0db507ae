/*
 * Scrambles bytes by table lookup, independent of their position, in memory or from file to file.
 * The two tables undo each other, so data passed through one direction comes back through the
 * other. The narrow-path entry converts its paths and hands over to the wide one, which runs the
 * load table over the file.
 */
#include <ZLNetwork/Scrambler.h>

#include <cerrno>
#include <cstdio>

#include <win/file.h>
#include <win/text.h>

namespace {

// Every writer and reader of scrambled data uses these: never change them.
constexpr unsigned char kMask1 = 0x5A;
constexpr unsigned char kMask2 = 0xC3;
constexpr int kRotation = 3;

constexpr unsigned char Rotl(unsigned char v, int r) { return static_cast<unsigned char>((v << r) | (v >> (8 - r))); }
constexpr unsigned char Rotr(unsigned char v, int r) { return static_cast<unsigned char>((v >> r) | (v << (8 - r))); }

struct Tables {
  unsigned char load[256];
  unsigned char store[256];
  constexpr Tables() : load(), store() {
    for (int i = 0; i < 256; ++i) {
      const auto b = static_cast<unsigned char>(i);
      // Store undoes the load steps in reverse order. 0x00 loads as 0x5A, rotated to 0xD2, then
      // masked to 0x11; store turns 0x11 back into 0x00.
      load[i] = Rotl(b ^ kMask1, kRotation) ^ kMask2;
      store[i] = Rotr(b ^ kMask2, kRotation) ^ kMask1;
    }
  }
};
constexpr Tables kTables;

}  // namespace

// dest may be src itself, since each output byte depends on just the input byte at its index;
// ScrambleFile relies on this. A direction other than kScrambleStore loads.
void ScrambleBytes(unsigned char* dest, int length, const unsigned char* src, int direction) {
  if (length <= 0 || !dest || !src) return;
  const unsigned char* table = direction == kScrambleStore ? kTables.store : kTables.load;
  for (int i = 0; i < length; ++i) dest[i] = table[src[i]];
}

int32_t ScrambleFile(const wchar_t* destPath, const wchar_t* srcPath) {
  if (!destPath) return 1;
  FILE* src = srcPath ? _wfopen(srcPath, L"rb") : nullptr;
  // Without a source the destination is left as it is (never emptied).
  if (!src) return srcPath ? errno : EINVAL;
  // Written beside the destination and renamed over it at the end: a failure leaves the old destination.
  const std::string dest = win::ToNativePath(destPath);
  const std::string temp = dest + ".scrambling";
  FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) {
    // Saved first, because fclose may change errno.
    const int32_t error = errno;
    std::fclose(src);
    return error;
  }
  int32_t result = 0;
  unsigned char buffer[1024];
  // A file whose size is a multiple of 1024 takes one extra read of 0 bytes, which writes nothing.
  while (!std::feof(src)) {
    const size_t got = std::fread(buffer, 1, sizeof(buffer), src);
    if (std::ferror(src)) {
      result = errno;
      break;
    }
    ScrambleBytes(buffer, static_cast<int>(got), buffer, kScrambleLoad);
    if (std::fwrite(buffer, 1, got, out) < got) {
      result = errno;
      break;
    }
  }
  std::fclose(src);
  if (std::fclose(out) != 0 && result == 0) result = errno;  // a failed flush loses data
  if (result == 0 && std::rename(temp.c_str(), dest.c_str()) != 0) result = errno;
  if (result != 0) std::remove(temp.c_str());
  return result;
}

int32_t ScrambleFileA(const char* destPath, const char* srcPath) {
  if (!destPath) return 1;
  const std::wstring dest = win::MultiByteToWide(destPath, 936);
  // A null source is passed on unconverted so that the wide version answers EINVAL.
  if (!srcPath) return ScrambleFile(dest.c_str(), nullptr);
  const std::wstring src = win::MultiByteToWide(srcPath, 936);
  return ScrambleFile(dest.c_str(), src.c_str());
}
