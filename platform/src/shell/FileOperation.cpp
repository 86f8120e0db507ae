// SHFileOperationW: copy, move, delete and rename of path lists, never following symbolic links.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <win/file.h>
#include <win/shell.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file/FileInternal.h"

namespace {

namespace fs = std::filesystem;
using win::detail::ErrnoToWin32;

// The operation stops at the first step that returns non-zero; `cancelled` tells a declined replace apart.
struct Op {
  // Set from FOF_NOCONFIRMATION; without it an existing target ends the operation, as nobody is
  // asked.
  bool replace = false;
  bool cancelled = false;
};

// Must run straight after the failing call, before anything else can overwrite errno.
DWORD Errno(const std::string& path = std::string()) {
  return ErrnoToWin32(errno, path);
}

// Reads a list of strings that ends with an empty one: "a\0b\0\0" gives a and b. The caller must
// supply that second terminator, because the loop has no other bound. A null list gives no
// entries.
std::vector<std::wstring> ParseList(PCWSTR list) {
  std::vector<std::wstring> out;
  if (list == nullptr)
    return out;
  for (const wchar_t* p = list; *p; p += wcslen(p) + 1)
    out.emplace_back(p);
  return out;
}

// "/a/b//" becomes "/a/b", and "/" stays as it is. The slashes have to go because lstat on "link/"
// would look at the folder behind the link instead of the link.
std::string StripSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  return p;
}

// Uses lstat, so a dangling link exists and `st` describes the link itself.
bool Exists(const std::string& path, struct stat& st) {
  return lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists, so a link to a folder serves as a destination folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names in a folder opened by descriptor, without "." and "..".
bool ListFolder(int fd, std::vector<std::string>& names) {
  // closedir also closes the descriptor that the stream was made from. The duplicate takes that
  // close, and the caller's `fd` stays usable, which RemoveAt relies on.
  int dup_fd = dup(fd);
  if (dup_fd < 0)
    return false;
  DIR* dir = fdopendir(dup_fd);
  if (dir == nullptr) {
    close(dup_fd);
    return false;
  }
  while (dirent* d = readdir(dir)) {
    std::string n = d->d_name;
    if (n != "." && n != "..")
      names.push_back(n);
  }
  closedir(dir);
  return true;
}

// Removes `name` in the folder `dirfd`: a link or file is unlinked, a folder emptied through a descriptor opened
// with O_NOFOLLOW (so a folder swapped for a link is not walked) and then removed.
DWORD RemoveAt(int dirfd, const std::string& name) {
  struct stat st;
  if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Errno();
  if (!S_ISDIR(st.st_mode))
    return unlinkat(dirfd, name.c_str(), 0) == 0 ? 0 : Errno();
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return Errno();
  std::vector<std::string> names;
  DWORD rc = ListFolder(fd, names) ? 0 : Errno();
  // The names were all read before the first removal, so the folder is not changed while it is
  // being listed. Each level keeps its descriptor open until its entries are gone.
  for (size_t i = 0; rc == 0 && i < names.size(); ++i)
    rc = RemoveAt(fd, names[i]);
  close(fd);
  if (rc == 0 && unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0)
    rc = Errno();
  return rc;
}

// Only the parent folder is opened by path; the entry itself is then handled relative to that
// descriptor, so a link as the last component is removed and not its target.
DWORD RemovePath(const std::string& path) {
  std::string folder = win::detail::FolderOf(path);
  int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0)
    return Errno(path);
  DWORD rc = RemoveAt(dirfd, win::detail::LastComponent(path));
  close(dirfd);
  return rc == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : rc;
}

// True when `to` is `from` or lies under it (both taken as far as they exist, links resolved).
bool InsideOf(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(from, ec);
  if (ec)
    return false;
  fs::path b = fs::weakly_canonical(to, ec);
  if (ec)
    return false;
  std::string sa = a.string(), sb = b.string();
  // The character after the prefix must be a slash: /a/b/c lies inside /a/b, but /a/bc does not,
  // though it starts with the same text.
  return sb == sa || (sb.size() > sa.size() && sb.compare(0, sa.size(), sa) == 0 && sb[sa.size()] == '/');
}

DWORD MakeParents(const std::string& target) {
  std::error_code ec;
  // Folders that already exist are not an error, so this can be called for every target.
  fs::create_directories(win::detail::FolderOf(target), ec);
  return ec ? ErrnoToWin32(ec.value()) : 0;
}

// Decides what an existing target means: 0 to go on (replace or merge), else the step's result.
DWORD Conflict(Op& op, const struct stat& from, const struct stat& to) {
  // Checked before the types, so without `replace` even a file meeting a folder ends as cancelled.
  if (!op.replace) {
    op.cancelled = true;
    return ERROR_CANCELLED;
  }
  // The types come from lstat, so a link counts as a non-folder here, even one that points to a
  // folder.
  if (S_ISDIR(from.st_mode) != S_ISDIR(to.st_mode))
    return ERROR_ALREADY_EXISTS;
  return 0;
}

