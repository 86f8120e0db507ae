/*
 * Turns the encoded tail of a pseudo address into a local path and decides whether that path may
 * be served. A decoded path goes to ServedFile, which first resolves links and ".." and then
 * compares the result with two folders resolved the same way, so the comparison sees real
 * locations. In these checks an empty string means refusal or failure and passes from helper to
 * helper.
 */
#include "src/LocalFileUrl.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <win/file.h>
#include <win/shell.h>
#include <win/text.h>

namespace jrredirect {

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

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return !path.empty() && realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// Both arguments must be resolved paths. With root "/a/b", "/a/b/c" passes, but "/a/bc" and "/a/b"
// itself do not. An empty root, from a folder that could not be resolved, has to be refused first,
// or it would match every absolute path.
bool IsUnder(const std::string& path, const std::string& root) {
  if (root.empty())
    return false;
  if (root == "/")
    return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// An address inside this module, to find its own file.
const char kSelf = 0;

// The folder this plug-in was loaded from: the program's own folder in an installed product.
std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(&kSelf, &info) || !info.dli_fname)
    return std::string();
  std::string file = RealPath(info.dli_fname);
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
}

std::string AppDataFolder() {
  wchar_t shell[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell) != S_OK || !shell[0])
    return std::string();
  return RealPath(win::ToNativePath(std::wstring(shell) + L"/Norvane/Vocora"));
}

}  // namespace

std::wstring DecodeLocalFilePath(std::wstring_view encoded) {
  std::wstring spaced(encoded);
  // Plus signs go first, so that one escaped as %2B survives: "a+b" gives "a b", while "a%2Bb"
  // gives "a+b".
  for (wchar_t& c : spaced)
    if (c == L'+')
      c = L' ';
  std::string text = win::WideToUtf8(spaced);
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  if (bytes.empty())
    return std::wstring();
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                  nullptr, 0);
  if (count <= 0)
    return win::Utf8ToWide(bytes);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                      count);
  return wide;
}

std::string ServedFile(const std::wstring& path) {
  if (path.empty())
    return std::string();
  // An embedded NUL would end the C string given to realpath early, so "in.html", a NUL and ".png"
  // would be checked as "in.html".
  for (wchar_t c : path)
    if (c < L' ' || c == 0x7F)
      return std::string();
  std::string native = win::ToNativePath(path);
  if (native.empty() || native[0] != '/')
    return std::string();
  std::string real = RealPath(native);
  struct stat st {};
  if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::string();
  if (IsUnder(real, OwnFolder()) || IsUnder(real, AppDataFolder()))
    return real;
  return std::string();
}

}  // namespace jrredirect
