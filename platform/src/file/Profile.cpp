// Private profile files: parsed on every call (nothing is cached, so another process's write is seen at once).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/profile.h>
#include <win/text.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "file/FileInternal.h"

namespace {

// Chosen from the byte order mark in Load and used again in Store, so a rewrite keeps the file's
// mark and coding.
enum class Encoding { kAnsi, kUtf16, kUtf8 };

// The lines are kept raw, without their line ends, so comments, blank lines and quotes outside the
// edited entry survive a rewrite. When the file does not exist the defaults stand: no lines and
// kAnsi.
struct ProfileText {
  Encoding encoding = Encoding::kAnsi;
  std::vector<std::wstring> lines;
};

// False (last error set) when the file cannot be read.
bool Load(const std::string& native, ProfileText& out) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    win::detail::SetLastErrorFromErrno(native);
    return false;
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is simply repeated; otherwise a passing signal would be
    // reported as a failed load.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      win::detail::SetLastErrorFromErrno(native);
      ::close(fd);
      return false;
    }
    if (n == 0)
      break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  std::wstring text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    out.encoding = Encoding::kUtf16;
    // The mark is left out of the text. Kept in front of the first line, it would hide a section
    // header there, because Trim strips only blanks and tabs.
    text = win::FromUtf16LE(bytes.data() + 2, bytes.size() - 2);
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    out.encoding = Encoding::kUtf8;
    text = win::Utf8ToWide(std::string_view(bytes).substr(3));
  } else {
    out.encoding = Encoding::kAnsi;
    text = win::MultiByteToWide(bytes, 936);
  }
  size_t start = 0;
  // Splits at L'\n' and drops one trailing L'\r', so both line end styles are read. "a\r\nb\r\n"
  // gives "a" and "b": after the last line end start equals text.size(), so no empty line is
  // added.
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos)
      end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r')
      line.pop_back();
    out.lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

std::wstring Trim(const std::wstring& s) {
  const size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos)
    return std::wstring();
  return s.substr(b, s.find_last_not_of(L" \t") - b + 1);
}

