// Resource packages: the byte layout, packing order, unpacking rules and refusals (RdbFormat), and RdbConvert's
// command line as a process (RdbConvert).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/text.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RdbConvert.h"
#include "RdbFormat.h"
#include "ToolTestFiles.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

namespace {

using tooltest::ReadFile;
using tooltest::WriteFile;

namespace fs = std::filesystem;
using rdb::RdbPackage;



// Builds the value from the highest byte down, so each shift by 8 makes room for the next lower
// byte. The bytes 24 00 00 00 (hex) at the position give 36. Nothing checks the range: the caller
// must know that the string holds the bytes asked for.
uint64_t Le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  // The cast to an unsigned byte matters where char is signed. Without it a byte such as 0x80
  // would be sign-extended and set all the higher bits of the result.
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

std::wstring W(const std::string& s) {
  return win::Utf8ToWide(s);
}

// One directory record. The offset counts from the start of the data area, not from the start of
// the file, so the data area's position has to be added to find the bytes.
struct Entry {
  std::string name;
  uint64_t offset, size;
};

// The directory as written, in order.
std::vector<Entry> Directory(const std::string& package) {
  // Walks the directory by its byte length instead of the count at offset 16, so that a test can
  // compare the two. It does no bounds checks of its own and is meant for packages that are well
  // formed.
  std::vector<Entry> out;
  const uint64_t size = Le(package, 28, 8);
  for (size_t pos = 36; pos < 36 + size;) {
    size_t end = pos;
    // A name ends at a 16-bit zero unit. Both bytes are tested, in steps of two, because a plain
    // letter such as "a" already has a zero as its high byte.
    while (package[end] || package[end + 1])
      end += 2;
    out.push_back({win::WideToUtf8(win::FromUtf16LE(package.data() + pos, end - pos)), Le(package, end + 2, 8),
                   Le(package, end + 10, 8)});
    // After the name come 2 bytes of terminator, 8 of offset and 8 of size, 18 in all. A first
    // entry "a.txt" has 10 bytes of name, so the next record starts at 36 + 10 + 18 = 64.
    pos = end + 18;
  }
  return out;
}

// A package built by hand: entries (name, bytes) in order, optionally with a directory of other offsets.
std::string MakePackage(const std::vector<std::pair<std::string, std::string>>& files) {
  // The directory and the data grow side by side and are joined only at the end, since the header
  // needs the final length of the directory.
  std::string directory, data;
  for (const auto& [name, bytes] : files) {
    std::string units = win::ToUtf16LE(W(name));
    directory += units + std::string(2, '\0');
    // The offset is taken before this entry's bytes are appended, so it is the sum of the sizes
    // before it. "hello" followed by "world" gives offsets 0 and 5.
    for (uint64_t v : {uint64_t{data.size()}, uint64_t{bytes.size()}})
      for (int i = 0; i < 8; ++i)
        directory.push_back(static_cast<char>(v >> (8 * i)));
    data += bytes;
  }
  // The header is 16 bytes of magic, 4 of count, 8 of directory position and 8 of directory
  // length, together 36, which is why the directory position is the constant 36.
  std::string out(rdb::kMagic, 16);
  for (auto [v, n] : {std::pair<uint64_t, int>{files.size(), 4}, {36, 8}, {directory.size(), 8}})
    for (int i = 0; i < n; ++i)
      out.push_back(static_cast<char>(v >> (8 * i)));
  return out + directory + data;
}

// GoogleTest builds a new fixture object for every test, so each one works in a temporary folder
// of its own and can reuse plain names such as "p.rdb".
class RdbFormat : public ::testing::Test {
 protected:
  std::string dir_ = vocora::testing::MakeTempDir("rdb");
  std::string P(const std::string& s) const { return dir_ + "/" + s; }
  HRESULT Pack(const std::string& folder, const std::string& package, const std::vector<std::wstring>& listed = {}) {
    return rdb::PackRdb(W(P(folder)), W(P(package)), listed);
  }
  // The target folder is made before the package is opened, so it exists even when the package is
  // refused and a test can then check that it stayed empty. A new reader for each call keeps
  // entries of an earlier package out.
  HRESULT Unpack(const std::string& package, const std::string& out) {
    fs::create_directories(P(out));
    RdbPackage reader;
    return rdb::UnpackRdb(&reader, W(P(out)), W(P(package)));
  }
};

// The folder is not quite empty: the dot file in it shows that hidden files are left out and do
// not count as entries.
TEST_F(RdbFormat, EmptyFolderGivesTheBareHeader) {
  fs::create_directories(P("empty"));
  WriteFile(P("empty/.hidden"), "not packed");
  ASSERT_EQ(Pack("empty", "e.rdb"), S_OK);
  const std::string bytes = ReadFile(P("e.rdb"));
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes.substr(0, 16), "531E98204F8542F0");
  EXPECT_EQ(Le(bytes, 16, 4), 0u);
  // The directory position still points just behind the header although the directory has no
  // bytes.
  EXPECT_EQ(Le(bytes, 20, 8), 36u);
  EXPECT_EQ(Le(bytes, 28, 8), 0u);
  EXPECT_FALSE(fs::exists(P("e.rdb.tmp")));
}

