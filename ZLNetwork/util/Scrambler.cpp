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
      load[i] = Rotl(b ^ kMask1, kRotation) ^ kMask2;
      store[i] = Rotr(b ^ kMask2, kRotation) ^ kMask1;
    }
  }
};
constexpr Tables kTables;

}  // namespace

void ScrambleBytes(unsigned char* dest, int length, const unsigned char* src, int direction) {
  if (length <= 0 || !dest || !src) return;
  const unsigned char* table = direction == kScrambleStore ? kTables.store : kTables.load;
  for (int i = 0; i < length; ++i) dest[i] = table[src[i]];
}

int32_t ScrambleFile(const wchar_t* destPath, const wchar_t* srcPath) {
  if (!destPath) return 1;
  int32_t result = 0;
  FILE* src = srcPath ? _wfopen(srcPath, L"rb") : nullptr;
  if (!src) result = srcPath ? errno : EINVAL;
  FILE* dest = _wfopen(destPath, L"wb");
  if (!dest && result == 0) result = errno;
  if (src && dest) {
    unsigned char buffer[1024];
    while (!std::feof(src)) {
      const size_t got = std::fread(buffer, 1, sizeof(buffer), src);
      if (std::ferror(src)) {
        result = errno;
        break;
      }
      ScrambleBytes(buffer, static_cast<int>(got), buffer, kScrambleLoad);
      if (std::fwrite(buffer, 1, got, dest) < got) {
        result = errno;
        break;
      }
    }
  }
  if (src) std::fclose(src);
  if (dest && std::fclose(dest) != 0 && result == 0) result = errno;  // a failed flush loses data
  return result;
}

int32_t ScrambleFileA(const char* destPath, const char* srcPath) {
  if (!destPath) return 1;
  const std::wstring dest = win::MultiByteToWide(destPath, 936);
  if (!srcPath) return ScrambleFile(dest.c_str(), nullptr);
  const std::wstring src = win::MultiByteToWide(srcPath, 936);
  return ScrambleFile(dest.c_str(), src.c_str());
}
