#include <ZLNetwork/ListFilesRecursive.h>

#include <win/file.h>

bool ListFilesRecursive(const wchar_t* folder, const wchar_t* pattern, bool descend, std::vector<std::wstring>& out) {
  if (!folder || GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES)
    return false;
  out.clear();
  std::wstring base = folder;
  if (base.empty() || (base.back() != L'\\' && base.back() != L'/'))
    base += L'\\';
  std::wstring search = base + (pattern ? pattern : L"*.*");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(search.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE)
    return false;
  do {
    std::wstring path = base + found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      out.push_back(path);
    } else if (descend && found.cFileName[0] != L'.') {
      std::vector<std::wstring> inner;
      if (ListFilesRecursive(path.c_str(), pattern, descend, inner) && !inner.empty())
        out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}
