/*
 * Tests the folder walker, the file helpers built around extensions and patterns, and the
 * shell-style copy, move, rename and delete operations, all on real files. The fixture builds a
 * fresh tree for each test. The walker calls a step object for each entry it reports, and the
 * step's return value and folder flag steer the rest of the walk. Several tests add symbolic
 * links, because a walk must not enter them and a delete must not reach through them.
 */
#include <gtest/gtest.h>

#include <CantixCommon/CZLFileFind.h>
#include <CantixCommon/CZLSHFileOperation.h>
#include <win/file.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LogCapture.h"
#include "testing/TestHome.h"

namespace {

namespace fs = std::filesystem;

CStringW W(const fs::path& p) {
  return CStringW(win::FromNativePath(p.string()).c_str());
}

// Creates missing parent folders first, as a stream can't. The temporary stream closes the file
// when its statement ends, so the content is on hand for the next call.
void WriteText(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Records every step (path relative to the walk's root, folder flag); stops or prunes where told.
class Recorder : public CZLFildFindStep {
 public:
  // The root must include its trailing separator: Step cuts off exactly this many characters, and
  // without it each relative path would begin with a slash.
  explicit Recorder(CStringW root) : root_(root) {}
  // Returning 1 ends the whole walk. Clearing the folder flag only keeps the walk out of this
  // folder, and its siblings still follow.
  int Step(const CStringW& path, const CStringW& types, BOOL* isFolder) override {
    CStringW rel = path.Mid(root_.GetLength());
    // The entry is recorded before the flag can be cleared, so a pruned folder still appears with
    // its slash.
    seen.push_back(rel.str() + (*isFolder ? L"/" : L""));
    lastTypes = types;
    // The comparison uses the path without the added slash, so folders are named "sub" here, not
    // "sub/". Left unset, stopAt and prune are empty and match no entry below the root.
    if (rel == stopAt)
      return 1;
    if (rel == prune)
      *isFolder = FALSE;
    return 0;
  }
  // Sorts a copy, so that tests can compare content without depending on the walk's order while
  // seen keeps that order.
  std::vector<std::wstring> Sorted() const {
    auto s = seen;
    std::sort(s.begin(), s.end());
    return s;
  }
  CStringW root_, stopAt, prune, lastTypes;
  std::vector<std::wstring> seen;
};

class FileFind : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vocora::testing::MakeTempDir("find");
    WriteText(dir / "a.mp3");
    WriteText(dir / ".dot.mp3");  // a file with a leading dot is an entry like any other
    WriteText(dir / "sub" / "b.wma");
    WriteText(dir / "sub" / "deeper" / "c.txt");
    WriteText(dir / ".tool" / "hidden.mp3");
    WriteText(dir / "Skip" / "d.mp3");
    // The slash is added here because the path from MakeTempDir is used without one, and Recorder
    // needs it.
    root = W(dir) + L"/";
  }
  fs::path dir;
  CStringW root;
};

TEST_F(FileFind, SupportedTypesComeFromTheResourceModule) {
  CZLFileFind finder;
  CStringW types = finder.GetSupportType();
  // Entries are upper case, start with a dot and end with a blank. Searching with the blank
  // included keeps a longer extension with the same beginning from matching.
  EXPECT_GE(types.Find(L".MP3 "), 0);
  EXPECT_GE(types.Find(L".FLAC "), 0);
  EXPECT_EQ(types.Right(1), L" ");
  EXPECT_EQ(types.Find(L". "), -1);
  LogCapture log;
  finder.ExludeType(L".mp3");  // lower case removes the upper-case entry
  EXPECT_EQ(finder.GetSupportType().Find(L".MP3 "), -1);
  // The entry is already gone, so this second call has nothing to remove and must log that instead
  // of failing.
  finder.ExludeType(L".mp3");
  auto texts = log.Texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::wstring& t) { return t.find(L"operation:it != m_wildcard.end()") != t.npos; }));
  // Copies are independent.
  CZLFileFind copy = finder;
  copy.ExludeType(L".wma");
  EXPECT_GE(finder.GetSupportType().Find(L".WMA "), 0);
}

