// SsPackConvert as a process: what it packs is what the UI engine's package reader reads, and back.
#include <Common/FS.h>
#include <gtest/gtest.h>
#include <win/text.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ToolTestFiles.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

namespace {

using tooltest::ReadFile;
using tooltest::WriteFile;

namespace fs = std::filesystem;



// Every file below the folder, by relative path.
std::map<std::string, std::string> Tree(const std::string& folder) {
  // A sorted map makes two trees comparable whatever order the file system lists them in. Folders
  // without files leave no trace in it.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      out[fs::relative(e.path(), folder).generic_string()] = ReadFile(e.path().string());
  return out;
}

// A file of a package as the UI engine's read-only package storage gives it.
std::string ReadFromPackage(const std::string& package, const std::string& name) {
  // The three possible results stay distinct: no package, no such file, and an empty string for a
  // file that is there but empty.
  if (!FS::AddFileSystem(NVFS_TYPE_PACKAGE, win::Utf8ToWide(package).c_str(), L"check:"))
    return "<no package>";
  INVFile* f = nullptr;
  std::string out = "<missing>";
  if (SUCCEEDED(FS::CreateFileW(win::Utf8ToWide("check:" + name).c_str(), NVFILE_MODE_READ, &f))) {
    INVBuffer* b = nullptr;
    Util::Data::CreateNVBuffer(&b);
    if (SUCCEEDED(f->ReadAll(b)))
      out.assign(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
    b->Release();
    f->Release();
  }
  // The storage is unmounted at the end so that the next call can mount another package under the
  // same prefix. The file is released before that.
  FS::RemoveFileSystem(L"check:");
  return out;
}

class SsPackConvert : public ::testing::Test {
 protected:
  std::string dir_ = vocora::testing::MakeTempDir("ss");
  std::string P(const std::string& s) const { return dir_ + "/" + s; }
  int Run(const std::vector<std::string>& args, std::string* out) {
    return tooltest::RunTool(SSPACKCONVERT_PROGRAM, args, out);
  }
};

TEST_F(SsPackConvert, PackedTreeIsWhatThePackageReaderReads) {
  std::string binary(3000, '\0');
  // Because 31 is odd, any 256 bytes in a row hold every byte value once, zeros and line ends
  // included, so a text conversion on the way would show.
  for (size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>(i * 31);
  WriteFile(P("skin/xtml/Main.xml"), "<main/>");
  WriteFile(P("skin/res/图片.png"), binary);
  WriteFile(P("skin/empty.txt"), "");
  std::string out;
  // The option is trimmed and lower-cased by the tool, so " /Z " must act as "/z".
  ASSERT_EQ(Run({" /Z ", P("skin"), P("skin.tpc")}, &out), 0) << out;
  EXPECT_EQ(out, "转换成功\n");
  EXPECT_EQ(ReadFromPackage(P("skin.tpc"), "xtml/Main.xml"), "<main/>");
  EXPECT_EQ(ReadFromPackage(P("skin.tpc"), "res/图片.png"), binary);
  EXPECT_EQ(ReadFromPackage(P("skin.tpc"), "empty.txt"), "");
  std::string listing;
  // The package must also pass the integrity test of the ordinary unzip program, which has to be
  // installed for this test.
  EXPECT_EQ(vocora::testing::RunProgram({"unzip", "-t", P("skin.tpc")}, &listing), 0) << listing;

  // Back into a fresh folder: the same files and bytes.
  ASSERT_EQ(Run({"/u", P("back"), P("skin.tpc")}, &out), 0) << out;
  EXPECT_EQ(Tree(P("back")), Tree(P("skin")));
}

TEST_F(SsPackConvert, PackingReplacesAPackageAndUnpackingKeepsOtherFiles) {
  WriteFile(P("one/old.txt"), "old");
  WriteFile(P("two/new.txt"), "new");
  std::string out;
  ASSERT_EQ(Run({"/z", P("one"), P("p.tpc")}, &out), 0) << out;
  // The second pack goes to the same file. Pack clears the mounted package before copying, so
  // old.txt must be gone and not merged with the new tree.
  ASSERT_EQ(Run({"/z", P("two"), P("p.tpc")}, &out), 0) << out;
  EXPECT_EQ(ReadFromPackage(P("p.tpc"), "old.txt"), "<missing>");
  EXPECT_EQ(ReadFromPackage(P("p.tpc"), "new.txt"), "new");

  // Unpacking merges instead: a file of the same name is replaced, and one the package does not
  // know stays.
  WriteFile(P("target/new.txt"), "to be replaced");
  WriteFile(P("target/mine.txt"), "mine");
  ASSERT_EQ(Run({"/u", P("target"), P("p.tpc")}, &out), 0) << out;
  EXPECT_EQ(ReadFile(P("target/new.txt")), "new");
  EXPECT_EQ(ReadFile(P("target/mine.txt")), "mine");
}

TEST_F(SsPackConvert, ArgumentsAndFailuresWithTheirMessages) {
  WriteFile(P("broken.tpc"), "not a package");
  WriteFile(P("tree/a.txt"), "a");
  const std::string countError = "args error:参数数量错误\u3000,arg1:/z表示压缩,/u表示解压缩 arg2:Win文件名,arg3:SS文件名";
  // broken.tpc serves as source and as target: packing onto a file that is no package is refused
  // at mounting. With a missing parent folder the mount passes, and the failure is reported by
  // Finish, hence the other message.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{}, 1, countError},
      {{"/z", P("tree")}, 1, countError},
      {{"/x", P("tree"), P("p.tpc")}, 1, "args error:第一个参数错误\u3000,arg1:/z表示压缩,/u表示解压缩"},
      {{"/u", P("out"), P("missing.tpc")}, 1, "读取复合文件失败;\n"},
      {{"/u", P("out"), P("broken.tpc")}, 1, "读取复合文件失败;\n"},
      {{"/z", P("tree"), P("broken.tpc")}, 1, "创建复合文件失败;\n"},
      {{"/z", P("tree"), P("no-folder/p.tpc")}, 1, "文件转换失败;\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The label checks for an empty list first, because the row without arguments has no first or
    // last element to print.
    EXPECT_EQ(Run(c.args, &out), c.code) << (c.args.empty() ? "" : c.args[0] + " " + c.args.back());
    EXPECT_EQ(out, c.out) << (c.args.empty() ? "" : c.args[0] + " " + c.args.back());
  }
  // The refused pack must leave the existing file as it was.
  EXPECT_EQ(ReadFile(P("broken.tpc")), "not a package");
  EXPECT_FALSE(fs::exists(P("out/a.txt")));
}

}  // namespace