TEST_F(RdbFormat, ListedFilesFirstThenTheRestInPathOrder) {
  WriteFile(P("in/b.txt"), "BB");
  WriteFile(P("in/A.txt"), "a");
  WriteFile(P("in/Sub/C.bin"), "ccc");
  WriteFile(P("in/.git/config"), "hidden folder");
  WriteFile(P("in/.dot"), "hidden file");
  // The list differs from the disk in case and in slash direction, names a file that does not
  // exist, and names one file twice. The missing name is passed over, and the repeated one is
  // packed again.
  const std::vector<std::wstring> listed = {L"sub/c.bin", L"missing.txt", L"b.txt", L"Sub\\C.bin"};
  ASSERT_EQ(Pack("in", "p.rdb", listed), S_OK);
  const std::string bytes = ReadFile(P("p.rdb"));
  const std::vector<Entry> dir = Directory(bytes);
  // Names carry the spelling found on disk, not that of the list. A.txt comes last because it is
  // the only visible file the list did not name; files already packed from the list are not added
  // again.
  const std::vector<std::string> names = {"Sub\\C.bin", "b.txt", "Sub\\C.bin", "A.txt"};
  ASSERT_EQ(dir.size(), names.size());
  EXPECT_EQ(Le(bytes, 16, 4), names.size());
  // With sizes 3, 2, 3 and 1 the offsets must be 0, 3, 5 and 8, and the sum ends at 9.
  uint64_t offset = 0;
  for (size_t i = 0; i < dir.size(); ++i) {
    EXPECT_EQ(dir[i].name, names[i]) << i;
    EXPECT_EQ(dir[i].offset, offset) << i;  // each entry starts where the one before ends
    offset += dir[i].size;
  }
  // The four records take 36, 28, 36 and 28 bytes, so the data starts at 36 + 128 = 164 and the
  // file is 173 bytes long.
  const uint64_t dataStart = 36 + Le(bytes, 28, 8);
  EXPECT_EQ(bytes.substr(dataStart, 3), "ccc");
  EXPECT_EQ(bytes.size(), dataStart + offset);
  EXPECT_EQ(bytes.substr(dataStart + dir[3].offset, 1), "a");

  // The reader keeps one entry per lower-cased name (the later of a twice-listed file).
  RdbPackage reader;
  // ReadRdbDirectory works on a descriptor the caller has already opened, so the test sets it by
  // hand; UnpackRdb is given a path instead.
  reader.fd = open(P("p.rdb").c_str(), O_RDONLY);
  ASSERT_EQ(rdb::ReadRdbDirectory(&reader), S_OK);
  ASSERT_EQ(reader.entries.size(), 3u);
  // The map is keyed by the lower-cased name with backslashes. Of the two copies the later one
  // stays, at offset 5 and not 0.
  const rdb::RdbEntry& c = reader.entries.at(L"sub\\c.bin");
  EXPECT_EQ(c.offset, dir[2].offset);
  char buffer[8] = {};
  uint64_t read = 0;
  // The first argument limits how much is read: 2 gives "cc" of the 3 bytes. Asking for 100 gives
  // just the 3 bytes there are, which is why the 8-byte buffer is enough for that call.
  EXPECT_EQ(rdb::ReadRdbEntryData(2, &c, &reader, reinterpret_cast<uint8_t*>(buffer), &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "cc");
  EXPECT_EQ(rdb::ReadRdbEntryData(100, &c, &reader, reinterpret_cast<uint8_t*>(buffer), &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "ccc");
  // A missing entry and a reader without an open file have different error codes. Both calls also
  // leave out the last argument, so the count of bytes read is optional.
  EXPECT_EQ(rdb::ReadRdbEntryData(1, nullptr, &reader, reinterpret_cast<uint8_t*>(buffer)), E_INVALIDARG);
  RdbPackage closed;
  EXPECT_EQ(rdb::ReadRdbEntryData(1, &c, &closed, reinterpret_cast<uint8_t*>(buffer)), E_ACCESSDENIED);
}

TEST_F(RdbFormat, UnpacksUnderLowerCaseNamesKeepingOtherFiles) {
  WriteFile(P("in/Docs/Read.ME"), "readme");
  WriteFile(P("in/x.txt"), "new x");
  ASSERT_EQ(Pack("in", "p.rdb"), S_OK);
  // The old content is longer than the new on purpose: writing over it without cutting the file
  // would leave a tail behind "new x".
  WriteFile(P("out/x.txt"), "an old, longer x");
  WriteFile(P("out/other.txt"), "kept");
  ASSERT_EQ(Unpack("p.rdb", "out"), S_OK);
  EXPECT_EQ(ReadFile(P("out/docs/read.me")), "readme");
  // This tells the two spellings apart only on a file system that distinguishes case.
  EXPECT_FALSE(fs::exists(P("out/Docs")));
  EXPECT_EQ(ReadFile(P("out/x.txt")), "new x");  // replaced by exactly the entry's bytes
  EXPECT_EQ(ReadFile(P("out/other.txt")), "kept");

  // Names that differ only in case unpack to one file: the later in lower-cased order (the reader keeps one).
  WriteFile(P("case.rdb"), MakePackage({{"Same.TXT", "first"}, {"same.txt", "second"}}));
  ASSERT_EQ(Unpack("case.rdb", "case"), S_OK);
  EXPECT_EQ(ReadFile(P("case/same.txt")), "second");
  // Counting the folder's items catches a second file written under the other spelling, which
  // reading same.txt alone would not show.
  EXPECT_EQ(std::distance(fs::directory_iterator(P("case")), fs::directory_iterator()), 1);
}

TEST_F(RdbFormat, NamesThatLeaveTheFolderAreSkippedAndLinksNotFollowed) {
  fs::create_directories(P("outside"));
  fs::create_directories(P("out"));
  // The link lies inside the target folder and points out of it, so a name can look harmless and
  // still lead elsewhere.
  fs::create_symlink(P("outside"), P("out/link"));
  // The first five names lead out by a parent step at the front, parent steps after a folder, a
  // leading separator, a drive letter and the link. The plain name comes last, so it is reached
  // only if the skipped ones do not stop the run.
  WriteFile(P("evil.rdb"), MakePackage({{"..\\escaped.txt", "1"},
                                        {"a\\..\\..\\escaped2.txt", "2"},
                                        {"\\rooted.txt", "3"},
                                        {"C:\\drive.txt", "4"},
                                        {"link\\through.txt", "5"},
                                        {"fine\\ok.txt", "6"}}));
  // Skipped names are not an error: the call still reports success.
  ASSERT_EQ(Unpack("evil.rdb", "out"), S_OK);
  EXPECT_EQ(ReadFile(P("out/fine/ok.txt")), "6");
  EXPECT_FALSE(fs::exists(P("escaped.txt")));
  EXPECT_FALSE(fs::exists(dir_ + "/../escaped2.txt"));
  EXPECT_FALSE(fs::exists("/rooted.txt"));
  EXPECT_TRUE(fs::is_empty(P("outside")));
}

TEST_F(RdbFormat, MalformedPackagesAreRefused) {
  // Two records of 28 bytes and 10 bytes of data make this package 36 + 56 + 10 = 102 bytes long.
  // Most cases below damage a copy of it in one place.
  const std::string good = MakePackage({{"a.txt", "hello"}, {"b.txt", "world"}});
  std::string wrongMagic = good;
  wrongMagic[0] = 'X';
  std::string hugeDirectory = good;
  // Byte 32 is the fifth byte of the directory length, so a 1 there adds 2^32. A reader that kept
  // only the low 32 bits would see the valid length 56.
  hugeDirectory[28 + 4] = 1;  // 4 GiB and more
  std::string pastTheFile = good;
  // The length goes from 56 to 96, so the directory would end at 132 in a file of 102 bytes.
  pastTheFile[28] = static_cast<char>(pastTheFile[28] + 40);  // the directory claims more than there is
  std::string dataPastEnd = good;
  // The last entry still claims offset 5 and size 5, but only 7 bytes of data are left.
  dataPastEnd.resize(dataPastEnd.size() - 3);  // the last entry's bytes were cut off
  std::string noTerminator = MakePackage({});
  // The explicit length 4 is needed because the text contains zero bytes. The directory length is
  // then set to the same 4, so the name "ab" fills the directory with no terminator.
  noTerminator += std::string("a\0b\0", 4);
  noTerminator[28] = 4;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"short header", good.substr(0, 35)}, {"wrong magic", wrongMagic},
               {"huge directory", hugeDirectory},    {"directory past the file", pastTheFile},
               {"data past the end", dataPastEnd},   {"name runs past the directory", noTerminator}};
  // Each case goes through both entrances: the directory reader gives E_UNEXPECTED, which
  // UnpackRdb turns into E_FAIL.
  for (const auto& c : cases) {
    WriteFile(P("bad.rdb"), c.bytes);
    RdbPackage reader;
    reader.fd = open(P("bad.rdb").c_str(), O_RDONLY);
    EXPECT_EQ(rdb::ReadRdbDirectory(&reader), static_cast<HRESULT>(E_UNEXPECTED)) << c.name;
    EXPECT_EQ(Unpack("bad.rdb", "bad"), E_FAIL) << c.name;
  }
  // One folder serves all the cases, so a file written by any of them would show up here.
  EXPECT_TRUE(fs::is_empty(P("bad")));
  RdbPackage none;
  EXPECT_EQ(rdb::UnpackRdb(&none, W(P("bad")), W(P("missing.rdb"))), E_FAIL);
}

