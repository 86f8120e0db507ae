/*
 * Runs delete, copy, move and rename through SHFileOperationW on real files in a temporary folder
 * and then looks at what is left on disk. ShellOp turns path lists into the double-zero-terminated
 * form, makes the call and returns its code together with the aborted flag. The fixture gives each
 * test a fresh root with an "outside" folder that symbolic links point to, which shows whether an
 * operation went through a link. Requests that need a confirmation count as declined unless the
 * flags waive it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <win/file.h>
#include <win/shell.h>
#include "testing/TestHome.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes the parent folders first, so tests can name nested files directly. An existing file is
// overwritten.
void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A double-zero-terminated list of wide paths.
std::wstring List(const std::vector<fs::path>& paths) {
  // Paths A and B become A, zero, B, zero, zero. An empty list becomes a single zero, which is how
  // the "empty list" case reaches the call.
  std::wstring out;
  for (const fs::path& p : paths) {
    out += win::FromNativePath(p.string());
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// Holds the code returned by the call itself, which is 0 on success, and the flag that tells
// whether something was skipped or declined.
struct Result {
  int rc;
  BOOL aborted;
};

Result ShellOp(UINT func, const std::vector<fs::path>& from, const std::vector<fs::path>& to, FILEOP_FLAGS flags) {
  // Both lists must stay alive during the call, since the structure only points into them.
  std::wstring f = List(from), t = List(to);
  SHFILEOPSTRUCTW op{};
  op.wFunc = func;
  op.pFrom = f.c_str();
  // No targets means a null pointer, not an empty list. Deletes use this, and so does the "no
  // destination" case.
  op.pTo = to.empty() ? nullptr : t.c_str();
  op.fFlags = flags;
  op.fAnyOperationsAborted = TRUE;  // must come back cleared on a plain run
  int rc = SHFileOperationW(&op);
  return {rc, op.fAnyOperationsAborted};
}

class ShellFileOperation : public ::testing::Test {
 protected:
  void SetUp() override {
    root = vocora::testing::MakeTempDir("shfo");
    outside = root / "outside";
    WriteText(outside / "keep.txt", "keep");
    WriteText(outside / "deep" / "keep2.txt", "keep2");
  }
  fs::path root, outside;
};

TEST_F(ShellFileOperation, DeleteRemovesLinksNotWhatTheyPointAt) {
  fs::path tree = root / "tree";
  WriteText(tree / "a.txt", "a");
  WriteText(tree / "sub" / "b.txt", "b");
  // Links are tried in three places: to a folder deep in the tree, to a file, and, with top_link,
  // as a source of the delete itself.
  fs::create_directory_symlink(outside, tree / "sub" / "to_outside");
  fs::create_symlink(outside / "keep.txt", tree / "file_link");
  fs::path topLink = root / "top_link";
  fs::create_directory_symlink(outside, topLink);

  Result r = ShellOp(FO_DELETE, {tree, topLink}, {}, FOF_ALLOWUNDO);
  EXPECT_EQ(0, r.rc);
  EXPECT_FALSE(r.aborted);
  // symlink_status looks at the link itself. A plain exists would follow it and report a link left
  // behind as gone if its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(topLink)));
  EXPECT_EQ("keep", ReadText(outside / "keep.txt"));
  EXPECT_EQ("keep2", ReadText(outside / "deep" / "keep2.txt"));
}

TEST_F(ShellFileOperation, CopyRecreatesLinksAsLinks) {
  fs::path tree = root / "tree";
  WriteText(tree / "a.txt", "a");
  fs::create_directory_symlink(outside, tree / "to_outside");
  // The relative target has to be copied as the text "a.txt", so that the new link points to the
  // copied file beside it.
  fs::create_symlink("a.txt", tree / "rel_link");

  // "copy" does not exist yet, so it becomes the copy of tree itself and a.txt lands directly in
  // it, not in copy/tree.
  ASSERT_EQ(0, ShellOp(FO_COPY, {tree}, {root / "copy"}, FOF_ALLOWUNDO).rc);
  EXPECT_EQ("a", ReadText(root / "copy" / "a.txt"));
  ASSERT_TRUE(fs::is_symlink(root / "copy" / "to_outside"));
  EXPECT_EQ(outside, fs::read_symlink(root / "copy" / "to_outside"));
  EXPECT_EQ(fs::path("a.txt"), fs::read_symlink(root / "copy" / "rel_link"));
  // Nothing was read through the link: the outside folder's files exist once.
  EXPECT_FALSE(fs::exists(root / "copy" / "keep.txt"));
}

TEST_F(ShellFileOperation, CopyDestinations) {
  WriteText(root / "s1.txt", "one");
  WriteText(root / "s2.txt", "two");
  // One source to a new name.
  ASSERT_EQ(0, ShellOp(FO_COPY, {root / "s1.txt"}, {root / "new" / "renamed.txt"}, 0).rc);
  // The folder "new" did not exist before, so the copy must have made it.
  EXPECT_EQ("one", ReadText(root / "new" / "renamed.txt"));
  // Into an existing folder under the sources' names.
  ASSERT_EQ(0, ShellOp(FO_COPY, {root / "s1.txt", root / "s2.txt"}, {root / "new"}, 0).rc);
  EXPECT_EQ("two", ReadText(root / "new" / "s2.txt"));
  // Several sources to a folder that does not exist yet.
  ASSERT_EQ(0, ShellOp(FO_COPY, {root / "s1.txt", root / "s2.txt"}, {root / "made"}, 0).rc);
  EXPECT_EQ("one", ReadText(root / "made" / "s1.txt"));
  // One target per source.
  ASSERT_EQ(0, ShellOp(FO_COPY, {root / "s1.txt", root / "s2.txt"}, {root / "m" / "x", root / "y"},
                   FOF_MULTIDESTFILES)
                .rc);
  // Sources and targets are paired by position: s1 goes to m/x, with m made on the way, and s2
  // goes to y.
  EXPECT_EQ("one", ReadText(root / "m" / "x"));
  EXPECT_EQ("two", ReadText(root / "y"));
  EXPECT_EQ("one", ReadText(root / "s1.txt"));
}

TEST_F(ShellFileOperation, ExistingTargetIsReplacedOnlyWithoutConfirmation) {
  WriteText(root / "src.txt", "new");
  WriteText(root / "dst.txt", "old");
  // FOF_ALLOWUNDO does not waive the confirmation, so the copy is declined, the old text stays and
  // the operation counts as aborted.
  Result declined = ShellOp(FO_COPY, {root / "src.txt"}, {root / "dst.txt"}, FOF_ALLOWUNDO);
  EXPECT_EQ(ERROR_CANCELLED, declined.rc);
  EXPECT_TRUE(declined.aborted);
  EXPECT_EQ("old", ReadText(root / "dst.txt"));

  Result moved = ShellOp(FO_MOVE, {root / "src.txt"}, {root / "dst.txt"}, FOF_ALLOWUNDO);
  EXPECT_EQ(ERROR_CANCELLED, moved.rc);
  // A declined move must leave its source in place; the copy below needs it as well.
  EXPECT_TRUE(fs::exists(root / "src.txt"));

  Result replaced = ShellOp(FO_COPY, {root / "src.txt"}, {root / "dst.txt"}, FOF_NOCONFIRMATION);
  EXPECT_EQ(0, replaced.rc);
  EXPECT_FALSE(replaced.aborted);
  EXPECT_EQ("new", ReadText(root / "dst.txt"));
}

TEST_F(ShellFileOperation, MoveFilesFoldersAndMerge) {
  WriteText(root / "a" / "one.txt", "1");
  fs::create_directory_symlink(outside, root / "a" / "link");
  ASSERT_EQ(0, ShellOp(FO_MOVE, {root / "a"}, {root / "b"}, 0).rc);
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_EQ("1", ReadText(root / "b" / "one.txt"));
  EXPECT_TRUE(fs::is_symlink(root / "b" / "link"));

  WriteText(root / "c" / "two.txt", "2");
  WriteText(root / "c" / "one.txt", "1-new");
  // b/c does not exist yet, so c takes that name and keeps both of its files.
  ASSERT_EQ(0, ShellOp(FO_MOVE, {root / "c"}, {root / "b" / "c"}, 0).rc);  // a new name inside b
  WriteText(root / "d" / "one.txt", "1-d");
  // Replacing an existing file needs the go-ahead.
  EXPECT_EQ(ERROR_CANCELLED, ShellOp(FO_MOVE, {root / "d" / "one.txt"}, {root / "b" / "one.txt"}, 0).rc);
  // FOF_MULTIDESTFILES makes b/c the target for d itself rather than a folder to put d into, so
  // the two folders are merged. one.txt changes from "1-new" to "1-d", while two.txt, which d does
  // not have, keeps "2".
  ASSERT_EQ(0, ShellOp(FO_MOVE, {root / "d"}, {root / "b" / "c"}, FOF_NOCONFIRMATION | FOF_MULTIDESTFILES).rc);
  EXPECT_FALSE(fs::exists(root / "d"));
  EXPECT_EQ("1-d", ReadText(root / "b" / "c" / "one.txt"));
  EXPECT_EQ("2", ReadText(root / "b" / "c" / "two.txt"));
}

TEST_F(ShellFileOperation, Rename) {
  WriteText(root / "old.txt", "x");
  WriteText(root / "taken.txt", "t");
  // Unlike copy and move, a rename does not replace an existing file even with FOF_NOCONFIRMATION.
  EXPECT_EQ(ERROR_ALREADY_EXISTS, ShellOp(FO_RENAME, {root / "old.txt"}, {root / "taken.txt"}, FOF_NOCONFIRMATION).rc);
  EXPECT_EQ("t", ReadText(root / "taken.txt"));
  ASSERT_EQ(0, ShellOp(FO_RENAME, {root / "old.txt"}, {root / "new.txt"}, 0).rc);
  EXPECT_EQ("x", ReadText(root / "new.txt"));
  // A bare name stays in the source's folder.
  ASSERT_EQ(0, ShellOp(FO_RENAME, {root / "new.txt"}, {"bare.txt"}, 0).rc);
  EXPECT_EQ("x", ReadText(root / "bare.txt"));
}

TEST_F(ShellFileOperation, RefusedRequests) {
  WriteText(root / "f.txt", "f");
  WriteText(root / "dir" / "g.txt", "g");
  // Each row is a request that must be turned down with the given code, and the label names the
  // row when a check fails.
  struct Case {
    const char* what;
    UINT func;
    std::vector<fs::path> from, to;
    FILEOP_FLAGS flags;
    int rc;
  };
  // "move onto itself" needs FOF_MULTIDESTFILES so that the existing folder is taken as the exact
  // target, not as a folder to move into. "targets miscounted" gives two targets for one source,
  // which cannot be paired.
  const Case cases[] = {
      {"missing source", FO_DELETE, {root / "nope"}, {}, 0, ERROR_FILE_NOT_FOUND},
      {"missing copy source", FO_COPY, {root / "nope"}, {root / "x"}, 0, ERROR_FILE_NOT_FOUND},
      {"wildcard", FO_DELETE, {root / "*.txt"}, {}, 0, ERROR_INVALID_NAME},
      {"empty list", FO_DELETE, {}, {}, 0, ERROR_INVALID_PARAMETER},
      {"folder into itself", FO_COPY, {root / "dir"}, {root / "dir" / "inner"}, 0, ERROR_INVALID_PARAMETER},
      {"move onto itself", FO_MOVE, {root / "dir"}, {root / "dir"}, FOF_MULTIDESTFILES, ERROR_INVALID_PARAMETER},
      {"targets miscounted", FO_COPY, {root / "f.txt"}, {root / "a", root / "b"}, FOF_MULTIDESTFILES,
       ERROR_INVALID_PARAMETER},
      {"no destination", FO_COPY, {root / "f.txt"}, {}, 0, ERROR_INVALID_PARAMETER},
      {"two renames", FO_RENAME, {root / "f.txt", root / "dir"}, {root / "z"}, 0, ERROR_INVALID_PARAMETER},
      {"unknown operation", 9, {root / "f.txt"}, {}, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    Result r = ShellOp(c.func, c.from, c.to, c.flags);
    EXPECT_EQ(c.rc, r.rc) << c.what;
    // The same code must also be left as the last error, for callers that look there instead of at
    // the return value.
    EXPECT_EQ(DWORD(c.rc), GetLastError()) << c.what;
  }
  // Both files appear as sources in the rows above, so their unchanged text shows that the
  // refusals came before any damage.
  EXPECT_EQ("f", ReadText(root / "f.txt"));
  EXPECT_EQ("g", ReadText(root / "dir" / "g.txt"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SHFileOperationW(nullptr));
}

}  // namespace
