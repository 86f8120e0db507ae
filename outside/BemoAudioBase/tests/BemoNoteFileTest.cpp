// The note file from outside: what is kept, what is skipped, and the bounds.
#include <gtest/gtest.h>

#include <cstdio>

#include <BemoAudioBase/NoteFile.h>

#include "testing/TestHome.h"

namespace {

// The notes come back whatever the result, so a test can check both the code and what was kept.
std::vector<BemoNote> Parse(const std::string& text, int* result) {
  std::vector<BemoNote> notes;
  *result = ParseNoteFile(text, &notes);
  return notes;
}

// Compares position by position, so it also checks the order of the notes.
bool Same(const std::vector<BemoNote>& a, const std::vector<BemoNote>& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].nStart != b[i].nStart || a[i].nDuration != b[i].nDuration || a[i].nPitch != b[i].nPitch)
      return false;
  return true;
}

// Every good case holds the same single note, so one expected list serves them all. The NUL case
// passes its length, 14 + 11 + 1 = 26, because a string built from the bare literal would stop at
// the NUL and equal the plain case.
TEST(BemoNoteFileTest, HeadersAndLineEnds) {
  struct Case {
    const char* name;
    std::string text;
    int result;
  } cases[] = {
      {"plain", "VOCORA-NOTE 1\n100 200 60\n", kNoteFileOk},
      {"byte-order mark and CRLF", "\xEF\xBB\xBFVOCORA-NOTE 1\r\n100 200 60\r\n", kNoteFileOk},
      {"no final line end", "VOCORA-NOTE 1\n100 200 60", kNoteFileOk},
      {"another version", "VOCORA-NOTE 2\n100 200 60\n", kNoteFileParseError},
      {"no header", "100 200 60\n", kNoteFileParseError},
      {"empty", "", kNoteFileParseError},
      {"a NUL byte", std::string("VOCORA-NOTE 1\n100 200 60\n\0", 26), kNoteFileParseError},
      {"header only", "VOCORA-NOTE 1\n", kNoteFileNoNotes},
  };
  for (const Case& c : cases) {
    int result = 99;
    std::vector<BemoNote> notes = Parse(c.text, &result);
    EXPECT_EQ(result, c.result) << c.name;
    if (c.result == kNoteFileOk) {
      EXPECT_TRUE(Same(notes, {{100, 200, 60}})) << c.name;
    }
  }
}

TEST(BemoNoteFileTest, BadLinesAreSkippedAndNotesSorted) {
  // A bad line costs only itself: four notes survive and the result is still OK. The last line is
  // 300 spaces plus a valid note, which would sort to the front if its length were not checked.
  std::string text =
      "VOCORA-NOTE 1\n"
      "# a comment\n"
      "3000 100 72   # after a note\n"
      "1000 0 60\n"          // no length
      "1000 -5 60\n"         // negative length
      "-1 100 60\n"          // before the start
      "1000 60001 60\n"      // too long
      "1000 100 128\n"       // not a MIDI note
      "1000 100\n"           // too few
      "1000 100 60 1\n"      // too many
      "1000 100 6x\n"        // not a number
      "99999999999 100 60\n" // out of range for an int
      "2000\t100\t64\n"
      "2000 50 65\n"         // the same start: file order is kept
      "\n"
      "500 10 0\n" +
      std::string(300, ' ') + "1 1 1\n";  // too long a line
  int result = 99;
  std::vector<BemoNote> notes = Parse(text, &result);
  EXPECT_EQ(result, kNoteFileOk);
  // The two notes at 2000 stay with length 100 before 50, so ties are not ordered by length. Pitch
  // 0 is a valid note.
  EXPECT_TRUE(Same(notes, {{500, 10, 0}, {2000, 100, 64}, {2000, 50, 65}, {3000, 100, 72}}));
}

TEST(BemoNoteFileTest, CountAndSizeAreBounded) {
  std::string text = "VOCORA-NOTE 1\n";
  // The starts count down from kMaxNotes + 10 to 1, so the lines past the limit hold the earliest
  // notes. Line number kMaxNotes starts at 11; a parser that sorted before cutting would give 1 at
  // the front.
  for (int i = 0; i < kMaxNotes + 10; ++i)
    text += std::to_string(kMaxNotes + 10 - i) + " 10 60\n";
  int result = 99;
  std::vector<BemoNote> notes = Parse(text, &result);
  EXPECT_EQ(result, kNoteFileOk);
  // An assertion that stops the test, since front() on an empty list is undefined.
  ASSERT_EQ(int(notes.size()), kMaxNotes);
  EXPECT_EQ(notes.front().nStart, 11);  // the first kMaxNotes lines, sorted

  // The header alone takes the text 14 bytes over the limit. It is valid and the rest is one
  // comment line, so the size is what must fail, both from memory and from disk.
  std::string big = "VOCORA-NOTE 1\n" + std::string(size_t(kMaxNoteFileBytes), '#');
  EXPECT_EQ(ParseNoteFile(big, &notes), kNoteFileParseError);
  std::string path = vocora::testing::MakeTempDir("big") + "/big.note";
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(big.data(), 1, big.size(), f);
  fclose(f);
  EXPECT_EQ(ReadNoteFile(path, &notes), kNoteFileParseError);
  // The list was full before the two failing calls, so this shows that a failure leaves no old
  // notes behind.
  EXPECT_TRUE(notes.empty());
}

TEST(BemoNoteFileTest, WrittenFilesReadBack) {
  std::string dir = vocora::testing::MakeTempDir("write");
  // Out of order on purpose: the round trip must give them back sorted by start.
  std::vector<BemoNote> notes = {{2000, 300, 67}, {1000, 250, 60}};
  ASSERT_TRUE(WriteNoteFile(dir + "/a.note", notes));
  std::vector<BemoNote> back;
  EXPECT_EQ(ReadNoteFile(dir + "/a.note", &back), kNoteFileOk);
  EXPECT_TRUE(Same(back, {{1000, 250, 60}, {2000, 300, 67}}));
  // A note out of bounds writes nothing and keeps the old file.
  EXPECT_FALSE(WriteNoteFile(dir + "/a.note", {{0, 0, 60}}));
  EXPECT_FALSE(WriteNoteFile(dir + "/a.note", {{0, 10, 200}}));
  EXPECT_EQ(ReadNoteFile(dir + "/a.note", &back), kNoteFileOk);
  EXPECT_EQ(back.size(), 2u);
  // Missing folders are not created by the writer, so the read after it finds no file.
  EXPECT_FALSE(WriteNoteFile(dir + "/missing/folder/a.note", notes));
  EXPECT_EQ(ReadNoteFile(dir + "/missing/folder/a.note", &back), kNoteFileMissing);
}

}  // namespace