TEST_F(RdbFormat, PackRefusesWhatTheFormatCannotHoldAndLeavesNoStagingFile) {
  // A sparse file of 4 GiB takes no room and is refused before it is read.
  WriteFile(P("big/small.txt"), "s");
  int fd = open(P("big/huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The length is set to exactly 2^32 bytes, the first size that no longer fits into 32 bits.
  ASSERT_EQ(ftruncate(fd, 0x100000000LL), 0);
  close(fd);
  // An existing package must survive a failed pack, so its content is compared afterwards and not
  // just its presence.
  WriteFile(P("old.rdb"), "an old package");
  EXPECT_EQ(Pack("big", "old.rdb"), E_FAIL);
  EXPECT_FALSE(fs::exists(P("old.rdb.tmp")));
  EXPECT_EQ(ReadFile(P("old.rdb")), "an old package");

  // A name of 250 characters is still within the 255 bytes that common Linux file systems allow,
  // so the file can be made and the refusal comes from the packer.
  const std::string longName(250, 'n');
  WriteFile(P("long/") + longName, "x");
  EXPECT_EQ(Pack("long", "long.rdb"), E_FAIL);
  EXPECT_FALSE(fs::exists(P("long.rdb")));
  EXPECT_FALSE(fs::exists(P("long.rdb.tmp")));

  // An unreadable file fails the whole pack.
  WriteFile(P("locked/x.txt"), "x");
  chmod(P("locked/x.txt").c_str(), 0);
  if (access(P("locked/x.txt").c_str(), R_OK) != 0) {  // root reads everything
    WriteFile(P("locked.rdb"), "kept");
    EXPECT_EQ(Pack("locked", "locked.rdb"), E_FAIL);
    EXPECT_EQ(ReadFile(P("locked.rdb")), "kept");
    EXPECT_FALSE(fs::exists(P("locked.rdb.tmp")));
  }
  EXPECT_EQ(rdb::PackRdb(W(P("missing")), W(P("nowhere/p.rdb")), {}), E_FAIL);
}

TEST_F(RdbFormat, EnsureFolderPathMakesMissingParents) {
  // A slash at the end is accepted, and a folder that already exists counts as success. Empty and
  // relative paths are refused.
  EXPECT_TRUE(rdb::EnsureFolderPath(W(P("a/b/c/"))));
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));
  EXPECT_TRUE(rdb::EnsureFolderPath(W(P("a/b"))));
  EXPECT_FALSE(rdb::EnsureFolderPath(L""));
  EXPECT_FALSE(rdb::EnsureFolderPath(L"relative"));
  // A plain file in the middle of the path cannot become a folder, so the call has to fail.
  WriteFile(P("file"), "x");
  EXPECT_FALSE(rdb::EnsureFolderPath(W(P("file/sub"))));
}

