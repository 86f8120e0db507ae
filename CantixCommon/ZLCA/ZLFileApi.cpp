/*
 * Reads and writes whole files, splits paths, creates folders, and holds a link parser and a small
 * reversible text coding. The readers share one pattern, open then read, and differ in how they
 * turn bytes into text. Folder results built here end in a separator, and CreateDirectoryW depends
 * on that ending to tell a folder from a file name. ConvertToMultiDldFileName undoes
 * ConvertToMultiDldKey pair by pair.
 */
#include <CantixCommon/CFile.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/module.h>
#include <win/shell.h>
#include <win/thread.h>

#include <random>

#include "ZLCA/FileAssert.h"

namespace ZL {
namespace {

const wchar_t kUnit[] = L"ZLCA\\ZLca_api";

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Accepts both slashes. Callers use Left(result + 1), so -1 for no separator gives an empty string
// and a hit keeps the separator.
int LastSep(const CString& s) {
  for (int i = s.GetLength() - 1; i >= 0; --i)
    if (IsSep(s[i]))
      return i;
  return -1;
}

}  // namespace

int ReadFileToBuf(CString path, std::string& bytes) {
  CFile file;
  return file.Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ) && file.Read(bytes) ? 1 : 0;
}

int ReadFileToBuf(CString path, std::vector<BYTE>& bytes) {
  CFile file;
  return file.Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ) && file.Read(bytes) ? 1 : 0;
}

int ReadUnicodeFileToBuf(CString path, std::wstring& text) {
  CFile file;
  return file.Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ) && file.Read(text) ? 1 : 0;
}

int ReadUtf8FileToWstring(CString path, std::wstring& text) {
  std::vector<BYTE> bytes;
  const int ok = ReadFileToBuf(path, bytes);
  // An empty or unreadable file leaves the caller's text as it was; the return value tells the two
  // apart.
  if (!bytes.empty())
    text = win::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return ok;
}

int ReadFileToBuf(CString path, std::wstring& text) {
  BYTE first = 0;
  {
    CFile file;
    if (file.Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ))
      file.Read(&first, 1);
  }
  // 0xEF is the first byte of the UTF-8 byte order mark. Other files are read as code page 936,
  // and so is a missing or empty one, where first stays 0.
  if (first == 0xEF)
    return ReadUtf8FileToWstring(path, text);
  std::vector<BYTE> bytes;
  const int ok = ReadFileToBuf(path, bytes);
  text = win::MultiByteToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 936);
  return ok;
}

int WriteBufToFile(CString path, std::string bytes) {
  CFile file;
  return file.Open(path, false, true) && file.Write(bytes) ? 1 : 0;
}

DWORD WriteBufToFile2(CString path, const BYTE* data, DWORD n) {
  CFile file;
  return file.Open(path, false, true) ? file.Write(data, n) : 0;
}

CString GetFolder(HINSTANCE module) {
  wchar_t buffer[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(module, buffer, MAX_PATH * 4);
  CString path(buffer);
  return path.Left(LastSep(path) + 1);
}

CString GetAppDataFolder() {
  wchar_t buffer[MAX_PATH * 4] = {};
  // FALSE asks only for the path; the folder is not created if it is absent.
  if (!::SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_APPDATA, FALSE) || !buffer[0])
    return CString();
  CString folder(buffer);
  folder += L"\\Norvane\\Vocora\\";
  return folder;
}

CString GetTempFolder() {
  return melodex::GetTempFolder();
}

CString GetFileNameFormPath(CString path) {
  path.Replace(L'/', L'\\');
  const int pos = path.ReverseFind(L'\\');
  return pos < 0 ? CString() : path.Mid(pos + 1);
}

// Cuts at the last dot and keeps the folder part: D:\\x\\a.tar.gz gives D:\\x\\a.tar. Without a
// dot the result is empty.
CString GetFileNameWithoutExtension(CString path) {
  const int pos = path.ReverseFind(L'.');
  return pos < 0 ? CString() : path.Left(pos);
}