TEST_F(FileFind, WalksTheTreeSkippingDotFoldersAndExcludedOnes) {
  // The empty entry in the list must exclude nothing; treated as a prefix it would match every
  // path. The upper-cased path must not exclude "sub", since folder names are compared with case.
  CZLFileFind finder;
  // Without the trailing separator it still matches; another letter case does not.
  finder.ExludeFolder({W(dir / "Skip"), W(dir / "sub").MakeUpper(), CStringW()});
  Recorder rec(root);
  // FALSE means the walk was not stopped by a step. The folder is passed without its separator
  // while the recorder's root has one, so the relative paths only line up if the finder adds it.
  EXPECT_FALSE(finder.FindFilesStepByStep(W(dir), TRUE, &rec));
  // An excluded folder is still reported, but nothing inside it is. A dot folder such as ".tool"
  // is not reported at all.
  std::vector<std::wstring> want = {L".dot.mp3", L"Skip/", L"a.mp3", L"sub/", L"sub/b.wma", L"sub/deeper/",
                                    L"sub/deeper/c.txt"};
  EXPECT_EQ(rec.Sorted(), want);
  EXPECT_EQ(rec.lastTypes, finder.GetSupportType());
  Recorder flat(root);
  // With FALSE for the second argument the subfolders are reported but not entered.
  EXPECT_FALSE(finder.FindFilesStepByStep(root, FALSE, &flat));
  EXPECT_EQ(flat.Sorted(), (std::vector<std::wstring>{L".dot.mp3", L"Skip/", L"a.mp3", L"sub/"}));
}

TEST_F(FileFind, AStepStopsTheWalkOrKeepsItOutOfAFolder) {
  CZLFileFind finder;
  Recorder first(root);
  first.stopAt = L".dot.mp3";  // the first entry in the platform's order
  EXPECT_TRUE(finder.FindFilesStepByStep(root, TRUE, &first));
  EXPECT_EQ(first.seen, (std::vector<std::wstring>{L".dot.mp3"}));

  Recorder deep(root);
  deep.stopAt = L"sub/deeper/c.txt";
  // The stop comes two folders down and must pass up through both levels, so this entry has to be
  // the last one seen.
  EXPECT_TRUE(finder.FindFilesStepByStep(root, TRUE, &deep));
  EXPECT_EQ(deep.seen.back(), L"sub/deeper/c.txt");

  Recorder pruned(root);
  pruned.prune = L"sub";
  EXPECT_FALSE(finder.FindFilesStepByStep(root, TRUE, &pruned));
  // "Skip/d.mp3" is present because this finder has no excluded folders; only the content of "sub"
  // is missing.
  EXPECT_EQ(pruned.Sorted(), (std::vector<std::wstring>{L".dot.mp3", L"Skip/", L"Skip/d.mp3", L"a.mp3", L"sub/"}));
}

TEST_F(FileFind, MissingFolderAndLinksAreNotWalked) {
  CZLFileFind finder;
  Recorder none(root);
  EXPECT_FALSE(finder.FindFilesStepByStep(W(dir / "missing"), TRUE, &none));
  EXPECT_TRUE(none.seen.empty());
  EXPECT_FALSE(finder.FindFilesStepByStep(CStringW(), TRUE, &none));
  // A link back to the root is reported but not entered (it would never end).
  fs::create_directory_symlink(dir, dir / "sub" / "loop");
  Recorder rec(root);
  EXPECT_FALSE(finder.FindFilesStepByStep(root, TRUE, &rec));
  auto seen = rec.Sorted();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), L"sub/loop/"), 1);
  // The prefix test also counts the entry for the link itself, so a count of one means that
  // nothing below it was visited.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::wstring& s) { return s.rfind(L"sub/loop/", 0) == 0; }),
            1);
}

TEST_F(FileFind, FolderHasFile) {
  WriteText(dir / "songs" / "Loud.MP3");
  fs::create_directories(dir / "songs" / "folder.wav");
  // The file is named "Loud.MP3", so the pattern has to match regardless of case, unlike the
  // extension list of DeleteFilesWithExtName.
  EXPECT_TRUE(melodex::FolderHasFile(W(dir / "songs") + L"/", L"*.mp3"));
  EXPECT_FALSE(melodex::FolderHasFile(W(dir / "songs") + L"/", L"*.wav"));  // only a folder has that name
  EXPECT_FALSE(melodex::FolderHasFile(W(dir / "songs") + L"/", L"*.ogg"));
  EXPECT_FALSE(melodex::FolderHasFile(W(dir / "nowhere") + L"/", L"*.mp3"));
}