TEST(RdbOrderList, KeysAndLinesOfTheOrderList) {
  const std::string dir = vocora::testing::MakeTempDir("list");
  WriteFile(dir + "/order.txt",
            "<resource\\ui.rdb><xtml/main.xml>\n"
            "<RESOURCE\\UI.RDB><res\\a.png>\r\n"
            "<other.rdb><no.txt>\n"
            "junk <resource/ui.rdb> junk <b/c.txt> junk\n"
            "<>\n"
            "<resource\\ui.rdb>no second field\n");
  const std::vector<std::wstring> expect = {L"xtml\\main.xml", L"res\\a.png\r", L"b\\c.txt"};
  std::vector<std::wstring> got = rdb::ReadPackOrderList(W(dir + "/order.txt"), L"resource/ui.rdb");
  // A CR of a CR LF line stays outside the brackets.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], expect[0]);
  EXPECT_EQ(got[1], L"res\\a.png");
  EXPECT_EQ(got[2], expect[2]);
  // An empty key, an empty path and a missing list all give an empty result instead of an error,
  // and packing with an empty list is plain path order.
  EXPECT_TRUE(rdb::ReadPackOrderList(W(dir + "/order.txt"), L"").empty());
  EXPECT_TRUE(rdb::ReadPackOrderList(L"", L"resource/ui.rdb").empty());
  EXPECT_TRUE(rdb::ReadPackOrderList(W(dir + "/missing.txt"), L"resource/ui.rdb").empty());

  // The key is the package's path below the base, lower-cased. A first folder equal to the prefix
  // becomes "resource", so skin/ui.rdb turns into resource/ui.rdb; another prefix changes nothing.
  // A package outside the base, or an empty base, gives an empty key, which selects no lines.
  const struct {
    const wchar_t *package, *base, *prefix, *key;
  } keys[] = {
      {L"/B/Out/Skin/UI.rdb", L"/b/out/", L"", L"skin/ui.rdb"},
      {L"/B/Out/Skin/UI.rdb", L"/b/out/", L"skin", L"resource/ui.rdb"},
      {L"/B/Out/Skin/UI.rdb", L"/b/out/", L"other", L"skin/ui.rdb"},
      {L"/elsewhere/ui.rdb", L"/b/out/", L"skin", L""},
      {L"/B/Out/Skin/UI.rdb", L"", L"skin", L""},
  };
  for (const auto& k : keys)
    EXPECT_EQ(rdb::OrderListKey(k.package, k.base, k.prefix), k.key) << k.package << " " << k.prefix;
}