// Text after the closing bracket is ignored and a missing one is tolerated: "[ Main ] x" and
// "[Main" both give "Main". On false, name is left as it was.
bool SectionHeader(const std::wstring& line, std::wstring& name) {
  const std::wstring t = Trim(line);
  if (t.empty() || t.front() != L'[')
    return false;
  const size_t close = t.find(L']');
  name = Trim(t.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
  return true;
}

// A key line: "key=value", or a bare name (a key without value). Comments and blank lines are none.
bool KeyLine(const std::wstring& line, std::wstring& key, std::wstring& value) {
  const std::wstring t = Trim(line);
  if (t.empty() || t[0] == L';' || t[0] == L'[')
    return false;
  // Only the first L'=' splits, so "a=b=c" is key "a" with value "b=c". Without one, eq is npos
  // and substr takes the whole line as the key.
  const size_t eq = t.find(L'=');
  key = Trim(t.substr(0, eq));
  value = eq == std::wstring::npos ? std::wstring() : Trim(t.substr(eq + 1));
  // One matching pair of quotes is removed after trimming, which lets a quoted value keep its
  // outer blanks. A value that is a single quote character stays as it is.
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return !key.empty();
}

bool Same(const std::wstring& a, const wchar_t* b) {
  return win::CompareNoCase(a, b) == 0;
}

// Lines [begin, end) of the first section named `section`; nullopt when there is none.
std::optional<std::pair<size_t, size_t>> FindSection(const ProfileText& text, const wchar_t* section) {
  // Case is ignored, and a later section of the same name is not reached. The range includes the
  // header line, so callers look for keys from begin + 1.
  for (size_t i = 0; i < text.lines.size(); ++i) {
    std::wstring name;
    if (!SectionHeader(text.lines[i], name) || !Same(name, section))
      continue;
    size_t end = i + 1;
    while (end < text.lines.size() && !SectionHeader(text.lines[end], name))
      ++end;
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

// A list of terminated names ended by one more terminator; cut to fit with nSize - 2 returned.
DWORD CopyList(const std::vector<std::wstring>& names, LPWSTR out, DWORD nSize) {
  if (nSize < 2) {
    if (nSize == 1)
      out[0] = 0;
    return 0;
  }
  DWORD at = 0;
  for (const std::wstring& name : names) {
    // One place stays reserved for the final terminator. With nSize 6 and the names "ab" and "cd",
    // "ab" fills 3 places, then 3 + 3 > 5, so room is 1: the buffer holds "ab", 0, "c", 0, 0 and 4
    // is returned.
    if (at + name.size() + 1 > nSize - 1) {
      // Cut inside this name; the buffer ends with two terminators.
      const DWORD room = nSize - 2 > at ? nSize - 2 - at : 0;
      std::wmemcpy(out + at, name.data(), room);
      out[nSize - 2] = 0;
      out[nSize - 1] = 0;
      return nSize - 2;
    }
    std::wmemcpy(out + at, name.data(), name.size());
    at += static_cast<DWORD>(name.size());
    out[at++] = 0;
  }
  out[at] = 0;
  return at;
}

// nSize must be at least 1, since nSize - 1 would wrap at zero; the callers check this first. With
// nSize 4, "hello" becomes "hel" and 3 is returned, the terminator not counted.
DWORD CopyValue(const std::wstring& value, LPWSTR out, DWORD nSize) {
  const DWORD n = static_cast<DWORD>(value.size()) < nSize - 1 ? static_cast<DWORD>(value.size()) : nSize - 1;
  std::wmemcpy(out, value.data(), n);
  out[n] = 0;
  return n;
}

// Holds an exclusive lock on a folder (flock of its descriptor), serialising writers in every process.
class FolderLock {
 public:
  // Each instance opens its own descriptor, so the lock also holds off other threads of this
  // process. O_CLOEXEC keeps a program started by exec from inheriting the descriptor and
  // prolonging the lock.
  explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  // Closing the descriptor is what releases the lock, on every return path of the writer.
  ~FolderLock() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Rebuilds the whole file from the lines. Every line gets "\r\n", including a last line that had
// no line end and lines that ended in "\n" alone.
bool Store(const std::string& native, const ProfileText& text) {
  std::wstring joined;
  for (const std::wstring& line : text.lines)
    joined += line + L"\r\n";
  std::string bytes;
  if (text.encoding == Encoding::kUtf16)
    bytes = "\xFF\xFE" + win::ToUtf16LE(joined);
  else if (text.encoding == Encoding::kUtf8)
    bytes = "\xEF\xBB\xBF" + win::WideToUtf8(joined);
  else
    bytes = win::WideToMultiByte(joined, 936);
  // An existing file keeps its permission bits; a new one is readable and writable by its owner
  // only.
  struct stat st;
  const mode_t mode = ::stat(native.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  return win::WriteFileAtomically(native, bytes.data(), bytes.size(), mode);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName,
                               LPCWSTR lpKeyName,
                               LPCWSTR lpDefault,
                               LPWSTR lpReturnedString,
                               DWORD nSize,
                               LPCWSTR lpFileName) {
  if (!lpReturnedString || nSize == 0 || !lpFileName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ProfileText text;
  const bool loaded = Load(win::ToNativePath(lpFileName), text);
  // A null section asks for the section names, a null key for the keys of one section. If the load
  // failed, text has no lines and the result is an empty list.
  if (!lpAppName || !lpKeyName) {
    std::vector<std::wstring> names;
    if (!lpAppName) {
      std::wstring name;
      for (const std::wstring& line : text.lines)
        if (SectionHeader(line, name))
          names.push_back(name);
    } else if (auto range = FindSection(text, lpAppName)) {
      std::wstring key, value;
      for (size_t i = range->first + 1; i < range->second; ++i)
        if (KeyLine(text.lines[i], key, value))
          names.push_back(key);
    }
    return CopyList(names, lpReturnedString, nSize);
  }
  // The first matching key wins. A key that is present but empty returns an empty string, not the
  // default.
  if (loaded) {
    if (auto range = FindSection(text, lpAppName)) {
      std::wstring key, value;
      for (size_t i = range->first + 1; i < range->second; ++i)
        if (KeyLine(text.lines[i], key, value) && Same(key, lpKeyName))
          return CopyValue(value, lpReturnedString, nSize);
    }
  }
  std::wstring fallback = lpDefault ? lpDefault : L"";
  // Drops trailing blanks of the default. If there is nothing but blanks, find_last_not_of gives
  // npos, npos + 1 is 0, and the whole string is erased.
  fallback.erase(fallback.find_last_not_of(L' ') + 1);
  return CopyValue(fallback, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  wchar_t buffer[1024];
  if (!lpAppName || !lpKeyName ||
      GetPrivateProfileStringW(lpAppName, lpKeyName, L"", buffer, sizeof buffer / sizeof buffer[0], lpFileName) == 0)
    return static_cast<UINT>(nDefault);
  // Reads leading decimal digits: "12abc" gives 12 and "abc" gives 0. The default is used only
  // when the string call returns no characters, as for a missing or empty value.
  return static_cast<UINT>(std::wcstol(buffer, nullptr, 10));
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (!lpAppName && !lpKeyName && !lpString)
    return TRUE;  // a flush: every write already reached the file
  if (!lpAppName || !lpFileName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string native = win::ToNativePath(lpFileName);
  // Taken before Load and held until return, so that reading, changing and storing form one step;
  // otherwise two writers could start from the same text and one change would be lost.
  FolderLock lock(win::detail::FolderOf(native));
  if (!lock.Held()) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  ProfileText text;
  // A file that does not exist counts as empty, so the first write creates it. Any other failure
  // must stop here, or Store would replace content that could not be read.
  if (!Load(native, text) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return FALSE;
  auto range = FindSection(text, lpAppName);
  // A null key removes the section from its header up to the next header, comments included. If
  // the section is absent the file is not touched.
  if (!lpKeyName) {
    if (range)
      text.lines.erase(text.lines.begin() + static_cast<long>(range->first),
                       text.lines.begin() + static_cast<long>(range->second));
    return range ? Store(native, text) : TRUE;
  }
  const std::wstring entry = std::wstring(lpKeyName) + L"=" + (lpString ? lpString : L"");
  if (!range) {
    if (!lpString)
      return TRUE;
    text.lines.push_back(L"[" + std::wstring(lpAppName) + L"]");
    text.lines.push_back(entry);
    return Store(native, text);
  }
  // Ends up just past the last key line, or right under the header if there is none, so blank
  // lines before the next section stay below a new key. For "[a]", "x=1", "", "[b]" the new entry
  // goes to index 2.
  size_t insertAt = range->first + 1;
  std::wstring key, value;
  for (size_t i = range->first + 1; i < range->second; ++i) {
    if (!KeyLine(text.lines[i], key, value))
      continue;
    if (Same(key, lpKeyName)) {
      // A string replaces the whole line, while a null string deletes it. Returning at once
      // matters, because the erase makes range and i stale.
      if (lpString)
        text.lines[i] = entry;
      else
        text.lines.erase(text.lines.begin() + static_cast<long>(i));
      return Store(native, text);
    }
    insertAt = i + 1;
  }
  if (!lpString)
    return TRUE;
  text.lines.insert(text.lines.begin() + static_cast<long>(insertAt), entry);
  return Store(native, text);
}