DWORD CopyLink(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::path target = fs::read_symlink(from, ec);
  if (ec)
    return ErrnoToWin32(ec.value());
  // Made beside the target and renamed over it, so an existing entry is replaced in one step.
  std::string temp;
  int fd = win::detail::CreateTempBeside(to, temp);
  if (fd < 0)
    return Errno(to);
  close(fd);
  // symlink fails on a name that exists, so the temporary file only serves to find a free name and
  // makes way for the link.
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0)
    return Errno(to);
  if (rename(temp.c_str(), to.c_str()) != 0) {
    // The error is taken before unlink, which could change errno.
    DWORD rc = Errno(to);
    unlink(temp.c_str());
    return rc;
  }
  return 0;
}

// Copies one entry and, for a folder, everything below it by calling itself. Entries copied before
// a failure stay in place.
DWORD CopyEntry(Op& op, const std::string& from, const std::string& to) {
  struct stat sf, st;
  if (!Exists(from, sf))
    return Errno(from);
  bool targetExists = Exists(to, st);
  if (targetExists)
    if (DWORD rc = Conflict(op, sf, st))
      return rc;
  if (S_ISLNK(sf.st_mode))
    return CopyLink(from, to);
  if (S_ISREG(sf.st_mode)) {
    std::wstring wf = win::FromNativePath(from), wt = win::FromNativePath(to);
    // FALSE lets CopyFileW overwrite; Conflict has already turned away an existing target that may
    // not be replaced.
    return CopyFileW(wf.c_str(), wt.c_str(), FALSE) ? 0 : GetLastError();
  }
  if (!S_ISDIR(sf.st_mode))
    return ERROR_ACCESS_DENIED;  // devices, pipes and sockets are not copied
  // An existing target folder is kept and merged into, with its own mode.
  if (!targetExists && mkdir(to.c_str(), sf.st_mode & 07777) != 0)
    return Errno(to);
  int fd = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return Errno(from);
  std::vector<std::string> names;
  DWORD rc = ListFolder(fd, names) ? 0 : Errno();
  // Closed before the recursion, so a deep tree does not hold one descriptor open per level.
  close(fd);
  for (size_t i = 0; rc == 0 && i < names.size(); ++i)
    rc = CopyEntry(op, from + "/" + names[i], to + "/" + names[i]);
  return rc;
}

// Prefers a rename, which moves a whole tree in one step, and falls back to copy and delete when
// the two paths are on different file systems (EXDEV).
DWORD MoveEntry(Op& op, const std::string& from, const std::string& to) {
  struct stat sf, st;
  if (!Exists(from, sf))
    return Errno(from);
  if (!Exists(to, st)) {
    if (win::detail::RenameNative(from, to, true) == 0)
      return 0;
    // The target was absent a moment ago, so EEXIST means that it appeared in between. It is
    // reported here and not overwritten.
    if (errno == EEXIST) {
      op.cancelled = !op.replace;
      return op.replace ? ERROR_ALREADY_EXISTS : ERROR_CANCELLED;
    }
    if (errno != EXDEV)
      return Errno(to);
    DWORD rc = CopyEntry(op, from, to);
    // The source is removed only after the whole copy succeeded; a failed copy leaves it
    // untouched.
    return rc ? rc : RemovePath(from);
  }
  if (DWORD rc = Conflict(op, sf, st))
    return rc;
  // Conflict has let only equal types through, so `to` is a folder too. A rename cannot replace a
  // folder that has entries, hence the merge.
  if (S_ISDIR(sf.st_mode)) {
    // Merge: every entry moves into the existing folder, then the emptied source goes.
    int fd = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return Errno(from);
    std::vector<std::string> names;
    DWORD rc = ListFolder(fd, names) ? 0 : Errno();
    close(fd);
    for (size_t i = 0; rc == 0 && i < names.size(); ++i)
      rc = MoveEntry(op, from + "/" + names[i], to + "/" + names[i]);
    if (rc == 0 && rmdir(from.c_str()) != 0)
      rc = Errno(from);
    return rc;
  }
  // Both are non-folders here, and rename replaces the old target in one step.
  if (rename(from.c_str(), to.c_str()) == 0)
    return 0;
  if (errno != EXDEV)
    return Errno(to);
  DWORD rc = CopyEntry(op, from, to);
  return rc ? rc : RemovePath(from);
}

