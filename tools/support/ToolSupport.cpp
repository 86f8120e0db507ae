/*
 * Gives tools their key settings, whole-file reads, file replacement and wide-text normalization.
 * The reading functions build their result in a local buffer and hand it over only on success, so
 * a false return leaves the caller's output as it was. The functions keep no state between calls.
 */
#include "ToolSupport.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/text.h>

namespace tools {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ReadKeySetting(const char* name, const unsigned char fallback[16], unsigned char key[16]) {
  const char* value = getenv(name);
  if (!value || !*value) {
    memcpy(key, fallback, 16);
    return true;
  }
  // Checking the length first keeps the index 2 * i + 1, at most 31, inside the string.
  if (strlen(value) != 32)
    return false;
  unsigned char parsed[16];
  for (int i = 0; i < 16; ++i) {
    int hi = HexValue(value[2 * i]), lo = HexValue(value[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    // For example "3f" gives hi 3 and lo 15, so the byte is 3 * 16 + 15 = 63.
    parsed[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  memcpy(key, parsed, 16);
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  // Refuses directories, pipes and devices.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0)
      break;
    out.insert(out.end(), chunk, chunk + n);
  }
  close(fd);
  *bytes = std::move(out);
  return true;
}

bool ReplaceFile(const std::string& path, const uint8_t* bytes, size_t size) {
  // Staying in the same folder keeps the rename within one file system.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return false;
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    // A write may accept fewer bytes than asked, so the loop continues from `done`.
    ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The new file gets the usual mode, not mkstemp's private one, once it is complete.
  mode_t mask = umask(0);
  umask(mask);
  // With a mask of 022 the mode becomes 0644. Syncing before the rename puts the data on disk
  // before `path` refers to it.
  ok = ok && fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
  // close comes first in the condition so that it runs even after an earlier failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok)
    unlink(temp.c_str());
  return ok;
}

std::wstring Trimmed(const std::wstring& text) {
  size_t a = text.find_first_not_of(L" \t\r\n");
  if (a == std::wstring::npos)
    return L"";
  return text.substr(a, text.find_last_not_of(L" \t\r\n") - a + 1);
}

std::wstring LowerCase(std::wstring text) {
  for (wchar_t& c : text)
    c = win::ToLower(c);
  return text;
}

}  // namespace tools
