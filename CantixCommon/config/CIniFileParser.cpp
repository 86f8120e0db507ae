/*
 * Reads an ini file into an ordered list of sections and answers lookups from that list without
 * going back to the disk. ParseIniFile opens the file, and LoadIniFileInfo decodes it as code page
 * 936, cuts it into lines and feeds them to ProcLineData. The section being filled lives in a
 * local variable; Flush copies it into m_sections when the next header or the end of the text
 * arrives. The getters search m_sections, so before a parse they give the caller's default.
 */
#include <CantixCommon/CIniFileParser.h>
#include <win/file.h>
#include <win/sync.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "ZLCA/FileAssert.h"

namespace {
const wchar_t kUnit[] = L"IniFileParser";
}

// Old sections go first, so a parse that cannot open its file leaves an empty list and not the
// previous file's values.
BOOL CIniFileParser::ParseIniFile(const wchar_t* path) {
  Clear();
  if (!path)
    return FALSE;
  HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return FALSE;
  BOOL ok = FALSE;
  try {
    ok = LoadIniFileInfo(file);
  } catch (...) {
    // An exception can come after some sections were stored; they are dropped so that a throw
    // never leaves half a file behind.
    Clear();
    ok = FALSE;
  }
  ::CloseHandle(file);
  return ok;
}

BOOL CIniFileParser::LoadIniFileInfo(HANDLE file) {
  if (!ZL_CHECK(kUnit, file != INVALID_HANDLE_VALUE, L"hFile != INVALID_HANDLE_VALUE"))
    return FALSE;
  LARGE_INTEGER size;
  if (!ZL_CHECK(kUnit, ::GetFileSizeEx(file, &size), L"GetFileInformationByHandle(hFile, &FileInfo)"))
    return FALSE;
  if (!ZL_CHECK(kUnit, size.QuadPart > 0, L"dwFileSize > 0"))
    return FALSE;
  const DWORD fileSize = static_cast<DWORD>(size.QuadPart);
  std::unique_ptr<char[]> data(new (std::nothrow) char[fileSize + 1]);
  if (!ZL_CHECK(kUnit, data != nullptr, L"pData"))
    return FALSE;
  DWORD read = 0;
  if (!ZL_CHECK(kUnit, ::ReadFile(file, data.get(), fileSize, &read, nullptr) && read == fileSize,
                L"ReadFile(hFile, pData, dwFileSize, &dwRead, NULL) && dwRead == dwFileSize"))
    return FALSE;
  // Bytes past a zero byte are not text: the walk ends at the first terminator.
  const std::wstring text = win::MultiByteToWide(std::string_view(data.get(), fileSize), 936);
  tagSectionData current;
  CStringW line;
  // The loop runs one step past the text to supply a terminator, so a last line without a line end
  // is still processed. In a CR LF pair the LF meets an empty line and does nothing.
  for (size_t i = 0; i <= text.size(); ++i) {
    const wchar_t c = i < text.size() ? text[i] : L'\0';
    if (c == L'\r' || c == L'\n' || c == L'\0') {
      if (!line.IsEmpty())
        ProcLineData(line, current);
      line.Empty();
      if (c == L'\0') {
        Flush(current);
        break;
      }
    } else {
      line.AppendChar(c);
    }
  }
  return TRUE;
}

void CIniFileParser::Flush(tagSectionData& current) {
  // Keys before the first header are kept under an empty section name. With neither name nor keys
  // there is nothing to store.
  if (!current.name.IsEmpty() || !current.pairs.empty())
    m_sections.push_back(current);
}

BOOL CIniFileParser::ProcLineData(CStringW line, tagSectionData& current) {
  line.Trim();
  if (line.IsEmpty())
    return TRUE;
  if (line[0] == L'[' && line[line.GetLength() - 1] == L']') {
    Flush(current);
    current.name = line.Mid(1, line.GetLength() - 2);
    current.name.Trim();
    current.pairs.clear();
    return TRUE;
  }
  if (line[0] == L';' || line.Left(2) == L"//")
    return TRUE;
  // The first equals sign splits the line, so "a=b=c" gives key "a" and value "b=c". A line with
  // none, or starting with one, is refused; LoadIniFileInfo ignores that result and goes on.
  const int index = line.Find(L'=');
  if (!ZL_CHECK(kUnit, index > 0, L"nIndex > 0"))
    return FALSE;
  CStringW key = line.Left(index);
  key.Trim();
  CStringW value = line.Mid(index + 1);
  value.Trim(L"\n \t\"");
  current.pairs.emplace_back(key, value);
  return TRUE;
}

const CStringW* CIniFileParser::Find(const wchar_t* section, const wchar_t* name) const {
  for (const tagSectionData& s : m_sections) {
    if (s.name.CompareNoCase(section) != 0)
      continue;
    // When a section name occurs twice, a key missing from the first is still looked for in the
    // second. The returned pointer points into m_sections and holds only until the list changes.
    for (const auto& [key, value] : s.pairs)
      if (key.CompareNoCase(name) == 0)
        return &value;
  }
  return nullptr;
}

int CIniFileParser::GetIntValue(const wchar_t* section, const wchar_t* name, int defaultValue) const {
  if (!ZL_CHECK(kUnit, section && name, L"lpszSection && lpszName"))
    return defaultValue;
  const CStringW* value = Find(section, name);
  // Only a missing key gives the default: "12abc" reads as 12 and "abc" as 0.
  return value ? static_cast<int>(wcstol(value->GetString(), nullptr, 10)) : defaultValue;
}

CStringW CIniFileParser::GetStrValue(const wchar_t* section, const wchar_t* name, const wchar_t* defaultValue) const {
  const CStringW fallback(defaultValue ? defaultValue : L"");
  if (!ZL_CHECK(kUnit, section && name, L"lpszSection && lpszName"))
    return fallback;
  const CStringW* value = Find(section, name);
  return value ? *value : fallback;
}
