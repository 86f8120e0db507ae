/*
 * Checks the private-profile (INI) calls against real files in a temporary folder. Tests plant
 * exact bytes, call the Win32-style functions and compare the text returned and the bytes left on
 * disk. The fixture keeps one file under two paths, a native one for the raw helpers and a wide
 * one for the calls, so a test can look behind them. It does not create the file, which leaves the
 * missing-file case open to the tests.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <win/file.h>
#include <win/text.h>
#include "testing/TestHome.h"

namespace {

std::string ReadRaw(const std::string& path) {
  // Reading through stream-buffer iterators skips formatting, so blanks, CR LF and non-ASCII bytes
  // arrive unchanged. A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteRaw(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the next call reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vocora::testing::MakeTempDir();
    native_ = dir_ + "/settings.ini";
    path_ = win::FromNativePath(native_);
  }
  std::wstring Get(const wchar_t* section, const wchar_t* key, const wchar_t* def = L"", DWORD size = 256) {
    // Filled with '#' so that the terminator check below can only pass if the call wrote the
    // terminator itself.
    std::wstring buffer(size, L'#');
    const DWORD n = GetPrivateProfileStringW(section, key, def, buffer.data(), size, path_.c_str());
    EXPECT_EQ(0, buffer[n]) << "terminated after the returned count";
    return buffer.substr(0, n);
  }
  std::string dir_, native_;
  std::wstring path_;
};

TEST_F(Profile, ReadsValuesAsWin32Does) {
  WriteRaw(native_,
           "; comment=not a key\r\n"
           "[Cache]\r\n"
           "  Path =  /data/cache  \r\n"
           "Quoted=\"  kept blanks \"\r\n"
           "Single='x'\r\n"
           "path=second wins not\r\n"
           "bare\r\n"
           "[ other ]\n"
           "Key=in other\n"
           "[cache]\n"
           "Late=from a second section\n");
  // A bare key counts as present with an empty value, so its default is not used. One pair of
  // quotes is removed, single or double, and blanks inside the quotes stay.
  struct Case {
    const wchar_t *section, *key, *def, *expected;
  } cases[] = {
      {L"Cache", L"Path", L"", L"/data/cache"},
      {L"CACHE", L"path", L"", L"/data/cache"},  // no case, first key wins
      {L"Cache", L"Quoted", L"", L"  kept blanks "},
      {L"Cache", L"Single", L"", L"x"},
      {L"Cache", L"bare", L"dflt", L""},
      {L"Other", L"KEY", L"", L"in other"},
      {L"Cache", L"Late", L"dflt", L"dflt"},  // the first section of a name is the one read
      {L"Cache", L"comment", L"dflt", L"dflt"},
      {L"Missing", L"Path", L"dflt  ", L"dflt"},  // trailing blanks of the default go
      {L"Cache", L"Missing", nullptr, L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, Get(c.section, c.key, c.def)) << win::WideToUtf8(c.section) << "/" << win::WideToUtf8(c.key);
}

TEST_F(Profile, MissingFileGivesTheDefaultAndItsError) {
  ::SetLastError(0);
  EXPECT_EQ(L"dflt", Get(L"s", L"k", L"dflt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  // The integer call also falls back to its default when there is no file.
  EXPECT_EQ(7u, GetPrivateProfileIntW(L"s", L"k", 7, path_.c_str()));
}

TEST_F(Profile, ValuesAndListsAreCutToTheBuffer) {
  WriteRaw(native_, "[One]\r\nalpha=0123456789\r\nbeta=b\r\n[Two]\r\n");
  EXPECT_EQ(L"01234", Get(L"One", L"alpha", L"", 6));  // nSize - 1 characters, nSize - 1 returned
  // 11 is the smallest size that holds all ten digits and the terminator.
  EXPECT_EQ(L"0123456789", Get(L"One", L"alpha", L"", 11));

  wchar_t list[32];
  // With no section the call lists section names: "One", "Two" and a terminator after each make 8.
  // The extra terminator that closes the list is written but not counted.
  ASSERT_EQ(8u, GetPrivateProfileStringW(nullptr, nullptr, L"", list, 32, path_.c_str()));
  EXPECT_EQ(std::wstring(L"One\0Two\0\0", 9), std::wstring(list, 9));
  ASSERT_EQ(11u, GetPrivateProfileStringW(L"one", nullptr, L"", list, 32, path_.c_str()));
  EXPECT_EQ(std::wstring(L"alpha\0beta\0\0", 12), std::wstring(list, 12));
  // Too small: cut, two terminators, nSize - 2.
  ASSERT_EQ(5u, GetPrivateProfileStringW(L"One", nullptr, L"", list, 7, path_.c_str()));
  EXPECT_EQ(std::wstring(L"alpha\0\0", 7), std::wstring(list, 7));
  // With 6 characters, two go to the terminators, so even the first name is cut, to "alph".
  ASSERT_EQ(4u, GetPrivateProfileStringW(L"One", nullptr, L"", list, 6, path_.c_str()));
  EXPECT_EQ(std::wstring(L"alph\0\0", 6), std::wstring(list, 6));
  EXPECT_EQ(0u, GetPrivateProfileStringW(L"One", L"alpha", L"", list, 0, path_.c_str()));
}

TEST_F(Profile, IntegersFromTheLeadingDigits) {
  WriteRaw(native_, "[n]\nplain=42\nneg=-3\nunit=15px\nword=abc\nempty=\n");
  // Text without leading digits gives 0, but an empty value gives the default 9, just like a
  // missing key. A negative number comes back as its unsigned bit pattern.
  struct Case {
    const wchar_t* key;
    UINT expected;
  } cases[] = {{L"plain", 42}, {L"neg", static_cast<UINT>(-3)}, {L"unit", 15}, {L"word", 0}, {L"empty", 9},
               {L"none", 9}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, GetPrivateProfileIntW(L"N", c.key, 9, path_.c_str())) << win::WideToUtf8(c.key);
}

TEST_F(Profile, WritesReplaceAddAndRemoveKeepingOtherLines) {
  WriteRaw(native_, "; top\r\n[Cache]\r\nPath=/old\r\nVol=1\r\n\r\n; about other\r\n[Other]\r\nx=1\r\n");
  // The replaced line takes the caller's spelling of the key, so "Path" becomes "path" in the
  // expected bytes.
  ASSERT_TRUE(WritePrivateProfileStringW(L"CACHE", L"path", L"/new", path_.c_str()));
  // A new key goes after the section's last entry, ahead of the blank line before the next
  // section.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Cache", L"Added", L"yes", path_.c_str()));
  // A null value removes the key; the emptied section keeps its header.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Other", L"x", nullptr, path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"New", L"k", L"\u4F60", path_.c_str()));
  EXPECT_EQ(
      "; top\r\n[Cache]\r\npath=/new\r\nVol=1\r\nAdded=yes\r\n\r\n; about other\r\n[Other]\r\n[New]\r\nk=\xC4\xE3\r\n",
      ReadRaw(native_));  // code page 936 for a file that had no mark
  EXPECT_EQ(L"\u4F60", Get(L"new", L"K"));

  // A null key removes everything from the header up to the next header, so "; about other" goes
  // too, although it stands above [Other].
  ASSERT_TRUE(WritePrivateProfileStringW(L"cache", nullptr, nullptr, path_.c_str()));
  EXPECT_EQ("; top\r\n[Other]\r\n[New]\r\nk=\xC4\xE3\r\n", ReadRaw(native_));
  // Removing a section that is not there counts as success.
  EXPECT_TRUE(WritePrivateProfileStringW(L"Gone", nullptr, nullptr, path_.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(nullptr, nullptr, nullptr, path_.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, L"k", L"v", path_.c_str()));
}

TEST_F(Profile, WrittenFilesKeepTheirFormAndMode) {
  WriteRaw(native_, "\xFF\xFE" + win::ToUtf16LE(L"[s]\r\na=1\r\n"));
  ::chmod(native_.c_str(), 0640);
  struct stat before, after;
  ASSERT_EQ(0, ::stat(native_.c_str(), &before));
  // The second character lies outside the basic plane and must be stored as a surrogate pair. The
  // byte comparison shows the added line follows the file's UTF-16 mark.
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"b", L"\u4F60\U0001F600", path_.c_str()));
  EXPECT_EQ("\xFF\xFE" + win::ToUtf16LE(L"[s]\r\na=1\r\nb=\u4F60\U0001F600\r\n"), ReadRaw(native_));
  ASSERT_EQ(0, ::stat(native_.c_str(), &after));
  // The name now refers to a new file, so the old mode has to be carried over to it.
  EXPECT_EQ(0640u, after.st_mode & 0777u);
  EXPECT_NE(before.st_ino, after.st_ino);  // replaced, not rewritten in place

  const std::string fresh = dir_ + "/fresh.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"v", win::FromNativePath(fresh).c_str()));
  ASSERT_EQ(0, ::stat(fresh.c_str(), &after));
  // A file the call creates itself is readable and writable by its owner only.
  EXPECT_EQ(0600u, after.st_mode & 0777u);
  EXPECT_EQ("[s]\r\nk=v\r\n", ReadRaw(fresh));

  // Nothing but the two files is left in the folder.
  int entries = 0;
  DIR* d = ::opendir(dir_.c_str());
  while (dirent* e = ::readdir(d))
    entries += e->d_name[0] != '.';
  ::closedir(d);
  EXPECT_EQ(2, entries);

  ::SetLastError(0);
  // A missing folder is not created, and its error differs from that of a missing file.
  EXPECT_FALSE(WritePrivateProfileStringW(L"s", L"k", L"v", win::FromNativePath(dir_ + "/no/such.ini").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ::GetLastError());
}

TEST_F(Profile, ConcurrentWritersLoseNoKeys) {
  // Adding a key means changing a shared file, so overlapping writers could overwrite each other's
  // additions. The 8 threads add 10 distinct keys each to a file that does not exist yet, so its
  // creation is contested too.
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        WritePrivateProfileStringW(L"s", key.c_str(), L"v", path_.c_str());
      }
    });
  // The threads must be joined before the read-back, and before the vector is destroyed, which
  // would otherwise end the process.
  for (std::thread& w : writers)
    w.join();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(L"v", Get(L"s", (L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i)).c_str()));
}

}  // namespace
