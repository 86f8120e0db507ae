// The UI package: a folder packed and read back, the bounds and naming rules of the reader, package storages.
#include <gtest/gtest.h>

#include <Common/FS.h>
#include <win/text.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "FsTestSupport.h"
#include "TpcWriter.h"
#include "package/TpcPackage.h"
#include "testing/TestHome.h"

namespace {

using nvcommon::TpcPackage;
using Entries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Checks packages from both ends: a folder or a list of entries is written to a temporary package,
// which is then opened from disk or from memory and read by name. The list writer takes names as
// given, so names that break the rules reach the reader, which has to refuse them. Other tests
// load a good package as bytes and alter those to reach the size and checksum checks. Packages are
// also mounted as storages and used through the file system.
std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Slurp(const std::string& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector
  // and no error.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Pack(const Entries& entries) {
  std::string out = vocora::testing::MakeTempDir("pkg") + "/p.tpc";
  std::string error;
  EXPECT_TRUE(nvcommon::WriteTpcEntries(entries, out, &error)) << error;
  return out;
}

TEST(CommonPackage, AFolderRoundTripsThroughThePackerAndTheReader) {
  std::string folder = vocora::testing::MakeTempDir("src");
  // The image content has zero bytes, so its length of 10 is given; built from the literal alone,
  // the string would end after 8. The other entries cover names outside ASCII, a large file and an
  // empty one.
  std::map<std::string, std::string> files = {
      {"xtml/MessageBox.xml", "<xtml/>"},
      {"res/Score/0.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"res/中文/图.png", "cjk"},
      {"strings/platform.xml", "<strings/>"},
      {"big.bin", std::string(300000, 'q')},
      {"empty.txt", ""},
  };
  for (auto& [name, content] : files) {
    // The folders have to exist first, because opening an output stream does not create them.
    std::filesystem::create_directories(std::filesystem::path(folder + "/" + name).parent_path());
    std::ofstream(folder + "/" + name, std::ios::binary) << content;
  }
  std::ofstream(folder + "/.hidden") << "skipped";
  std::string out = vocora::testing::MakeTempDir("pkg") + "/r.tpc";
  std::string error;
  ASSERT_TRUE(nvcommon::WriteTpcFolder(folder, out, &error)) << error;

  // The same folder gives the same bytes.
  std::string again = out + "2";
  ASSERT_TRUE(nvcommon::WriteTpcFolder(folder, again, &error));
  // Byte equality means that neither the moment of packing nor the output name may find its way
  // into the package.
  EXPECT_EQ(Slurp(out), Slurp(again));

  std::wstring why;
  bool notFound = false;
  auto p = TpcPackage::OpenFile(out, &why, &notFound);
  ASSERT_TRUE(p) << win::WideToUtf8(why);
  // Six files give six names, so folders are not listed as names and .hidden was left out.
  EXPECT_EQ(files.size(), p->Names().size());
  for (auto& [name, content] : files) {
    std::vector<uint8_t> got;
    ASSERT_TRUE(p->Read(win::Utf8ToWide(name), &got, &why)) << name;
    EXPECT_EQ(Bytes(content), got) << name;
  }
  EXPECT_TRUE(p->HasFile(L"RES/score/0.PNG"));
  EXPECT_TRUE(p->HasFolder(L"res/Score"));
  EXPECT_FALSE(p->HasFile(L".hidden"));

  // Mounted whole, and through the storages the boot makes of its folders.
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_PACKAGE, win::Utf8ToWide(out).c_str(), L"tpkg:"));
  // The storage accepts backslashes although the entries were packed with forward slashes.
  EXPECT_EQ("<xtml/>", fstest::ReadAll(L"tpkg:xtml\\MessageBox.xml"));
  EXPECT_EQ("cjk", fstest::ReadAll(L"tpkg:res\\中文\\图.png"));
  EXPECT_EQ(std::string(300000, 'q'), fstest::ReadAll(L"tpkg:big.bin"));
  EXPECT_TRUE(FS::IsDirectoryExist(L"tpkg:res\\score"));
  INVFile* f = nullptr;
  // A package storage is read-only. Both an existing and a new name are refused with access
  // denied, while a read of a missing entry reports that the file was not found.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), FS::CreateFileW(L"tpkg:big.bin", 0x1001, &f));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), FS::CreateFileW(L"tpkg:new.bin", 0x9001, &f));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), FS::CreateFileW(L"tpkg:res\\nope.png", 0, &f));
  EXPECT_FALSE(FS::DeleteFileW(L"tpkg:big.bin"));

  // A disk copy in the extraction cache, made once.
  std::string temp = vocora::testing::MakeTempDir("ust");
  // Mounted before the conversion, because the disk copy is placed in this storage.
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, win::Utf8ToWide(temp).c_str(), L"UserSysWinTemp:"));
  std::wstring pure = FS::ConvertToPureFile(L"tpkg:res\\Score\\0.png").GetString();
  // The copy's path is the cache folder, the mount prefix without its colon, and then the entry's
  // own path, so packages under different prefixes do not share copies.
  EXPECT_EQ(win::Utf8ToWide(temp + "/RDOCache/tpkg/res/Score/0.png"), pure);
  EXPECT_EQ(Bytes(files["res/Score/0.png"]), Slurp(win::WideToUtf8(pure)));
  EXPECT_TRUE(FS::ConvertToPureFile(L"tpkg:res\\none.png").IsEmpty());
  EXPECT_TRUE(FS::RemoveFileSystem(L"UserSysWinTemp:"));
  EXPECT_TRUE(FS::RemoveFileSystem(L"tpkg:"));
}