class RdbConvert : public ::testing::Test {
 protected:
  std::string dir_ = vocora::testing::MakeTempDir("rdbc");
  std::string P(const std::string& s) const { return dir_ + "/" + s; }
  int Run(const std::vector<std::string>& args, std::string* out) {
    return tooltest::RunTool(RDBCONVERT_PROGRAM, args, out);
  }
};

TEST_F(RdbConvert, CommandLineTextsAndExitCodes) {
  WriteFile(P("tree/Dir/File.txt"), "file");
  WriteFile(P("plain.txt"), "not a folder");
  WriteFile(P("upper.RDB"), "x");
  const std::string countError =
      "args error:参数数量错误\u3000,arg1:/z表示压缩,/u表示解压缩 arg2:Win文件名,arg3:RDO文件名";
  const std::string optionError = "args error:第一个参数错误\u3000,arg1:/z表示压缩,/u表示解压缩\n";
  // The rows share one folder and run in order: packing "tree" makes the tree.rdb that a later row
  // unpacks, and long.rdb is made before it is read. Wrong arguments exit with 1, which is also
  // success in the long form, so the code means little there without the text.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"/z"}, 1, countError},
      {{"/x", "a"}, 1, optionError},
      {{"z", "a", "b"}, 1, optionError},
      {{"/z", P("missing")}, 1, "打包目录" + P("missing") + "不存在\n"},
      {{"/z", P("plain.txt")}, 1, ""},
      {{" /Z ", P("tree")}, 0, ""},  // short form: 0 is success
      {{"/u", P("upper.RDB")}, 1, ""},
      {{"/u", P("tree.rdb")}, 0, ""},
      {{"/z", P("tree"), P("long.rdb")}, 1, ""},  // long form: 1 is success
      {{"/U", P("long"), P("long.rdb")}, 1, ""},
      {{"/u", P("out"), P("missing.rdb")}, 0, P("missing.rdb") + "不存在\n"},
      {{"/z", P("missing"), P("x.rdb")}, 0, "打包目录" + P("missing") + "不存在\n"},
      {{"/z", P("tree"), P("five.rdb"), "ignored", "ignored too"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Run(c.args, &out), c.code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(out, c.out) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
  // The source was Dir/File.txt, so a file under the lower-cased path can only have come from
  // unpacking where the file system distinguishes case.
  EXPECT_EQ(ReadFile(P("tree/dir/file.txt")), "file");  // "/u tree.rdb" unpacked into "tree"
  EXPECT_EQ(ReadFile(P("long/dir/file.txt")), "file");
  // Five arguments act like three: the two extra ones are ignored and the package is written.
  EXPECT_TRUE(fs::exists(P("five.rdb")));
}

TEST_F(RdbConvert, SixArgumentsPackTheOrderListsFilesFirst) {
  WriteFile(P("src/a.txt"), "a");
  WriteFile(P("src/z/last.txt"), "z");
  // The package below is out/skin/ui.rdb. With the prefix "skin" its key becomes resource/ui.rdb
  // and the first line applies; without a prefix the second line does.
  WriteFile(P("list.txt"), "<resource/ui.rdb><z\\last.txt>\n<skin/ui.rdb><never.txt>\n");
  fs::create_directories(P("out/skin"));
  std::string out;
  // The base folder is given here without a separator at its end and in the second run with a
  // backslash; both must work.
  ASSERT_EQ(Run({"/z", P("src"), P("out/skin/ui.rdb"), P("out"), P("list.txt"), "skin"}, &out), 1) << out;
  std::vector<Entry> dir = Directory(ReadFile(P("out/skin/ui.rdb")));
  ASSERT_EQ(dir.size(), 2u);
  // Path order would put a.txt first, so this order proves that the list was used.
  EXPECT_EQ(dir[0].name, "z\\last.txt");
  EXPECT_EQ(dir[1].name, "a.txt");
  // Without the prefix the key is "skin/ui.rdb", whose listed file does not exist: plain path order.
  ASSERT_EQ(Run({"/z", P("src"), P("out/skin/ui.rdb"), P("out\\"), P("list.txt"), ""}, &out), 1) << out;
  dir = Directory(ReadFile(P("out/skin/ui.rdb")));
  ASSERT_EQ(dir.size(), 2u);
  EXPECT_EQ(dir[0].name, "a.txt");
}

}  // namespace
