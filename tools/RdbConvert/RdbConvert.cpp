/*
 * Turns command-line arguments into one pack or unpack call on the package format. RunCommandLine
 * reads the mode from the first argument, then either lets PackRdbFolder or UnpackRdbFile derive
 * the second path from the first, or passes explicit paths on; both ways end in ConvertRdb.
 * ConvertRdb brings paths to "/", works out the order list key, and reads the list before packing
 * or creates the output folder before unpacking.
 */
#include "RdbConvert.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/text.h>

#include <fstream>

#include "RdbFormat.h"

#include "ToolSupport.h"

namespace rdb {
namespace {

constexpr size_t kMaxListLine = 529;
constexpr size_t kMaxCurrentDir = 525;

std::wstring Slashed(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\')
      c = L'/';
  return path;
}

// Follows links, so a link to a folder counts as one. *isFolder is written only when the path
// exists, so callers set it beforehand.
bool Exists(const std::wstring& path, bool* isFolder = nullptr) {
  struct stat st;
  if (stat(win::WideToUtf8(path).c_str(), &st) != 0)
    return false;
  if (isFolder)
    *isFolder = S_ISDIR(st.st_mode);
  return true;
}


// Keys compare without case and without regard to the separator they are written with.
std::wstring KeyForm(const std::wstring& s) {
  return ToLowerPath(Slashed(s));
}

void Print(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

}  // namespace

std::wstring OrderListKey(const std::wstring& package, const std::wstring& base, const std::wstring& prefix) {
  if (base.empty())
    return L"";
  const std::wstring p = ToLowerPath(package), b = ToLowerPath(base);
  if (p.compare(0, b.size(), b) != 0)
    return L"";
  // With base "d:/game/" and prefix "data", "d:/game/data/ui.rdb" gives "data/ui.rdb" and then
  // "resource/ui.rdb". The base needs its closing slash, or the key would begin with one.
  std::wstring key = p.substr(b.size());
  const std::wstring x = ToLowerPath(prefix);
  if (!x.empty() && key.compare(0, x.size(), x) == 0)
    key = L"resource" + key.substr(x.size());
  return key;
}

std::vector<std::wstring> ReadPackOrderList(const std::wstring& listFile, const std::wstring& key) {
  std::vector<std::wstring> out;
  if (listFile.empty() || key.empty())
    return out;
  std::ifstream in(win::WideToUtf8(listFile));
  if (!in)
    return out;
  const std::wstring wanted = KeyForm(key);
  std::string raw;
  while (std::getline(in, raw)) {
    std::wstring line = win::Utf8ToWide(raw);
    if (line.size() > kMaxListLine)
      line.resize(kMaxListLine);
    if (line.size() <= 4)
      continue;
    // A failed search passes npos down the chain, so testing d covers all four.
    // "<resource/ui.rdb><a/b.txt>" gives 0, 16, 17 and 25; text after the last bracket, such as a
    // carriage return, is ignored.
    size_t a = line.find(L'<');
    size_t b = a == std::wstring::npos ? a : line.find(L'>', a + 1);
    size_t c = b == std::wstring::npos ? b : line.find(L'<', b + 1);
    size_t d = c == std::wstring::npos ? c : line.find(L'>', c + 1);
    if (d == std::wstring::npos)
      continue;
    if (KeyForm(line.substr(a + 1, b - a - 1)) != wanted)
      continue;
    std::wstring path = line.substr(c + 1, d - c - 1);
    for (wchar_t& ch : path)
      if (ch == L'/')
        ch = L'\\';
    out.push_back(path);
  }
  return out;
}

std::wstring MakePathAbsolute(const std::wstring& path) {
  if (!path.empty() && path[0] == L'/')
    return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd))
    return path;
  std::wstring dir = win::Utf8ToWide(cwd);
  if (dir.size() > kMaxCurrentDir)
    return path;
  return dir + L"/" + path;
}

bool ConvertRdb(int mode, std::wstring folder, std::wstring package, std::wstring base, const std::wstring& listFile,
                const std::wstring& prefix) {
  folder = Slashed(folder);
  package = Slashed(package);
  base = Slashed(base);
  if (!base.empty() && base.back() != L'/')
    base.push_back(L'/');
  const std::wstring key = OrderListKey(package, base, Slashed(prefix));
  if (mode == kModePack) {
    // CollectFolderFiles refuses a path without "/" or shorter than four characters, so a bare
    // relative name has to be made absolute first.
    folder = MakePathAbsolute(folder);
    const std::vector<std::wstring> listed = ReadPackOrderList(listFile, key);
    bool isFolder = false;
    if (Exists(folder, &isFolder) && isFolder)
      return PackRdb(folder, package, listed) == S_OK;
    Print("打包目录" + win::WideToUtf8(folder) + "不存在\n");
    return false;
  }
  if (!Exists(package)) {
    Print(win::WideToUtf8(package) + "不存在\n");
    return false;
  }
  // An existing folder makes this fail harmlessly. Only the last level is created, so the parent
  // must already exist.
  mkdir(win::WideToUtf8(folder).c_str(), 0755);
  RdbPackage reader;
  return UnpackRdb(&reader, folder, package) == S_OK;
}

bool PackRdbFolder(const std::wstring& folder) {
  bool isFolder = false;
  // A missing path goes on to ConvertRdb, which prints the message for it.
  if (Exists(Slashed(folder), &isFolder) && !isFolder)
    return false;
  return ConvertRdb(kModePack, folder, folder + L".rdb");
}

bool UnpackRdbFile(const std::wstring& package) {
  size_t dot = package.rfind(L'.');
  // The npos test must come first: dot + 1 would wrap to 0 and a file named just "rdb" would pass.
  if (dot == std::wstring::npos || package.substr(dot + 1) != L"rdb")
    return false;
  return ConvertRdb(kModeUnpack, package.substr(0, dot), package);
}

int RunCommandLine(const std::vector<std::wstring>& args) {
  if (args.size() == 1) {
    Print("args error:参数数量错误\u3000,arg1:/z表示压缩,/u表示解压缩 arg2:Win文件名,arg3:RDO文件名");
    return 1;
  }
  const std::wstring option = ToLowerPath(tools::Trimmed(args[0]));
  if (option != L"/z" && option != L"/u") {
    Print("args error:第一个参数错误\u3000,arg1:/z表示压缩,/u表示解压缩\n");
    return 1;
  }
  const int mode = option == L"/z" ? kModePack : kModeUnpack;
  if (args.size() == 2)
    return (mode == kModePack ? PackRdbFolder(args[1]) : UnpackRdbFile(args[1])) ? 0 : 1;
  // Only exactly six arguments bring in the base, list file and prefix; other counts use the two
  // paths alone.
  const bool ok = args.size() == 6 ? ConvertRdb(mode, args[1], args[2], args[3], args[4], args[5])
                                   : ConvertRdb(mode, args[1], args[2]);
  return ok ? 1 : 0;
}

}  // namespace rdb
