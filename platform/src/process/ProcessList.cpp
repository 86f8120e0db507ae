// The process list from /proc: win::ListProcesses and the tool-help snapshot over it.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cwctype>
#include <fstream>
#include <sstream>

#include <win/process.h>

#include "kernel/Utf8.h"
#include "process/ProcessObject.h"

namespace win::detail {

std::wstring ExePathOf(pid_t pid) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0)
    return {};
  std::string path(buf, size_t(n));
  const std::string deleted = " (deleted)";  // the file was replaced while the process runs
  // "/usr/bin/app (deleted)" becomes "/usr/bin/app". The strict size test means the result is
  // never empty.
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return Utf8ToWide(path);
}

namespace {

// Reads to the end of the stream because /proc files report a size of 0. A file that cannot be
// opened, such as one of a process that has just ended, gives an empty string.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// ok stays false until every field has been read, so a partly filled line is told apart by it.
struct StatLine {
  bool ok = false;
  char state = 0;
  DWORD ppid = 0;
  DWORD threads = 0;
  std::string comm;
};

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and parentheses, so split at the last ')'.
StatLine ReadStat(const std::string& dir) {
  StatLine s;
  std::string text = ReadSmallFile(dir + "/stat");
  // For "42 (a) b) S 1" the first '(' and the last ')' give the name "a) b", and the fields start
  // at "S".
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return s;
  s.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field && fields.size() < 18)
    fields.push_back(field);
  // fields[0] is the third field of the file, so fields[i] is field i + 3: fields[1] is the parent
  // id (4) and fields[17] the thread count (20).
  if (fields.size() < 18)
    return s;
  s.state = fields[0][0];
  s.ppid = DWORD(std::stoul(fields[1]));
  s.threads = DWORD(std::stoul(fields[17]));
  s.ok = true;
  return s;
}

// A kernel object only so that it can live behind a handle; waiting on it never succeeds. The
// entries are filled before the handle exists, and next is the read position, moved under
// KernelLock().
struct Snapshot : KernelObject {
  bool IsSignaled(DWORD) override { return false; }
  std::vector<PROCESSENTRY32W> entries;
  size_t next = 0;
};

struct Row {
  PROCESSENTRY32W pe;
  std::wstring exePath;
};

std::vector<Row> Rows() {
  std::vector<Row> out;
  DIR* d = opendir("/proc");
  if (!d)
    return out;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    unsigned long pid = strtoul(e->d_name, &end, 10);
    // Keeps purely numeric names: for "self" strtoul stops at the 's', so *end is not zero and the
    // entry is skipped.
    if (!end || *end || pid == 0)
      continue;
    std::string dir = std::string("/proc/") + e->d_name;
    StatLine st = ReadStat(dir);
    // A process may end between readdir and this read, which leaves ok false. Zombies and dead
    // entries are dropped as already ended.
    if (!st.ok || st.state == 'Z' || st.state == 'X')
      continue;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    pe.th32ProcessID = DWORD(pid);
    pe.th32ParentProcessID = st.ppid;
    pe.cntThreads = st.threads;
    pe.pcPriClassBase = 8;
    std::wstring path = ExePathOf(pid_t(pid));
    std::wstring name = BaseName(path);
    if (name.empty()) {
      // Another user's process: its command line's program name, else the kernel's (15-character) name.
      std::string cmd = ReadSmallFile(dir + "/cmdline");
      // Arguments in cmdline are separated by NUL characters, so the first piece is the program.
      // Kernel threads have an empty cmdline and fall back to comm.
      std::string argv0 = cmd.substr(0, cmd.find('\0'));
      name = BaseName(Utf8ToWide(argv0.empty() ? st.comm : argv0));
    }
    // Leaves room for the terminator in szExeFile, which holds MAX_PATH characters. The full path
    // in Row is not cut.
    name = name.substr(0, MAX_PATH - 1);
    wmemcpy(pe.szExeFile, name.c_str(), name.size() + 1);
    out.push_back(Row{pe, std::move(path)});
  }
  closedir(d);
  return out;
}

std::shared_ptr<Snapshot> SnapshotOf(HANDLE h) {
  auto snap = std::dynamic_pointer_cast<Snapshot>(ReferenceHandle(h));
  if (!snap)
    SetLastError(ERROR_INVALID_HANDLE);
  return snap;
}

// The position belongs to the snapshot, not to the caller, so everyone walking the same handle
// advances the same cursor. `first` rewinds it, which lets a walk be restarted.
BOOL NextEntry(HANDLE h, LPPROCESSENTRY32W lppe, bool first) {
  auto snap = SnapshotOf(h);
  if (!snap)
    return FALSE;
  // The caller must set dwSize before the first call. The copy below writes it again from the
  // entry, so the same structure can be passed to the next call.
  if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  if (first)
    snap->next = 0;
  if (snap->next >= snap->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lppe = snap->entries[snap->next++];
  return TRUE;
}

std::wstring Program(std::wstring_view name) {
  std::wstring s(name);
  for (auto& c : s)
    c = wchar_t(std::towlower(wint_t(c)));
  // Lowering the case first lets this match any spelling: "Foo.EXE" and "foo" both come out as
  // "foo".
  if (s.size() >= 4 && s.compare(s.size() - 4, 4, L".exe") == 0)
    s.resize(s.size() - 4);
  return s;
}

}  // namespace
}  // namespace win::detail

namespace win {

std::vector<ProcessInfo> ListProcesses() {
  std::vector<ProcessInfo> out;
  for (auto& row : detail::Rows()) {
    ProcessInfo info;
    info.pid = row.pe.th32ProcessID;
    info.ppid = row.pe.th32ParentProcessID;
    info.exePath = std::move(row.exePath);
    info.exeName = row.pe.szExeFile;
    out.push_back(std::move(info));
  }
  return out;
}

// An empty exeName matches nothing; without that test it would equal an empty name or a bare
// ".exe".
bool ProcessNameMatches(std::wstring_view exeName, std::wstring_view wanted) {
  return !exeName.empty() && detail::Program(exeName) == detail::Program(wanted);
}

}  // namespace win

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
  if (!(dwFlags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto snap = std::make_shared<win::detail::Snapshot>();
  // The rows are copied now, so processes started or ended later do not change what the walk
  // returns.
  for (const auto& row : win::detail::Rows())
    snap->entries.push_back(row.pe);
  return win::detail::InsertHandle(snap);
}

BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
  return win::detail::NextEntry(hSnapshot, lppe, true);
}

BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
  return win::detail::NextEntry(hSnapshot, lppe, false);
}
