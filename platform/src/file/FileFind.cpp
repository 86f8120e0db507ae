// FindFirstFileW / FindNextFileW / FindClose.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <vector>

#include "file/FileInternal.h"
#include "kernel/KernelObject.h"
#include "kernel/Utf8.h"

namespace {

// The entries of one search, read when it starts.
class FindObject : public win::detail::KernelObject {
 public:
  bool IsSignaled(DWORD) override { return false; }
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry the next FindNextFileW call hands out; the first entry goes out with
  // FindFirstFileW itself.
  size_t next = 0;
};

bool HasWildcard(const std::wstring& s) { return s.find_first_of(L"*?") != std::wstring::npos; }

// `*` any run, `?` one character, without case.
bool Match(const wchar_t* mask, const wchar_t* name) {
  // Only the latest star has to be remembered. For mask "*ab" and name "aab", the star first takes
  // nothing, 'b' then fails against the second 'a', and the retry lets the star take one
  // character, after which "ab" matches.
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*name) {
    if (*mask == L'*') {
      star = mask++;
      resume = name;
    } else if (*mask == L'?' || (*mask && towlower(*mask) == towlower(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  // The name is used up, so what is left of the mask can match only if it is all stars.
  while (*mask == L'*')
    ++mask;
  return *mask == 0;
}

bool MatchMask(const std::wstring& mask, const std::wstring& name) {
  // Both masks take every name, including one without a dot, which Match would refuse for "*.*".
  if (mask == L"*.*" || mask == L"*")
    return true;
  // "name." is how Win32 spells "without an extension".
  if (mask.size() > 1 && mask.back() == L'.' && name.find(L'.') == std::wstring::npos)
    return Match(mask.substr(0, mask.size() - 1).c_str(), name.c_str());
  return Match(mask.c_str(), name.c_str());
}

bool Fill(int dirfd, const std::string& name, const char* statPath, WIN32_FIND_DATAW& out) {
  struct stat st;
  // A link is described by its target; if that cannot be reached, the link itself is described.
  // False means neither worked, for instance because the entry vanished after it was listed.
  if (fstatat(dirfd, statPath, &st, 0) != 0 && fstatat(dirfd, statPath, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  out = WIN32_FIND_DATAW{};
  out.dwFileAttributes = win::detail::AttributesOf(st, name);
  out.ftCreationTime = win::detail::CreationTimeOf(dirfd, statPath, st);
  out.ftLastAccessTime = win::detail::UnixToFileTime(st.st_atim);
  out.ftLastWriteTime = win::detail::UnixToFileTime(st.st_mtim);
  // Folders report size 0. A file of 5368709120 bytes is split into high 1 and low 1073741824.
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  out.nFileSizeHigh = DWORD(size >> 32);
  out.nFileSizeLow = DWORD(size);
  std::wstring wide = win::detail::Utf8ToWide(name);
  // Longer names are cut so that the terminator copied below still fits in cFileName.
  wide.resize(std::min<size_t>(wide.size(), MAX_PATH - 1));
  wmemcpy(out.cFileName, wide.c_str(), wide.size() + 1);
  return true;
}

int Rank(const WIN32_FIND_DATAW& e) {
  std::wstring_view n(e.cFileName);
  return n == L"." ? 0 : n == L".." ? 1 : 2;
}

// Orders "." first, ".." second and the rest without case. Names that compare equal give false
// both ways, as std::sort requires; a prefix comes first because its terminator is the smaller
// value.
bool Before(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  int ra = Rank(a), rb = Rank(b);
  if (ra != rb)
    return ra < rb;
  for (const wchar_t *x = a.cFileName, *y = b.cFileName;; ++x, ++y) {
    wint_t cx = towlower(*x), cy = towlower(*y);
    if (cx != cy || !*x)
      return cx < cy;
  }
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string native = win::ToNativePath(lpFileName);
  // A trailing slash leaves no last component to use as a mask.
  if (native.empty() || native.back() == '/') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string folder = win::detail::FolderOf(native);
  std::string last = win::detail::LastComponent(native);
  std::wstring mask = win::detail::Utf8ToWide(last);
  auto find = std::make_shared<FindObject>();
  int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool wildcard = HasWildcard(mask);
  WIN32_FIND_DATAW exact;
  // The exact spelling is tried first, which avoids reading the folder and prefers it over names
  // that differ in case.
  if (!wildcard && Fill(dirfd, last, last.c_str(), exact)) {
    find->entries.push_back(exact);
  } else if (DIR* dir = fdopendir(dup(dirfd))) {
    // A name without wildcards that is not there as written is looked for without case, as Win32 would.
    while (dirent* d = readdir(dir)) {
      std::string name = d->d_name;
      // The root has no "." and ".." entries in Win32 listings.
      if (folder == "/" && (name == "." || name == ".."))
        continue;
      WIN32_FIND_DATAW e;
      if (MatchMask(mask, win::detail::Utf8ToWide(name)) && Fill(dirfd, name, name.c_str(), e))
        find->entries.push_back(e);
    }
    closedir(dir);
  }
  // closedir closed the duplicate descriptor; this one stayed open for the Fill calls and is
  // closed on its own.
  close(dirfd);
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(find->entries.begin(), find->entries.end(), Before);
  // Several names may differ only in case. Just the first in sort order is kept, so FindNextFileW
  // then reports ERROR_NO_MORE_FILES.
  if (!wildcard)
    find->entries.resize(1);
  *lpFindFileData = find->entries[0];
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return win::detail::InsertHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  // The cast yields null for a handle of another kind, which is then reported as
  // ERROR_INVALID_HANDLE.
  auto find = std::dynamic_pointer_cast<FindObject>(win::detail::ReferenceHandle(hFindFile));
  if (!find || !lpFindFileData) {
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  auto find = std::dynamic_pointer_cast<FindObject>(win::detail::ReferenceHandle(hFindFile));
  // The kind is checked before the removal, so passing a file handle here does not close it.
  if (!find || !win::detail::RemoveHandle(hFindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
