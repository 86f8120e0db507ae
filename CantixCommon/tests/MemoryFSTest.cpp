/*
 * Checks the "MemoryFS" object through the IAbstractFS calls alone, so results rest on handles,
 * sizes, bytes and names. Open's last argument picks the kind of file: 2 keeps the data in memory
 * under a name, 0 tries the disk and can fall back to memory, and 1 reads a plain disk file. Data
 * is mostly written, closed and opened again by name. Handles go back through Close before the
 * Layer at the top of the test releases the object.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <CantixCommon/IAbstractFS.h>
#include <CantixCommon/SharedInstance.h>
#include <testing/TestHome.h>

#include <string>
#include <vector>

namespace {

// Owns one reference to the file system. As the first local of a test it is destroyed last, also
// when an ASSERT leaves the test early.
struct Layer {
  IAbstractFS* fs = static_cast<IAbstractFS*>(melodex::CreateInstance("MemoryFS"));
  ~Layer() { fs->Release(); }
};

TEST(MemoryFS, RefusesAppendAndTypeMismatch) {
  Layer l;
  const std::string dir = vocora::testing::MakeTempDir();
  EXPECT_EQ(nullptr, l.fs->Open((dir + "/a").c_str(), "ab", 0));
  void* f = l.fs->Open("mem\\one", "wb", 2);
  ASSERT_NE(nullptr, f);
  l.fs->Write(f, "abc", 3);
  l.fs->Close(f);
  EXPECT_EQ(nullptr, l.fs->Open("mem/one", "rb", 1));  // "\" and "/" name one entry, of type 2
  EXPECT_EQ(nullptr, l.fs->Open("mem/none", "rb", 2));
}

TEST(MemoryFS, UnwritableFolderGivesAMemoryFileFoundByName) {
  Layer l;
  const char* name = "/proc/no/such/folder/file.bin";
  void* f = l.fs->Open(name, "wb", 0);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(5, l.fs->Write(f, "hello", 5));
  l.fs->Close(f);
  void* r = l.fs->Open(name, "rb", 0);
  ASSERT_NE(nullptr, r);
  char buffer[8] = {};
  EXPECT_EQ(5, l.fs->Read(r, buffer, 8));
  EXPECT_STREQ("hello", buffer);
  l.fs->Close(r);
  char* list = l.fs->GetFileList();
  EXPECT_NE(nullptr, strstr(list, name));
  l.fs->FreeBuffer(list);
}

TEST(MemoryFS, SeekPastTheEndOfAMemoryFileFillsZeros) {
  Layer l;
  void* f = l.fs->Open("m/seek", "wb", 2);
  l.fs->Write(f, "ab", 2);
  // Origin 2 counts from the end: 2 bytes held plus 10 puts the position at 12, so the single byte
  // written next makes the size 13.
  ASSERT_EQ(0, l.fs->Seek(f, 10, 2));
  l.fs->Write(f, "z", 1);
  EXPECT_EQ(13, l.fs->GetSize(f));
  l.fs->Seek(f, 0, 0);
  char buffer[13];
  EXPECT_EQ(13, l.fs->Read(f, buffer, 13));
  EXPECT_EQ(std::string("ab") + std::string(10, '\0') + "z", std::string(buffer, 13));
  l.fs->Close(f);
}

TEST(MemoryFS, HybridFileWrittenShortIsReadBackWhole) {
  Layer l;
  const std::string path = vocora::testing::MakeTempDir() + "/short.bin";
  std::string data(20000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7);
  // By default a write past the size limit ends the process with this signal; once it is ignored,
  // the write fails with an error instead.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit drops, so it can be raised again below. The disk file can take 4096 of the
  // 20000 bytes; the other 15904 have to be kept elsewhere and joined on reading.
  small.rlim_cur = 4096;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  void* f = l.fs->Open(path.c_str(), "wb", 0);
  ASSERT_NE(nullptr, f);
  const int64_t put = l.fs->Write(f, data.data(), static_cast<int64_t>(data.size()));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(static_cast<int64_t>(data.size()), put);
  EXPECT_EQ(static_cast<int64_t>(data.size()), l.fs->GetSize(f));
  l.fs->Close(f);
  void* r = l.fs->Open(path.c_str(), "rb", 0);
  ASSERT_NE(nullptr, r);
  std::string back(data.size(), '\0');
  EXPECT_EQ(static_cast<int64_t>(data.size()), l.fs->Read(r, back.data(), static_cast<int64_t>(back.size())));
  EXPECT_EQ(data, back);
  l.fs->Close(r);
}

TEST(MemoryFS, ClosingAnUnspilledHybridFileDropsItsEntry) {
  Layer l;
  const std::string path = vocora::testing::MakeTempDir() + "/plain.bin";
  void* f = l.fs->Open(path.c_str(), "wb", 0);
  l.fs->Write(f, "abc", 3);
  l.fs->Close(f);
  char* list = l.fs->GetFileList();
  EXPECT_EQ(nullptr, strstr(list, "plain.bin"));
  l.fs->FreeBuffer(list);
  // With the entry gone, the rename has to act on the disk file itself, and type 1 then finds its
  // 3 bytes.
  EXPECT_TRUE(l.fs->Rename(path.c_str(), (path + ".2").c_str()));
  void* r = l.fs->Open((path + ".2").c_str(), "rb", 1);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(3, l.fs->GetSize(r));
  l.fs->Close(r);
}

// A rename onto a file that is still open: the open handle keeps reading what it had, the name gives the renamed
// file, and the replaced one is freed when its last handle closes (the sanitizer build sees a leak otherwise).
TEST(MemoryFS, RenamingOntoAnOpenFileKeepsItsHandleAndFreesItAtItsClose) {
  Layer l;
  void* held = l.fs->Open("mem/target", "wb", 2);
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(3, l.fs->Write(held, "old", 3));
  void* other = l.fs->Open("mem/source", "wb", 2);
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(3, l.fs->Write(other, "new", 3));
  l.fs->Close(other);
  EXPECT_TRUE(l.fs->Rename("mem/source", "mem/target"));
  char buffer[4] = {};
  EXPECT_EQ(0, l.fs->Seek(held, 0, SEEK_SET));
  EXPECT_EQ(3, l.fs->Read(held, buffer, 3));
  EXPECT_STREQ("old", buffer);
  l.fs->Close(held);
  void* again = l.fs->Open("mem/target", "rb", 2);
  ASSERT_NE(nullptr, again);
  char renamed[4] = {};
  EXPECT_EQ(3, l.fs->Read(again, renamed, 3));
  EXPECT_STREQ("new", renamed);
  l.fs->Close(again);
  EXPECT_EQ(nullptr, l.fs->Open("mem/source", "rb", 2));
}

}  // namespace