TEST(CommonPackage, BrokenPackagesAreRefused) {
  struct Case {
    const char* what;
    Entries entries;
  };
  // Some of these names are refused alone, others only as a pair: two names that differ in case
  // would be one file to the lookup, and res cannot be both a file and a folder.
  const Case cases[] = {
      {"parent folder", {{"../evil.txt", Bytes("x")}}},
      {"parent folder inside", {{"res/../../evil.txt", Bytes("x")}}},
      {"absolute name", {{"/etc/passwd", Bytes("x")}}},
      {"backslash absolute name", {{"\\etc\\passwd", Bytes("x")}}},
      {"drive in the name", {{"C:/evil.txt", Bytes("x")}}},
      {"control character", {{"res/a\x01.png", Bytes("x")}}},
      {"names that differ in case", {{"res/A.png", Bytes("x")}, {"res/a.png", Bytes("y")}}},
      {"a file and a folder of one name", {{"res", Bytes("x")}, {"res/a.png", Bytes("y")}}},
      {"not UTF-8", {{"res/\xff\xfe.png", Bytes("x")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Pack(c.entries);
    std::wstring why;
    // Starts as true so that the reader has to clear it. A damaged package must not be reported as
    // a missing one.
    bool notFound = true;
    EXPECT_FALSE(TpcPackage::OpenFile(path, &why, &notFound));
    EXPECT_FALSE(notFound);
    EXPECT_FALSE(why.empty());
    // A refused package mounts nothing, which is why each row can use the same prefix.
    EXPECT_FALSE(FS::AddFileSystem(NVFS_TYPE_PACKAGE, win::Utf8ToWide(path).c_str(), L"tbad:"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_CORRUPT), GetLastError());
  }
  std::wstring why;
  EXPECT_FALSE(TpcPackage::OpenBytes(Bytes("not a zip at all"), &why));
  EXPECT_FALSE(TpcPackage::OpenBytes({}, &why));
  // Starts as false here, the opposite of the loop above, so that the true below must come from
  // the reader.
  bool notFound = false;
  EXPECT_FALSE(TpcPackage::OpenFile("/nonexistent/dir/p.tpc", &why, &notFound));
  EXPECT_TRUE(notFound);
}

// Rewrites a field of every directory record of a zip held in memory.
void PatchCentralDirectory(std::vector<uint8_t>* zip, size_t fieldOffset, uint32_t value) {
  // 46 is the length of the fixed part of a zip directory record, so the bound keeps the signature
  // and the patched field inside the data. Adding to i instead of subtracting from the size also
  // avoids wrapping on short input.
  for (size_t i = 0; i + 46 <= zip->size(); ++i) {
    if ((*zip)[i] == 'P' && (*zip)[i + 1] == 'K' && (*zip)[i + 2] == 1 && (*zip)[i + 3] == 2) {
      // Zip fields are little-endian, so the lowest byte goes first: 10 is written as 0A 00 00 00.
      for (int b = 0; b < 4; ++b)
        (*zip)[i + fieldOffset + b] = static_cast<uint8_t>(value >> (8 * b));
    }
  }
}

TEST(CommonPackage, SizesAreBoundedAndChecked) {
  std::vector<uint8_t> good = Slurp(Pack({{"a.bin", std::vector<uint8_t>(1000, 7)}}));
  std::wstring why;
  ASSERT_TRUE(TpcPackage::OpenBytes(good, &why));

  // A directory that claims more than the bound is refused when opened.
  std::vector<uint8_t> huge = good;
  // The claim is 2147483647 bytes while the data holds 1000. The directory alone is enough to
  // refuse it, before anything is unpacked.
  PatchCentralDirectory(&huge, 24, 0x7FFFFFFF);  // uncompressed size
  EXPECT_FALSE(TpcPackage::OpenBytes(huge, &why));
  EXPECT_NE(std::wstring::npos, why.find(L"too large"));

  // A directory whose size does not match the data fails the entry's read, not the process.
  std::vector<uint8_t> lying = good;
  // The directory now says 10 bytes where the data unpacks to 1000. That shows only when the entry
  // is unpacked, so opening succeeds and Read fails.
  PatchCentralDirectory(&lying, 24, 10);
  auto p = TpcPackage::OpenBytes(lying, &why);
  ASSERT_TRUE(p);
  std::vector<uint8_t> got;
  EXPECT_FALSE(p->Read(L"a.bin", &got, &why));

  // A flipped data byte fails the checksum.
  std::vector<uint8_t> flipped = good;
  // The local header takes 30 bytes and the name a.bin 5, so offset 40 lies past both. XOR with a
  // non-zero value is sure to change the byte.
  flipped[40] ^= 0x55;
  p = TpcPackage::OpenBytes(flipped, &why);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->Read(L"a.bin", &got, &why));
  // The message names the entry, so a caller can tell which file in the package is damaged.
  EXPECT_NE(std::wstring::npos, why.find(L"a.bin"));
}

}  // namespace
