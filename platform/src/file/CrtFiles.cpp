// The C run-time's wide file functions.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/FileInternal.h"
#include "kernel/Utf8.h"

namespace {

// Windows mode text -> glibc mode text ("e" added so that children do not inherit the stream); empty when the
// mode is not one we know.
std::string NativeMode(const wchar_t* mode) {
  // Two examples: L"rt, ccs=UTF-8" becomes "re" and L"w+b" becomes "w+e". L"wx" gives the empty
  // string, because x is not among the letters accepted below.
  if (!mode)
    return {};
  std::wstring m(mode);
  size_t comma = m.find(L',');
  if (comma != std::wstring::npos) {
    // The encoding is checked against three spellings and then cut off with the comma, so it does
    // not reach fopen.
    std::wstring rest = m.substr(comma + 1);
    rest.erase(0, rest.find_first_not_of(L' '));
    if (rest != L"ccs=UTF-8" && rest != L"ccs=UTF-16LE" && rest != L"ccs=UNICODE")
      return {};
    m.resize(comma);
  }
  while (!m.empty() && m.back() == L' ')
    m.pop_back();
  if (m.empty() || (m[0] != L'r' && m[0] != L'w' && m[0] != L'a'))
    return {};
  std::string out(1, char(m[0]));
  bool plus = false;
  for (size_t i = 1; i < m.size(); ++i) {
    switch (m[i]) {
      case L'+':
        plus = true;
        break;
      case L'b':
      case L't':
      case L'N':
      case L'S':
      case L'R':
      case L'T':
      case L'D':
        break;  // binary/text and Windows hints: one and the same here
      default:
        return {};
    }
  }
  if (plus)
    out += '+';
  return out + "e";
}

}  // namespace

// NativeMode returns an empty string for a null mode as well as an unknown one, so a single test
// covers both. Other failures leave the errno that fopen set.
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
  std::string m = NativeMode(mode);
  if (!filename || m.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  return fopen(win::ToNativePath(filename).c_str(), m.c_str());
}

errno_t _wfopen_s(FILE** file, const wchar_t* filename, const wchar_t* mode) {
  if (!file)
    return EINVAL;
  *file = _wfopen(filename, mode);
  return *file ? 0 : errno;
}

// The share argument is ignored.
FILE* _wfsopen(const wchar_t* filename, const wchar_t* mode, int) { return _wfopen(filename, mode); }

int _wremove(const wchar_t* path) {
  std::string p = win::ToNativePath(path);
  struct stat st;
  // remove() would take an empty folder too; the Windows one takes files only.
  if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  // lstat does not follow links, so a link to a folder gets here and just the link is removed. A
  // path that lstat could not find gets here too, and unlink sets errno for it.
  return unlink(p.c_str());
}

int _wrename(const wchar_t* oldname, const wchar_t* newname) {
  std::string from = win::ToNativePath(oldname), to = win::ToNativePath(newname);
  int rc = win::detail::RenameNative(from, to, true);
  if (rc != 0 && errno == EEXIST)
    errno = EACCES;  // what the Windows run-time reports for an existing target
  return rc == 0 ? 0 : -1;
}

int _wstat64(const wchar_t* path, struct _stat64* buffer) {
  struct stat st;
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  if (stat(win::ToNativePath(path).c_str(), &st) != 0)
    return -1;
  buffer->st_dev = uint32_t(st.st_dev);
  buffer->st_ino = uint64_t(st.st_ino);
  // Permissions come from the owner's bits alone: a regular file with mode 0640 gets _S_IFREG,
  // _S_IREAD and _S_IWRITE. A pipe or device gets no type bits.
  uint16_t mode = S_ISDIR(st.st_mode) ? _S_IFDIR : S_ISREG(st.st_mode) ? _S_IFREG : 0;
  if (st.st_mode & S_IRUSR)
    mode |= _S_IREAD;
  if (st.st_mode & S_IWUSR)
    mode |= _S_IWRITE;
  if (st.st_mode & S_IXUSR)
    mode |= 0x0040;
  buffer->st_mode = mode;
  buffer->st_nlink = int16_t(st.st_nlink);
  buffer->st_uid = 0;
  buffer->st_gid = 0;
  buffer->st_rdev = uint32_t(st.st_rdev);
  buffer->st_size = int64_t(st.st_size);
  buffer->st_atime = int64_t(st.st_atime);
  buffer->st_mtime = int64_t(st.st_mtime);
  buffer->st_ctime = int64_t(st.st_ctime);
  return 0;
}

int _waccess(const wchar_t* path, int mode) {
  // Bit 2 asks for writing and bit 4 for reading, so 6 asks for both and 0 asks just whether the
  // path exists. Other bits are ignored.
  int m = F_OK;
  if (mode & 2)
    m |= W_OK;
  if (mode & 4)
    m |= R_OK;
  return access(win::ToNativePath(path).c_str(), m);
}

// The process's umask still takes bits away from 0777.
int _wmkdir(const wchar_t* dirname) { return mkdir(win::ToNativePath(dirname).c_str(), 0777); }

int _wrmdir(const wchar_t* dirname) { return rmdir(win::ToNativePath(dirname).c_str()); }
