/*
 * Checks named and unnamed memory sections: sharing with another process, lifetime of the name,
 * refusal of objects that are not ours, and the rules for views. Tests make a name of their own
 * with Unique, create the section with Create, and compare the outcome with the object that
 * ShmPath expects under /dev/shm. Two tests start a helper child, one that answers through the
 * section and one that is killed while holding it. The last error is part of many results, also on
 * success, so it has to be read before another call can change it.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <win/private.h>

#include <cstring>
#include <filesystem>

#include "ProcessTestSupport.h"

namespace {
using namespace proctest;

// A name of this test process only: tests of several processes run at once.
std::wstring Unique(const std::wstring& base) {
  return base + std::to_wstring(GetCurrentProcessId());
}
// The name is put in as given, without escaping. A test whose name holds '/', '.' or '%' must
// therefore pass the escaped form it expects on disk.
std::string ShmPath(const std::wstring& name) {
  return "/dev/shm/vocora-" + std::to_string(geteuid()) + "-" + win::PlatformNameSecret() + "-" + win::detail::WideToUtf8(name);
}

// INVALID_HANDLE_VALUE asks for a section backed by memory rather than by a file. The size goes in
// the low half and the high half is 0. Callers tell a new section from an existing one by
// GetLastError right after this returns.
HANDLE Create(const std::wstring& name, DWORD size) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
}

// The 8192 bytes are used as two halves: the parent's text stands at offset 0 and the child's
// reply is expected at 4096, so neither overwrites the other.
TEST(SharedMemory, NamedSectionIsSharedWithAnotherProcess) {
  std::wstring name = Unique(L"VocoraParams");
  HANDLE h = Create(name, 8192);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  strcpy(view, "hello from the parent");

  ChildRun run = RunChild(ChildLine(L"echoshm " + name));
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u) << run.out;
  EXPECT_EQ(run.out, "hello from the parent\n");
  EXPECT_STREQ(view + 4096, "reply:hello from the parent");

  // substr(9) cuts off "/dev/shm/", which is nine characters long, and shm_open wants what is left
  // with one leading slash.
  int fd = shm_open(("/" + ShmPath(name).substr(9)).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 8192);
  close(fd);

  // Flushing takes an address and length inside the view. Neither has to be aligned, unlike
  // unmapping, which wants the view's start.
  EXPECT_TRUE(FlushViewOfFile(view + 10, 5));
  EXPECT_TRUE(UnmapViewOfFile(view));
  Close(h);
}

TEST(SharedMemory, SecondCreateGetsTheExistingSection) {
  std::wstring name = Unique(L"VocoraTwice");
  HANDLE a = Create(name, 65536);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE b = Create(name, 2 * 65536);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // The creator's size stays: a view of the larger size does not fit.
  EXPECT_EQ(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 2 * 65536), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  auto* va = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 4));
  auto* vb = static_cast<char*>(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(va && vb);
  // Four bytes are "abc" and its terminator, which exactly fills the length asked for in the first
  // view.
  memcpy(va, "abc", 4);
  EXPECT_STREQ(vb, "abc");
  UnmapViewOfFile(va);
  UnmapViewOfFile(vb);
  Close(a);
  Close(b);
}

TEST(SharedMemory, OpenOfAnAbsentNameFails) {
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, Unique(L"VocoraNobody").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(SharedMemory, NameLivesWhileAHandleOrViewDoes) {
  std::wstring name = Unique(L"VocoraLife");
  HANDLE h = Create(name, 4096);
  ASSERT_NE(h, nullptr);
  void* view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // From here on only the view keeps the section alive. After the view and the second handle are
  // gone too, both the open and the /dev/shm entry must fail.
  Close(h);
  HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  EXPECT_NE(again, nullptr);  // the view still holds it
  Close(again);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(ShmPath(name)));
}

// Covers a holder that dies without cleaning up. While the child lives its section is found and
// shared; once it is killed the object remains in /dev/shm, but an open must fail and a create
// must start with new, zeroed memory.
TEST(SharedMemory, SectionOfAKilledHolderIsMadeFresh) {
  std::wstring name = Unique(L"VocoraHeld");
  // The pipe ends must be inheritable, or the child could not use the write end as its standard
  // output.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = w;
  PROCESS_INFORMATION pi{};
  std::wstring line = ChildLine(L"holdshm " + name);
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  // With the parent's copy of the write end closed, the read below returns at end of file if the
  // child dies early, instead of blocking.
  Close(w);
  char ready[6] = {};
  // Waiting for the child's "ready" line makes sure the section exists before this process looks
  // for it.
  ASSERT_EQ(read(FdOf(r), ready, 6), 6);
  EXPECT_EQ(std::string(ready, 6), "ready\n");

  HANDLE seen = Create(name, 4096);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  auto* v = static_cast<char*>(MapViewOfFile(seen, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "held");
  UnmapViewOfFile(v);
  Close(seen);  // the child still holds it: the name stays
  EXPECT_TRUE(std::filesystem::exists(ShmPath(name)));

  ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));  // SIGKILL: the child closes nothing itself
  ASSERT_EQ(Wait(pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(std::filesystem::exists(ShmPath(name)));                       // left behind...
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);  // ...but nobody holds it
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  HANDLE fresh = Create(name, 4096);
  ASSERT_NE(fresh, nullptr);
  // Error 0 rather than ERROR_ALREADY_EXISTS shows that the leftover was not taken over, and the
  // zero first byte below shows that the old "held" text is gone.
  EXPECT_EQ(GetLastError(), 0u);
  v = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 0);
  UnmapViewOfFile(v);
  Close(fresh);
  Close(r);
  Close(pi.hProcess);
  Close(pi.hThread);
}

TEST(SharedMemory, NamesNeverBecomePaths) {
  // The "Local\" name has to be last, because the error check after the loop sees only the result
  // of the final Create. Unique puts the process id at the end, so the special characters stay in
  // front.
  const std::wstring names[] = {Unique(L"../../etc/x"), Unique(L"a/b"), Unique(L"a%2Fb"), Unique(L"Local\\a/b")};
  HANDLE h[4];
  for (int i = 0; i < 4; ++i) {
    h[i] = Create(names[i], 4096);
    ASSERT_NE(h[i], nullptr) << i;
  }
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));  // "Local\a/b" is "a/b"
  std::wstring pid = std::to_wstring(GetCurrentProcessId());
  // Each '.' becomes %2E and each '/' becomes %2F, so the whole name is one file name in /dev/shm.
  // The '%' of "a%2Fb" becomes %25, giving "a%252Fb", which differs from the "a%2Fb" made from
  // "a/b".
  EXPECT_TRUE(std::filesystem::exists(ShmPath(L"%2E%2E%2F%2E%2E%2Fetc%2Fx" + pid)));
  EXPECT_TRUE(std::filesystem::exists(ShmPath(L"a%2Fb" + pid)));
  EXPECT_TRUE(std::filesystem::exists(ShmPath(L"a%252Fb" + pid)));  // '%' is escaped too: no two names meet
  for (HANDLE x : h)
    Close(x);
}

TEST(SharedMemory, ForeignOrOpenObjectIsRefused) {
  std::wstring name = Unique(L"VocoraSquat");
  std::string shm = "/" + ShmPath(name).substr(9);
  int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Sets the mode outright, since the umask applies only at creation. 0666 differs from the 0600
  // that a section made by Create has.
  ASSERT_EQ(fchmod(fd, 0666), 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  // Someone holds it (as the lock file says), so it is not simply replaced: it must be refused.
  std::string lock = std::string(getenv("XDG_RUNTIME_DIR")) + "/vocora-platform";
  // The results are not checked because the folders may already exist; a real failure shows up
  // when the lock file is opened. XDG_RUNTIME_DIR must be set.
  mkdir(lock.c_str(), 0700);
  mkdir((lock + "/sections").c_str(), 0700);
  int lockFd = open((lock + "/sections/" + win::detail::WideToUtf8(name) + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lockFd, 0);
  // The shared lock stands for a living holder. It lasts until lockFd is closed, so both refusals
  // have to be checked before that.
  ASSERT_EQ(flock(lockFd, LOCK_SH), 0);
  EXPECT_EQ(Create(name, 4096), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  close(lockFd);
  close(fd);
  shm_unlink(shm.c_str());
}

TEST(SharedMemory, ViewRules) {
  // Three units of 65536 bytes allow views at offsets 0, 65536 and 131072.
  HANDLE anon1 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 65536, nullptr);
  HANDLE anon2 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
  ASSERT_TRUE(anon1 && anon2);
  auto* a = static_cast<char*>(MapViewOfFile(anon1, FILE_MAP_WRITE, 0, 0, 0));
  auto* b = static_cast<char*>(MapViewOfFile(anon2, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(a && b);
  a[0] = 'x';
  EXPECT_EQ(b[0], 0);  // unnamed sections are each their own
  a[65536] = 'y';
  auto* second = static_cast<char*>(MapViewOfFile(anon1, FILE_MAP_READ, 0, 65536, 65536));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[0], 'y');
  auto* copy = static_cast<char*>(MapViewOfFile(anon1, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_NE(copy, nullptr);
  copy[0] = 'c';
  EXPECT_EQ(a[0], 'x');  // copy-on-write stays private

  // 4096 is a multiple of the page size but not of 65536, so the offset is misaligned. The next
  // case, 3 * 65536, is aligned but lies at the very end, where nothing is left to map.
  EXPECT_EQ(MapViewOfFile(anon1, FILE_MAP_READ, 0, 4096, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MAPPED_ALIGNMENT));
  EXPECT_EQ(MapViewOfFile(anon1, FILE_MAP_READ, 0, 3 * 65536, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(UnmapViewOfFile(a + 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
  // Without a file there is nothing to take a size from, so size 0 is an error.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  std::wstring name = Unique(L"VocoraReadOnly");
  HANDLE owner = Create(name, 4096);
  HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_TRUE(owner && reader);
  // The section itself is writable; the refusal comes from the handle, which was opened for
  // reading only.
  EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  for (void* v : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(second), static_cast<void*>(copy)})
    EXPECT_TRUE(UnmapViewOfFile(v));
  for (HANDLE x : {anon1, anon2, owner, reader})
    Close(x);
}

}  // namespace