TEST_F(FileFind, DeleteFilesWithExtNameMatchesExactlyAndStaysInTheFolder) {
  WriteText(dir / "sub" / "e.mp3");
  fs::path outside = fs::path(vocora::testing::MakeTempDir("outside")) / "target.mp3";
  WriteText(outside, "keep");
  fs::create_symlink(outside, dir / "link.mp3");
  // The extension differs in case from "a.mp3", so this call must leave that file alone.
  melodex::DeleteFilesWithExtName(root, {L".MP3"});
  EXPECT_TRUE(fs::exists(dir / "a.mp3"));
  melodex::DeleteFilesWithExtName(root, {L".mp3", L".txt"});
  EXPECT_FALSE(fs::exists(dir / "a.mp3"));
  EXPECT_FALSE(fs::exists(dir / ".dot.mp3"));
  // symlink_status looks at the link itself. A plain exists call would follow it and report on the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.mp3")));
  EXPECT_EQ(ReadText(outside), "keep");  // the link went, not what it named
  EXPECT_TRUE(fs::exists(dir / "sub" / "e.mp3"));
  EXPECT_TRUE(fs::exists(dir / "sub" / "deeper" / "c.txt"));
}

TEST_F(FileFind, ShellOperationCopiesSourceIToTargetI) {
  WriteText(dir / "one.txt", "1");
  WriteText(dir / "two.txt", "2");
  CZLSHFileOperation op({W(dir / "one.txt"), W(dir / "two.txt")}, nullptr);
  // The vector overload pairs sources and targets by index. The targets are full file names, and
  // the folder "out" is created on the way.
  EXPECT_TRUE(op.CopyFileW(std::vector<CStringW>{W(dir / "out" / "first"), W(dir / "out" / "second")}));
  EXPECT_EQ(ReadText(dir / "out" / "first"), "1");
  EXPECT_EQ(ReadText(dir / "out" / "second"), "2");
  EXPECT_FALSE(op.AnyOperationAborted());
  // Targets exist now: without a confirmation dialog to answer, they are kept and the operation aborts.
  WriteText(dir / "one.txt", "changed");
  EXPECT_FALSE(op.CopyFileW(std::vector<CStringW>{W(dir / "out" / "first"), W(dir / "out" / "second")}));
  EXPECT_TRUE(op.AnyOperationAborted());
  EXPECT_EQ(ReadText(dir / "out" / "first"), "1");
}

TEST_F(FileFind, ShellOperationMovesRenamesAndDeletesWithoutFollowingLinks) {
  fs::path outside = fs::path(vocora::testing::MakeTempDir("outside"));
  WriteText(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, dir / "sub" / "to_outside");
  CZLSHFileOperation move({W(dir / "sub")}, nullptr);
  EXPECT_TRUE(move.MoveFileW(W(dir / "moved")));
  // Moving must carry the link over as a link, not replace it with a copy of the folder it names.
  EXPECT_TRUE(fs::is_symlink(dir / "moved" / "to_outside"));
  CZLSHFileOperation rename({W(dir / "moved")}, nullptr);
  EXPECT_TRUE(rename.RenameFile(W(dir / "renamed")));
  CZLSHFileOperation copy({W(dir / "renamed")}, nullptr);
  EXPECT_TRUE(copy.CopyFileW(W(dir / "copied")));
  // Comparing the stored target proves that the copy holds a link to the same place rather than a
  // second "keep.txt".
  EXPECT_EQ(fs::read_symlink(dir / "copied" / "to_outside"), outside);
  // Both trees contain the link, so a delete that followed it would remove the outside file
  // checked below.
  CZLSHFileOperation del({W(dir / "renamed"), W(dir / "copied")}, nullptr);
  EXPECT_TRUE(del.DeleteFileW());
  EXPECT_FALSE(fs::exists(dir / "renamed"));
  EXPECT_FALSE(fs::exists(dir / "copied"));
  EXPECT_EQ(ReadText(outside / "keep.txt"), "keep");
  // With both sources missing, a repeated delete reports failure rather than success for having
  // nothing to do.
  EXPECT_FALSE(del.DeleteFileW());  // gone already
}

}  // namespace
