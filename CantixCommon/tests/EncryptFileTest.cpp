/*
 * Exercises the encrypted file functions from the caller's side: text is written to a cached file,
 * flushed, and then read back through the API or deciphered from the raw bytes. Where the path
 * points decides where the text ends up. Files directly in the application data folder go to the
 * shared configuration store, while others, including those one folder deeper, go to disk. Tests
 * that look at the disk after an encrypted write must flush first, because such a write alone need
 * not have reached it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <CantixCommon/EncryptFileApi.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/Tea.h>
#include <testing/TestHome.h>
#include <win/file.h>

#include <fstream>
#include <iterator>

namespace {

// A missing file reads as an empty string, the same as an empty one, so tests that care about the
// difference use Exists.
std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(EncryptFile, NamesWithoutCaseAreOneFile) {
  const std::wstring dir = win::FromNativePath(vocora::testing::MakeTempDir());
  auto a = melodex::GetEncryptFile((dir + L"/Options.dat").c_str(), TRUE);
  auto b = melodex::GetEncryptFile((dir + L"/OPTIONS.DAT").c_str(), TRUE);
  ASSERT_TRUE(a);
  // Both spellings must yield the same object. Two objects for one file would hold separate texts,
  // and the later flush would overwrite the earlier one.
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_FALSE(melodex::GetEncryptFile(nullptr, TRUE));
}

TEST(EncryptFile, WriteFlushReadBackAndEmptyTextIsRefused) {
  const std::string dir = vocora::testing::MakeTempDir();
  const std::wstring path = win::FromNativePath(dir + "/opt.dat");
  std::wstring text;
  EXPECT_EQ(0, melodex::ReadEncryptFileToBuf(path.c_str(), text));
  EXPECT_FALSE(Exists(dir + "/opt.dat"));  // a read does not create it
  ASSERT_EQ(1, melodex::WriteEncryptBufToFile(path.c_str(), L"options \u4F60"));
  // The refusal must also leave the earlier text in place; the deciphering and the final read
  // below still expect it.
  EXPECT_EQ(0, melodex::WriteEncryptBufToFile(path.c_str(), L""));
  melodex::SynEcryptFileToDisk();
  const std::string bytes = ReadRaw(dir + "/opt.dat");
  std::string plain(bytes.size(), '\0');
  // n goes in as the room available and comes back as the length of the plain text, which is
  // shorter than the ciphertext because of the padding. The resize below depends on it.
  size_t n = plain.size();
  ASSERT_TRUE(melodex::TeaDecryptPadded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &n,
                                        reinterpret_cast<unsigned char*>(plain.data())));
  plain.resize(n);
  EXPECT_EQ(win::ToUtf16LE(L"options \u4F60"), plain);
  struct stat st;
  ASSERT_EQ(0, stat((dir + "/opt.dat").c_str(), &st));
  // The mask strips the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  ASSERT_EQ(1, melodex::ReadEncryptFileToBuf(path.c_str(), text));
  EXPECT_EQ(L"options \u4F60", text);
}

TEST(EncryptFile, ZeroByteFileLoadsEmpty) {
  const std::string dir = vocora::testing::MakeTempDir();
  std::ofstream(dir + "/zero.dat") << "";
  // The text starts out non-empty so that a read which reports success without clearing it would
  // fail. An existing empty file returns 1, unlike a missing one, which returns 0.
  std::wstring text = L"x";
  ASSERT_EQ(1, melodex::ReadEncryptFileToBuf(win::FromNativePath(dir + "/zero.dat").c_str(), text));
  EXPECT_EQ(L"", text);
}

TEST(EncryptFile, FilesInTheAppDataFolderLiveInTheStoreOnly) {
  const std::wstring appData = melodex::GetAppDataFolder().GetString();
  melodex::CreateDirectoryW(appData.c_str());
  // The name is appended without a separator, so the folder string has to end in one.
  const std::wstring routed = appData + L"routed.dat";
  ASSERT_EQ(1, melodex::WriteEncryptBufToFile(routed.c_str(), L"in the store"));
  ASSERT_EQ(1, melodex::WriteUnicodeBufToFile((appData + L"plain.txt").c_str(), L"also"));
  // Flushing first gives the absence checks their meaning: otherwise the files might be missing
  // just because nothing had been written out yet.
  melodex::SynEcryptFileToDisk();
  EXPECT_FALSE(Exists(win::ToNativePath(routed)));
  EXPECT_FALSE(Exists(win::ToNativePath(appData + L"plain.txt")));
  std::wstring text;
  ASSERT_EQ(1, melodex::ReadEncryptFileToBuf(routed.c_str(), text));
  EXPECT_EQ(L"in the store", text);
  IConfigInfo* store = melodex::GetSharedInstance_ConfigInfo();
  // For a routed file the domain is fixed and the key is the bare file name.
  EXPECT_TRUE(store->GetString(L"DOMAIN_GLOBAL", L"routed.dat", nullptr));
  // One folder deeper is not routed.
  const std::wstring deeper = appData + L"sub\\routed.dat";
  melodex::CreateDirectoryW(deeper.c_str());
  ASSERT_EQ(1, melodex::WriteBufToFile(deeper.c_str(), L"on disk"));
  EXPECT_TRUE(Exists(win::ToNativePath(deeper)));
  // Streams: domain = file name, key = stream path.
  ASSERT_EQ(1, melodex::WriteBufToStream((appData + L"doc.stg").c_str(), L"a\\s", L"streamed"));
  EXPECT_FALSE(Exists(win::ToNativePath(appData + L"doc.stg")));
  EXPECT_TRUE(store->GetString(L"doc.stg", L"a\\s", nullptr));
}

TEST(EncryptFile, StreamsOnDiskRoundTrip) {
  // The folder "s" does not exist yet, so the write has to create it.
  const std::wstring file = win::FromNativePath(vocora::testing::MakeTempDir() + "/s/doc.stg");
  ASSERT_EQ(1, melodex::WriteBufToStream(file.c_str(), L"st\\one", L"\u4F60 text"));
  std::wstring text;
  ASSERT_EQ(1, melodex::ReadStreamToBuf(file.c_str(), L"st\\one", text));
  EXPECT_EQ(L"\u4F60 text", text);
  // The file exists but has no stream of this name, which must be reported as 0 and not as an
  // empty text.
  EXPECT_EQ(0, melodex::ReadStreamToBuf(file.c_str(), L"st\\two", text));
}

}  // namespace
