/*
 * Checks the result code and byte count that CDLReadFile::Read gives as the readable size, the
 * total and the ended mark change. The tests open a generated file in which byte i is i % 251, so
 * a byte read back tells its offset. The first test opens the file, sets the readable size and
 * then reads; with a total of 0 the second step is not needed.
 */
#include <ZLNetwork/CDLReadFile.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <win/text.h>

#include "testing/TestHome.h"

using namespace ZLNetwork;

namespace {

std::wstring MakeFile(size_t size) {
  std::string path = vocora::testing::MakeTempDir() + "/data.zldt";
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i % 251);
  std::ofstream(path, std::ios::binary) << bytes;
  return win::MultiByteToWide(path, CP_UTF8);
}

TEST(CDLReadFile, ReadsOnlyWhatIsReadable) {
  CDLReadFile reader;
  char buffer[200];
  int got = -1;
  EXPECT_EQ(reader.Read(0, buffer, 10, &got), 302);  // not open
  std::wstring path = MakeFile(1000);
  reader.Open(path, 1000);
  reader.SetReadable(120);
  struct Case {
    int64_t offset;
    int length;
    int result;
    int count;
  };
  const Case cases[] = {
      {50, 100, 0, 70},   // cut at the readable size
      {120, 10, 0, 0},    // exactly at the readable size
      {121, 10, 302, -1}, // beyond it
      {1000, 1, 303, -1}, // at the total
      {-1, 1, 305, -1},
      {0, 120, 0, 120},
  };
  for (const Case& c : cases) {
    // Rows that expect -1 prove that a refused read leaves the caller's count untouched.
    got = -1;
    EXPECT_EQ(reader.Read(c.offset, buffer, c.length, &got), c.result) << c.offset;
    EXPECT_EQ(got, c.count) << c.offset;
  }
  reader.Read(50, buffer, 100, &got);
  EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 50u);
  reader.Close();
  EXPECT_EQ(reader.Read(0, buffer, 10, &got), 302);
  reader.Open(path, 1000);
  reader.SetReadable(1000);
  reader.MarkEnded();
  EXPECT_EQ(reader.Read(0, buffer, 10, &got), 304);
}

TEST(CDLReadFile, TotalZeroMakesTheWholeFileReadable) {
  CDLReadFile reader;
  reader.Open(MakeFile(1000), 0);
  char buffer[10];
  int got = 0;
  // Only 1000 - 999 = 1 byte is left, so the request for 10 is cut to 1.
  EXPECT_EQ(reader.Read(999, buffer, 10, &got), 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(reader.Read(1000, buffer, 10, &got), 303);
  CDLReadFile missing;
  missing.Open(L"/no/such/file", 0);
  EXPECT_EQ(missing.Read(0, buffer, 10, &got), 302);
  reader.Close();
}

}  // namespace