int CreateDirectoryW(CString path) {
  if (!ZL_CHECK(kUnit, !path.IsEmpty(), L"!strPath.IsEmpty()"))
    return 0;
  if (!IsSep(path[path.GetLength() - 1]))
    path = path.Left(LastSep(path) + 1);
  // A path that starts with a separator pair is a network path: nothing to create there. A single leading "/"
  // is the root of a local path on this system and is not a level of its own.
  if (path.GetLength() >= 2 && IsSep(path[0]) && IsSep(path[1]))
    return 1;
  for (int i = 1; i < path.GetLength(); ++i) {
    if (!IsSep(path[i]))
      continue;
    const CString level = path.Left(i + 1);
    const DWORD attributes = ::GetFileAttributesW(level);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    if (!::CreateDirectoryW(level, nullptr)) {
      // A file in the way of a folder is removed, then the folder made once more.
      ::DeleteFileW(path.Left(i));
      if (!ZL_CHECK(kUnit, ::CreateDirectoryW(level, nullptr), L"::CreateDirectory(strTemp, NULL)"))
        return 0;
    }
  }
  const DWORD last = path.IsEmpty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path);
  // An empty path here was a bare file name, which needs no folder and counts as success.
  return path.IsEmpty() || (last != INVALID_FILE_ATTRIBUTES && (last & FILE_ATTRIBUTE_DIRECTORY)) ? 1 : 0;
}

bool OpenFolder(const CString& path) {
  HINSTANCE result = ::ShellExecuteW(nullptr, L"Open", L"Explorer.exe", path, nullptr, SW_SHOWNORMAL);
  // ShellExecute reports success as a value above 32; smaller ones are error codes.
  return reinterpret_cast<intptr_t>(result) > 32;
}

// The product's own host: an outside value, ours to supply.
const wchar_t kNimboUrlPrefix[] = L"zlkaro://vocora.norvane?";

void AnalyzeNimboUrl(CString& link, std::map<CString, CString>& params) {
  const CString prefix(kNimboUrlPrefix);
  if (link.Find(prefix) < 0)
    return;
  const CString query = link.Right(link.GetLength() - prefix.GetLength());
  int start = 0;
  while (start <= query.GetLength()) {
    int end = query.Find(L'&', start);
    if (end < 0)
      end = query.GetLength();
    const CString piece = query.Mid(start, end - start);
    const int eq = piece.Find(L'=');
    // Splits at the first equals sign, so a=b=c gives a and b=c. A piece without one is dropped,
    // and emplace keeps the first of duplicate keys as well as entries already in the map.
    if (eq >= 0)
      params.emplace(piece.Left(eq), piece.Mid(eq + 1));
    start = end + 1;
  }
}

// Each character becomes a digit r and the character lowered by r: C with r = 1 becomes 1B, and B
// + 1 gives C again. The digits are random, so one key has many codings that all decode alike.
CString ConvertToMultiDldKey(CString& key) {
  CString out;
  if (key.IsEmpty())
    return out;
  std::minstd_rand generator(static_cast<unsigned>(::GetTickCount()));
  for (int i = 0; i < key.GetLength(); ++i) {
    const wchar_t c = key[i];
    int weight;
    if (c >= L'0' && c <= L'9')
      weight = c - L'0';
    else if (c >= L'A' && c <= L'Z')
      weight = c - L'A';
    else if (c >= L'a' && c <= L'z')
      weight = c - L'a';
    else {
      ZL_CHECK(kUnit, false, L"FALSE");
      return CString();
    }
    // Keeps r a single digit. The weight is also the distance to the start of the range, so c - r
    // stays a digit or a letter of the same case.
    if (weight > 9)
      weight = 9;
    const int r = static_cast<int>(generator() % static_cast<unsigned>(weight + 1));
    out.AppendChar(static_cast<wchar_t>(L'0' + r));
    out.AppendChar(static_cast<wchar_t>(c - r));
  }
  return out;
}

CString ConvertToMultiDldFileName(CString& coded) {
  CString out;
  if (!ZL_CHECK(kUnit, coded.GetLength() % 2 == 0, L"length%2==0"))
    return out;
  for (int i = 0; i + 1 < coded.GetLength(); i += 2)
    out.AppendChar(static_cast<wchar_t>(coded[i + 1] + (coded[i] - L'0')));
  return out;
}

}  // namespace ZL