// Native source paths; ERROR_INVALID_NAME for wildcards or the root, ERROR_INVALID_PARAMETER for none.
DWORD Sources(PCWSTR list, std::vector<std::string>& out) {
  for (const std::wstring& w : ParseList(list)) {
    if (w.find_first_of(L"*?") != std::wstring::npos)
      return ERROR_INVALID_NAME;
    std::string n = StripSlashes(win::ToNativePath(w));
    // Text such as "///" has been stripped to "/" by now, so this one comparison covers every
    // spelling of the root.
    if (n.empty() || n == "/")
      return ERROR_INVALID_NAME;
    out.push_back(n);
  }
  return out.empty() ? ERROR_INVALID_PARAMETER : 0;
}

// The target of every source for FO_COPY / FO_MOVE.
DWORD Targets(const SHFILEOPSTRUCTW& f, const std::vector<std::string>& sources, std::vector<std::string>& out) {
  std::vector<std::wstring> to = ParseList(f.pTo);
  if (f.fFlags & FOF_MULTIDESTFILES) {
    // Targets are paired with sources by position, so the counts must match.
    if (to.size() != sources.size())
      return ERROR_INVALID_PARAMETER;
    for (const std::wstring& t : to)
      out.push_back(StripSlashes(win::ToNativePath(t)));
  } else {
    if (to.empty())
      return ERROR_INVALID_PARAMETER;
    std::string dest = StripSlashes(win::ToNativePath(to[0]));
    // A single source /a/x with target /d becomes /d/x if /d is a folder, otherwise /d itself.
    // With several sources, /d is taken as a folder even if it does not exist yet. Only the first
    // entry of pTo counts in this mode.
    bool into = IsFolder(dest) || sources.size() > 1;
    for (const std::string& s : sources)
      out.push_back(into ? dest + "/" + win::detail::LastComponent(s) : dest);
  }
  for (const std::string& t : out)
    if (t.empty() || t.find_first_of("*?") != std::string::npos)
      return ERROR_INVALID_NAME;
  return 0;
}

DWORD Run(SHFILEOPSTRUCTW& f, Op& op) {
  std::vector<std::string> sources;
  // All source names are checked before the first step touches the disk.
  if (DWORD rc = Sources(f.pFrom, sources))
    return rc;
  switch (f.wFunc) {
    case FO_DELETE:
      for (const std::string& s : sources)
        if (DWORD rc = RemovePath(s))
          return rc;
      return 0;
    case FO_RENAME: {
      std::vector<std::wstring> to = ParseList(f.pTo);
      if (sources.size() != 1 || to.size() != 1)
        return ERROR_INVALID_PARAMETER;
      std::string target = StripSlashes(win::ToNativePath(to[0]));
      if (target.empty())
        return ERROR_INVALID_NAME;
      // A bare name stays in the source's folder: /a/x renamed to "y" becomes /a/y.
      if (target.find('/') == std::string::npos)
        target = win::detail::FolderOf(sources[0]) + "/" + target;
      struct stat st;
      if (!Exists(sources[0], st))
        return Errno(sources[0]);
      // A rename does not consult `op`, so FOF_NOCONFIRMATION has no influence on it.
      return win::detail::RenameNative(sources[0], target, true) == 0 ? 0 : Errno(target);
    }
    case FO_COPY:
    case FO_MOVE: {
      std::vector<std::string> targets;
      if (DWORD rc = Targets(f, sources, targets))
        return rc;
      for (size_t i = 0; i < sources.size(); ++i) {
        struct stat st;
        if (!Exists(sources[i], st))
          return Errno(sources[i]);
        // Must come before any folder is made. Copying /a to /a/b would create /a/b, find "b"
        // while listing /a, then go on to /a/b/b and so on without an end of its own.
        if (S_ISDIR(st.st_mode) && InsideOf(sources[i], targets[i]))
          return ERROR_INVALID_PARAMETER;
        if (DWORD rc = MakeParents(targets[i]))
          return rc;
        // Sources are handled one after the other and nothing is rolled back, so those before a
        // failing one remain copied or moved.
        DWORD rc = f.wFunc == FO_COPY ? CopyEntry(op, sources[i], targets[i]) : MoveEntry(op, sources[i], targets[i]);
        if (rc)
          return rc;
      }
      return 0;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp) {
  if (lpFileOp == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  lpFileOp->fAnyOperationsAborted = FALSE;
  lpFileOp->hNameMappings = nullptr;
  Op op;
  op.replace = (lpFileOp->fFlags & FOF_NOCONFIRMATION) != 0;
  DWORD rc = Run(*lpFileOp, op);
  if (op.cancelled)
    lpFileOp->fAnyOperationsAborted = TRUE;
  // The result is given both ways, as return value and as last error; success therefore sets the
  // last error to 0.
  SetLastError(rc);
  return static_cast<int>(rc);
}
