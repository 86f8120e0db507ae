/*
 * Checks the Win32 file functions and the wide CRT functions against a real file system. The
 * fixture gives a test its own temporary folder. A test usually prepares files with plain C++
 * streams, calls the wide function under test, and then looks at the result through streams or
 * stat, so an error in the Win32 layer is not hidden by reading back through the same layer.
 * Failures are checked by their last error as well, which has to be read before another call
 * changes it. Some tests change the environment or the current directory, which the whole process
 * shares.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <win/file.h>
#include <win/private.h>
#include "kernel/KernelObject.h"
#include "testing/TestHome.h"
#if __has_include(<win/sync.h>)
#include <win/sync.h>
// Set where win/sync.h can be included; CloseFile chooses its call by it.
#define VOCORA_HAVE_CLOSEHANDLE 1
#endif

namespace {

// CloseHandle belongs to the sync area; until it is on this branch the handle is dropped from the table
// directly, which is what CloseHandle does for a file.
void CloseFile(HANDLE h) {
#ifdef VOCORA_HAVE_CLOSEHANDLE
  // A failed ASSERT returns from this helper alone, and the calling test goes on.
  ASSERT_TRUE(CloseHandle(h));
#else
  ASSERT_TRUE(win::detail::RemoveHandle(h));
#endif
}

// Turns a native path into the wide string the functions take. It keeps its forward slashes, which
// they accept too.
std::wstring W(const std::string& s) { return win::FromNativePath(s); }

// The stream is a temporary, so the file is flushed and closed when the statement ends.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, so a test that expects no file has to use
// Exists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// lstat does not follow links, so a link whose target is missing still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Gives each test a folder from MakeTempDir. P names an entry in it for the native calls, and WP
// names the same entry for the wide ones.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vocora::testing::MakeTempDir("file"); }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  std::wstring WP(const std::string& name) const { return W(P(name)); }
  std::string dir_;
};

TEST(FilePath, NativeFormOfWindowsPaths) {
  struct Case {
    const wchar_t* in;
    const char* out;
  } cases[] = {
      {L"C:\\tmp\\a", "/tmp/a"},
      {L"d:\\x\\y.txt", "/x/y.txt"},
      {L"C:", "/"},
      {L"C:\\", "/"},
      {L"C:tmp", "/tmp"},
      {L"rel\\sub\\f.txt", "rel/sub/f.txt"},
      {L"/already/native", "/already/native"},
      {L"\\\\?\\C:\\dir\\file", "/dir/file"},
      {L"\\\\?\\UNC\\server\\share", "//server/share"},
      {L"\\\\server\\share", "//server/share"},
      {L"C:\\Lieder\\\u4E2D\u6587.mp3", "/Lieder/\xE4\xB8\xAD\xE6\x96\x87.mp3"},
      {L"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win::ToNativePath(c.in), c.out) << "from " << win::ToNativePath(c.in);
  // The cast makes the argument a wide string pointer; a null one gives an empty path.
  EXPECT_EQ(win::ToNativePath(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(win::FromNativePath("/a/\xE4\xB8\xAD"), L"/a/\u4E2D");
}

// Goes through the five dispositions, each with the file missing and present. CREATE_ALWAYS and
// OPEN_ALWAYS succeed on an existing file and still set ERROR_ALREADY_EXISTS, which is how a
// caller learns that the file was there.
TEST_F(FileTest, CreateDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool succeeds;
    DWORD error;           // last error after the call
    const char* contents;  // afterwards; nullptr: no file
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  // Numbers the files, so no case sees what an earlier one left behind.
  int i = 0;
  for (const auto& c : cases) {
    std::string path = P("disp" + std::to_string(i++));
    if (c.exists)
      WriteText(path, "old");
    // A value that no case expects, so a success has to set ERROR_SUCCESS itself and cannot just
    // leave the old error standing.
    SetLastError(12345);
    HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " existing" : " missing"));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds);
    if (h != INVALID_HANDLE_VALUE)
      CloseFile(h);
    if (c.contents)
      EXPECT_EQ(ReadText(path), c.contents);
    else
      EXPECT_FALSE(Exists(path));
  }
}

TEST_F(FileTest, MissingFolderAndFolderWithoutBackupSemantics) {
  // The folder is missing and not just the file, so the error is ERROR_PATH_NOT_FOUND even though
  // CREATE_ALWAYS could create a file.
  HANDLE h = CreateFileW(WP("nodir/f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

  h = CreateFileW(W(dir_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // With FILE_FLAG_BACKUP_SEMANTICS the folder opens, and the handle is good enough to read its
  // times.
  h = CreateFileW(W(dir_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written{};
  EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  // The high half counts steps of about 429 seconds since 1601, so a zero would mean that no real
  // time was filled in.
  EXPECT_NE(written.dwHighDateTime, 0u);
  CloseFile(h);
}

TEST_F(FileTest, ReadWriteAndPointer) {
  std::wstring path = WP("rw.bin");
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);

  LARGE_INTEGER move, pos;
  // Four bytes back from the end of ten gives position 6.
  move.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, move, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, 6);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "6789");
  ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));  // at the end: success with nothing
  EXPECT_EQ(n, 0u);

  // The pointer is at 10 after the reads, so -3 gives 7; a further -8 would give -1 and is
  // refused.
  move.QuadPart = -3;
  ASSERT_TRUE(SetFilePointerEx(h, move, &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, 7);
  move.QuadPart = -8;
  EXPECT_FALSE(SetFilePointerEx(h, move, &pos, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));

  // SetEndOfFile cuts at the pointer and grows past the end.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 4);
  move.QuadPart = 0x100000000LL + 2;  // beyond 4 GiB: the high part matters
  ASSERT_TRUE(SetFilePointerEx(h, move, &pos, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD high = 0;
  // The size of 4 GiB plus 2 comes back in two halves, 2 in the low part and 1 in the high part.
  EXPECT_EQ(GetFileSize(h, &high), 2u);
  EXPECT_EQ(high, 1u);
  // Must be zero on input, since it is the high half of the distance. On return it holds the high
  // half of the new position.
  LONG moveHigh = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &moveHigh, FILE_END), 2u);
  EXPECT_EQ(moveHigh, 1);
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  // Cuts the file back to its first two bytes, "01", which the next write builds on.
  ASSERT_TRUE(SetEndOfFile(h));

  // An OVERLAPPED gives the offset; the pointer follows it.
  OVERLAPPED ov{};
  ov.u.s.Offset = 1;
  // Two bytes at offset 1 turn "01" into "0XY" and leave the pointer at 1 + 2 = 3.
  ASSERT_TRUE(WriteFile(h, "XY", 2, &n, &ov));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 3u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
  CloseFile(h);
  EXPECT_EQ(ReadText(win::ToNativePath(path)), "0XY");

  // The handle value is still in h but no longer in the table, so it is refused as invalid.
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));  // closed
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, SetFileTimeKeepsWhatIsNotGiven) {
  std::wstring path = WP("t");
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2001-09-09 01:46:40 UTC = 1000000000 s after 1970.
  ULONGLONG t = (1000000000ull + 11644473600ull) * 10000000ull;
  // FILETIME counts steps of 100 ns since 1601, which is 11644473600 s before 1970, and holds the
  // 64-bit number in two halves.
  FILETIME ft{DWORD(t), DWORD(t >> 32)};
  // A null pointer stands for a time that is not to be changed; here only the write time is given.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  FILETIME got{};
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &got));
  EXPECT_EQ(got.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(got.dwHighDateTime, ft.dwHighDateTime);
  CloseFile(h);
  struct stat st;
  // Asks the system directly, which shows that the time reached the file and was not just
  // remembered with the handle.
  ASSERT_EQ(stat(win::ToNativePath(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

// Share modes between handles of one process.
TEST_F(FileTest, SharingViolation) {
  std::wstring path = WP("shared");
  WriteText(P("shared"), "x");
  // Two opens go together if the access of each is allowed by the share mode of the other, so the
  // check runs in both directions. In the last case DELETE is an access of its own, and
  // FILE_SHARE_READ does not allow it.
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},  // first forbids writers
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second forbids the writer
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, 0, 0, 0, true},  // an open without data access never conflicts
      {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                      << c.share2);
    // The first open has no rival and must succeed, otherwise the second one would prove nothing.
    HANDLE a = CreateFileW(path.c_str(), c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = CreateFileW(path.c_str(), c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second);
    if (b == INVALID_HANDLE_VALUE)
      EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    else
      CloseFile(b);
    // Closing has to remove the recorded access and share mode of the first handle, or the open
    // that follows would still be refused.
    CloseFile(a);
    // Once the first is closed, the second open works.
    b = CreateFileW(path.c_str(), c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    if (b != INVALID_HANDLE_VALUE)
      CloseFile(b);
  }
}

TEST_F(FileTest, RefusedOpenDoesNotTruncate) {
  WriteText(P("keep"), "content");
  HANDLE a = CreateFileW(WP("keep").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS would empty the file, so the share modes have to be checked before anything is
  // truncated. The content is compared below to prove that order.
  HANDLE b = CreateFileW(WP("keep").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadText(P("keep")), "content");
  // Deleting or moving needs FILE_SHARE_DELETE from every open handle.
  EXPECT_FALSE(DeleteFileW(WP("keep").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(WP("keep").c_str(), WP("moved").c_str(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  CloseFile(a);
  // The same call that failed above works once the handle is closed.
  EXPECT_TRUE(DeleteFileW(WP("keep").c_str()));
}

TEST_F(FileTest, DeleteOnClose) {
  // The file is visible under its name as long as the handle is open and disappears with
  // CloseHandle, without a call to DeleteFileW.
  HANDLE h = CreateFileW(WP("gone").c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Exists(P("gone")));
  CloseFile(h);
  EXPECT_FALSE(Exists(P("gone")));
}

TEST_F(FileTest, MoveFileExRefusesExistingTargetUnlessReplacing) {
  WriteText(P("a"), "A");
  WriteText(P("b"), "B");
  // A plain rename on this platform would replace the target silently, so the refusal has to come
  // from the move function. Both files are read afterwards to show that neither was touched.
  EXPECT_FALSE(MoveFileExW(WP("a").c_str(), WP("b").c_str(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(MoveFileW(WP("a").c_str(), WP("b").c_str()));
  EXPECT_EQ(ReadText(P("a")), "A");
  EXPECT_EQ(ReadText(P("b")), "B");
  // MOVEFILE_REPLACE_EXISTING permits the replacement, after which the source name is gone and the
  // target has its content.
  EXPECT_TRUE(MoveFileExW(WP("a").c_str(), WP("b").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(Exists(P("a")));
  EXPECT_EQ(ReadText(P("b")), "A");
  EXPECT_TRUE(MoveFileW(WP("b").c_str(), WP("c").c_str()));
  EXPECT_EQ(ReadText(P("c")), "A");
  EXPECT_FALSE(MoveFileExW(WP("missing").c_str(), WP("d").c_str(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // A folder is never replaced.
  ASSERT_TRUE(CreateDirectoryW(WP("folder").c_str(), nullptr));
  // The replace flag applies to files; a folder as the target gives ERROR_ACCESS_DENIED even with
  // it.
  EXPECT_FALSE(MoveFileExW(WP("c").c_str(), WP("folder").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(FileTest, MoveAcrossFileSystemsNeedsCopyAllowed) {
  struct stat here, shm;
  // The test needs two different devices. If /dev/shm is missing, not writable or on the same
  // device as the temporary folder, there is nothing to check.
  if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  // The process id keeps two runs at the same time from using one file.
  std::string other = "/dev/shm/vocora-move-" + std::to_string(getpid());
  WriteText(P("src"), "payload");
  // A rename cannot cross file systems, so without MOVEFILE_COPY_ALLOWED the move has to fail and
  // leave the source for the second attempt.
  EXPECT_FALSE(MoveFileExW(WP("src").c_str(), W(other).c_str(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SAME_DEVICE));
  EXPECT_TRUE(MoveFileExW(WP("src").c_str(), W(other).c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(Exists(P("src")));
  EXPECT_EQ(ReadText(other), "payload");
  // This file lies outside dir_, so the test removes it itself.
  unlink(other.c_str());
}

TEST_F(FileTest, CopyFile) {
  WriteText(P("src"), "data");
  // Sets a mode that differs from the common default of 0644, so finding it on the copy shows that
  // the mode was carried over.
  chmod(P("src").c_str(), 0640);
  // The last argument means "fail if the target exists". TRUE works the first time because dst is
  // not there yet, and fails below once it is.
  ASSERT_TRUE(CopyFileW(WP("src").c_str(), WP("dst").c_str(), TRUE));
  EXPECT_EQ(ReadText(P("dst")), "data");
  struct stat a, b;
  stat(P("src").c_str(), &a);
  stat(P("dst").c_str(), &b);
  EXPECT_EQ(b.st_mode & 0777, 0640u);
  // The copy takes over the modification time as well, compared here in whole seconds.
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  WriteText(P("src"), "newer");
  EXPECT_FALSE(CopyFileW(WP("src").c_str(), WP("dst").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadText(P("dst")), "data");
  EXPECT_TRUE(CopyFileW(WP("src").c_str(), WP("dst").c_str(), FALSE));
  EXPECT_EQ(ReadText(P("dst")), "newer");
  EXPECT_FALSE(CopyFileW(WP("nothing").c_str(), WP("dst2").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(Exists(P("dst2")));
  // No temporary file is left beside the target.
  int entries = 0;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(WP("*").c_str(), &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  do
    ++entries;
  while (FindNextFileW(f, &fd));
  FindClose(f);
  EXPECT_EQ(entries, 4);  // ".", "..", src, dst
}

TEST_F(FileTest, DirectoriesAndDelete) {
  EXPECT_TRUE(CreateDirectoryW(WP("d").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(WP("d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // CreateDirectoryW makes one level, so a missing parent is an error and is not created on the
  // way.
  EXPECT_FALSE(CreateDirectoryW(WP("x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  WriteText(P("d/f"), "1");
  EXPECT_FALSE(RemoveDirectoryW(WP("d").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
  // The two delete functions do not stand in for each other: RemoveDirectoryW refuses a file with
  // ERROR_DIRECTORY, and DeleteFileW refuses a folder with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(RemoveDirectoryW(WP("d/f").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
  EXPECT_FALSE(DeleteFileW(WP("d").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW(WP("d/f").c_str()));
  EXPECT_FALSE(DeleteFileW(WP("d/f").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryW(WP("d").c_str()));
  EXPECT_FALSE(RemoveDirectoryW(WP("d").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, FindWithWildcardsWithoutCase) {
  for (const char* name : {"Song.MP3", "song2.mp3", "lyric.zrc", "README", "a.b.c", ".hidden"})
    WriteText(P(name), "12345");
  CreateDirectoryW(WP("Sub").c_str(), nullptr);
  // Collects the names for a mask in the order the search gives them, and checks on the way that
  // an empty result and the end of a list set their two different errors.
  auto find = [&](const std::string& mask) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(WP(mask).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << mask;
      return names;
    }
    // FindFirstFileW has already filled in the first entry, so it is stored before the first
    // FindNextFileW.
    do
      names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using V = std::vector<std::wstring>;
  // The names are expected sorted without case, which puts README between lyric.zrc and Song.MP3.
  // "*.*" also finds names without a dot, while "*." finds just those, along with "." and "..".
  // Each "?" needs one character, so "SONG?.Mp3" finds song2.mp3 but not Song.MP3, and five of
  // them find a.b.c.
  struct Case {
    const char* mask;
    V names;
  } cases[] = {
      {"*.mp3", {L"Song.MP3", L"song2.mp3"}},
      {"SONG?.Mp3", {L"song2.mp3"}},
      {"s*", {L"Song.MP3", L"song2.mp3", L"Sub"}},
      {"*.*", {L".", L"..", L".hidden", L"a.b.c", L"lyric.zrc", L"README", L"Song.MP3", L"song2.mp3", L"Sub"}},
      {"*.", {L".", L"..", L"README", L"Sub"}},
      {"?????", {L"a.b.c"}},
      {"*.c", {L"a.b.c"}},
      {"readme", {L"README"}},  // no wildcard: the name itself, without case, as stored
      {"*.wav", {}},
      {"sub", {L"Sub"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find(c.mask), c.names) << c.mask;

  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(WP("Sub").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  h = FindFirstFileW(WP("lyric.zrc").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 5u);
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  // A name without wildcards gives one entry, and the next step reports the end.
  EXPECT_FALSE(FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  FindClose(h);
  // A missing folder gives ERROR_PATH_NOT_FOUND, while a mask that finds nothing in an existing
  // folder gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(FindFirstFileW(WP("nodir/*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // The search was closed above, so closing it a second time fails.
  EXPECT_FALSE(FindClose(h));
}

TEST_F(FileTest, Attributes) {
  WriteText(P("plain"), "abc");
  WriteText(P(".dot"), "");
  EXPECT_EQ(GetFileAttributesW(WP("plain").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(W(dir_).c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // A leading dot in the name is reported as the hidden attribute.
  EXPECT_EQ(GetFileAttributesW(WP(".dot").c_str()), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(WP("none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // Here the parent is missing too, which changes the error from ERROR_FILE_NOT_FOUND to
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(WP("none/x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(SetFileAttributesW(WP("plain").c_str(), FILE_ATTRIBUTE_READONLY));
  // FILE_ATTRIBUTE_NORMAL means that no other attribute is set, so it disappears once the file is
  // read-only.
  EXPECT_EQ(GetFileAttributesW(WP("plain").c_str()), FILE_ATTRIBUTE_READONLY);
  // Setting FILE_ATTRIBUTE_NORMAL takes the read-only state away again.
  ASSERT_TRUE(SetFileAttributesW(WP("plain").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(WP("plain").c_str()), FILE_ATTRIBUTE_NORMAL);

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(WP("plain").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
}

TEST_F(FileTest, TempPathAndTempFileName) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  // Needs TMPDIR to be set, because a std::string cannot be made from a null pointer; the block
  // below needs XDG_RUNTIME_DIR for the same reason.
  std::wstring expected = W(std::string(getenv("TMPDIR")) + "/");
  EXPECT_EQ(std::wstring(buf, n), expected);
  // On success the result leaves out the terminator, but the size needed includes it, hence the +
  // 1.
  EXPECT_EQ(GetTempPathW(2, buf), expected.size() + 1);  // too small: the size needed
  {
    // Without TMPDIR: a folder of this user that nobody else can enter, not /tmp.
    const std::string saved = getenv("TMPDIR");
    unsetenv("TMPDIR");
    n = GetTempPathW(MAX_PATH, buf);
    // Put back before the checks, so the variable is missing for this one call.
    setenv("TMPDIR", saved.c_str(), 1);
    const std::string own = win::ToNativePath(std::wstring(buf, n));
    EXPECT_EQ(own, std::string(getenv("XDG_RUNTIME_DIR")) + "/tmp/");
    // IsPrivateFolder is given the path without its final slash.
    EXPECT_TRUE(win::IsPrivateFolder(own.substr(0, own.size() - 1)));
  }

  wchar_t name1[MAX_PATH], name2[MAX_PATH];
  // With 0 the function chooses a number itself and creates the file, so the second call has to
  // arrive at another name.
  UINT u1 = GetTempFileNameW(W(dir_).c_str(), L"prefix", 0, name1);
  UINT u2 = GetTempFileNameW(W(dir_).c_str(), L"prefix", 0, name2);
  ASSERT_NE(u1, 0u);
  ASSERT_NE(u2, 0u);
  EXPECT_NE(std::wstring(name1), std::wstring(name2));
  std::string n1 = win::ToNativePath(name1);
  EXPECT_TRUE(Exists(n1));
  wchar_t hex[8];
  swprintf(hex, 8, L"%X", u1);
  // Three characters of the prefix are used, so "prefix" becomes "pre", followed by the returned
  // number in upper-case hex.
  EXPECT_EQ(std::wstring(name1), W(dir_) + L"/pre" + hex + L".tmp");
  wchar_t fixed[MAX_PATH];
  // A number given by the caller is used as it is, and the file is not created, so uniqueness is
  // then up to the caller.
  EXPECT_EQ(GetTempFileNameW(W(dir_).c_str(), L"ab", 0x1F2, fixed), 0x1F2u);
  EXPECT_EQ(std::wstring(fixed), W(dir_) + L"/ab1F2.tmp");
  EXPECT_FALSE(Exists(P("ab1F2.tmp")));
}

TEST_F(FileTest, FullPathAndCurrentDirectory) {
  // Changes the directory of the whole process, and this test does not change it back.
  ASSERT_TRUE(SetCurrentDirectoryW(W(dir_).c_str()));
  wchar_t buf[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
  char real[4096];
  // The current directory comes back with links resolved, so the temporary folder has to be
  // resolved before the two are compared.
  ASSERT_TRUE(realpath(dir_.c_str(), real));
  EXPECT_EQ(std::wstring(buf, n), W(real));
  LPWSTR part = nullptr;
  // "." is dropped and ".." takes b away, which leaves a/c.txt below the current directory. part
  // points into buf at the file name.
  n = GetFullPathNameW(L"a\\.\\b\\..\\c.txt", MAX_PATH, buf, &part);
  EXPECT_EQ(std::wstring(buf, n), W(real) + L"/a/c.txt");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::wstring(part), L"c.txt");
  // The second ".." is already at the root and stays there, so the result is /y/. It ends in a
  // slash and has no file name, which makes part null.
  n = GetFullPathNameW(L"C:\\x\\..\\..\\y\\", MAX_PATH, buf, &part);
  EXPECT_EQ(std::wstring(buf, n), L"/y/");
  EXPECT_EQ(part, nullptr);
  EXPECT_FALSE(SetCurrentDirectoryW(L"no-such-folder"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  ULARGE_INTEGER avail, total, freeBytes;
  ASSERT_TRUE(GetDiskFreeSpaceExW(W(dir_).c_str(), &avail, &total, &freeBytes));
  EXPECT_GT(total.QuadPart, 0u);
  // The space available to the user can be smaller than the free space, because a file system may
  // hold some back.
  EXPECT_LE(avail.QuadPart, freeBytes.QuadPart);
  EXPECT_LE(freeBytes.QuadPart, total.QuadPart);
}

TEST_F(FileTest, CrtWideFunctions) {
  // The modes that only read write an empty string. "r+" overwrites from the start, so "abc"
  // becomes "xbc", while "a" adds at the end. A ccs part is accepted for UTF-8 and UNICODE; an
  // unknown encoding or mode letter makes the open fail.
  struct Case {
    const wchar_t* mode;
    const char* before;  // nullptr: no file
    const char* write;
    const char* after;  // nullptr: open fails
  } cases[] = {
      {L"r", nullptr, "", nullptr},       {L"rb", "abc", "", "abc"},
      {L"w", "abc", "x", "x"},            {L"wb", nullptr, "x", "x"},
      {L"a", "abc", "x", "abcx"},         {L"a+", nullptr, "x", "x"},
      {L"r+", "abc", "x", "xbc"},         {L"w+", "abc", "", ""},
      {L"wt, ccs=UTF-8", "abc", "y", "y"}, {L"r, ccs=UNICODE", "abc", "", "abc"},
      {L"q", "abc", "", nullptr},         {L"w, ccs=KOI8", "abc", "", nullptr},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string path = P("crt" + std::to_string(i++));
    if (c.before)
      WriteText(path, c.before);
    FILE* f = _wfopen(W(path).c_str(), c.mode);
    EXPECT_EQ(f != nullptr, c.after != nullptr) << win::ToNativePath(c.mode);
    // after is null for the cases that fail, so there is no content to compare.
    if (!f)
      continue;
    fputs(c.write, f);
    fclose(f);
    EXPECT_EQ(ReadText(path), c.after) << win::ToNativePath(c.mode);
  }

  FILE* f = nullptr;
  EXPECT_EQ(_wfopen_s(&f, WP("s").c_str(), L"wb"), 0);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_NE(_wfopen_s(&f, WP("nodir/s").c_str(), L"rb"), 0);
  // A failed _wfopen_s sets the pointer to null, so the old value of the closed file does not
  // survive.
  EXPECT_EQ(f, nullptr);

  WriteText(P("one"), "1");
  WriteText(P("two"), "22");
  EXPECT_EQ(_wrename(WP("one").c_str(), WP("two").c_str()), -1);  // Windows never replaces
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wrename(WP("one").c_str(), WP("three").c_str()), 0);
  struct _stat64 st;
  ASSERT_EQ(_wstat64(WP("two").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  EXPECT_TRUE(st.st_mode & _S_IFREG);
  EXPECT_GT(st.st_mtime, 0);
  EXPECT_EQ(_waccess(WP("two").c_str(), 0), 0);
  // The file was renamed to three, so its old name must be gone.
  EXPECT_EQ(_waccess(WP("one").c_str(), 0), -1);
  EXPECT_EQ(_wmkdir(WP("dir").c_str()), 0);
  ASSERT_EQ(_wstat64(WP("dir").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & _S_IFDIR);
  // _wremove is for files and refuses even an empty folder; _wrmdir then removes it.
  EXPECT_EQ(_wremove(WP("dir").c_str()), -1);
  EXPECT_EQ(_wrmdir(WP("dir").c_str()), 0);
  EXPECT_EQ(_wremove(WP("two").c_str()), 0);
  EXPECT_FALSE(Exists(P("two")));
}

TEST_F(FileTest, WriteFileAtomically) {
  std::string path = P("store.dat");
  WriteText(path, "old");
  // The length is passed separately, here the 11 characters of "new content" without a terminator.
  // The last argument becomes the mode of the file.
  ASSERT_TRUE(win::WriteFileAtomically(path, "new content", 11, 0600));
  EXPECT_EQ(ReadText(path), "new content");
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failed write keeps the old file.
  EXPECT_FALSE(win::WriteFileAtomically(P("nodir/x"), "a", 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // Without write permission on the folder no new file can be created in it, so the write has to
  // fail while store.dat stays as it was.
  chmod(dir_.c_str(), 0500);
  bool canWriteAnyway = access(dir_.c_str(), W_OK) == 0;  // root ignores the mode
  if (!canWriteAnyway) {
    EXPECT_FALSE(win::WriteFileAtomically(path, "lost", 4));
    EXPECT_EQ(ReadText(path), "new content");
  }
  // The write permission is needed again for removing the folder's contents later.
  chmod(dir_.c_str(), 0700);
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(WP("*").c_str(), &fd);
  int n = 0;
  // The first entry came with FindFirstFileW, so the count goes up before the search moves on.
  do
    ++n;
  while (FindNextFileW(h, &fd));
  FindClose(h);
  EXPECT_EQ(n, 3);  // ".", "..", store.dat: no temporary file is left
}

}  // namespace
