/*
 * Checks the byte scrambler, the MD5 code and the text helpers through their public calls, each
 * against fixed results, a second implementation or its own inverse. The scrambler's buffer form
 * is tested first and then serves as the reference for its file form. The file cases write real
 * files below the test home, while the digest and text cases work in memory alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <CantixCommon/Md5.h>
#include <ZLNetwork/CHelper.h>
#include <ZLNetwork/MD5.h>
#include <ZLNetwork/Scrambler.h>

#include "testing/TestHome.h"

namespace {

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low eight bits of one draw.
std::vector<unsigned char> Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

// Widens char by char without decoding, so it is right only for ASCII paths.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The tmp folder must already exist, since an ofstream creates files but no folders.
std::string Path(const std::string& name) { return vocora::testing::TestHome() + "/tmp/" + name; }

}  // namespace

TEST(Scrambler, DirectionsUndoEachOtherForEveryByte) {
  std::vector<unsigned char> all(256), once(256), back(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  for (int first : {kScrambleStore, kScrambleLoad}) {
    ScrambleBytes(once.data(), 256, all.data(), first);
    EXPECT_NE(once, all);
    std::vector<unsigned char> sorted = once;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, all);  // a permutation of the byte values
    // 1 - first picks the opposite direction, which needs the two constants to add up to 1.
    ScrambleBytes(back.data(), 256, once.data(), 1 - first);
    EXPECT_EQ(back, all);
  }
  std::vector<unsigned char> inPlace = all;
  ScrambleBytes(inPlace.data(), 256, inPlace.data(), kScrambleLoad);
  ScrambleBytes(once.data(), 256, all.data(), kScrambleLoad);
  EXPECT_EQ(inPlace, once);
  std::vector<unsigned char> untouched = all;
  ScrambleBytes(untouched.data(), 0, all.data() + 1, kScrambleLoad);
  ScrambleBytes(untouched.data(), -5, all.data() + 1, kScrambleLoad);
  EXPECT_EQ(untouched, all);
}

TEST(Scrambler, FileIsTransformedByteByByte) {
  for (size_t size : {size_t{0}, size_t{2500}}) {
    const auto data = Bytes(size, 3);
    const std::string src = Path("src.bin"), dst = Path("dst.bin");
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // ScrambleFile opens it.
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    ASSERT_EQ(ScrambleFile(Wide(dst).c_str(), Wide(src).c_str()), 0);
    std::ifstream in(dst, std::ios::binary);
    std::vector<unsigned char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> expected(size);
    // The file form has no direction argument; its result must equal the load direction.
    ScrambleBytes(expected.data(), static_cast<int>(size), data.data(), kScrambleLoad);
    EXPECT_EQ(got, expected) << size;
  }
}

TEST(Scrambler, FileErrors) {
  const std::string dst = Path("made.bin");
  // A missing source never empties (or makes) the destination.
  EXPECT_EQ(ScrambleFile(Wide(dst).c_str(), Wide(Path("missing.bin")).c_str()), ENOENT);
  // Holds only if no earlier run left made.bin behind.
  EXPECT_FALSE(std::filesystem::exists(dst));
  std::ofstream(dst) << "keep";
  EXPECT_EQ(ScrambleFile(Wide(dst).c_str(), Wide(Path("missing.bin")).c_str()), ENOENT);
  EXPECT_EQ(std::filesystem::file_size(dst), 4u);
  EXPECT_EQ(ScrambleFile(nullptr, L"x"), 1);
  std::ofstream(Path("s.bin")) << "x";
  // The source exists here, so ENOENT comes from the destination's missing folder.
  EXPECT_EQ(ScrambleFile(Wide(Path("no/such/dir/d.bin")).c_str(), Wide(Path("s.bin")).c_str()), ENOENT);
}

TEST(NetworkMd5, SameDigestAsTheCommonLibraryAtEverySplit) {
  const auto data = Bytes(333, 4);
  unsigned char expected[16];
  melodex::Md5Digest(data.data(), expected, data.size());
  // Splits run 0, 7, ... 329, so the last second part has 4 bytes. 63 and 70 fall on both sides of
  // MD5's 64-byte block, which tests the carrying over of a partial block.
  for (unsigned split = 0; split <= data.size(); split += 7) {
    MD5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data.data(), split);
    MD5Update(&ctx, data.data() + split, static_cast<unsigned>(data.size()) - split);
    unsigned char digest[16];
    MD5Final(&ctx, digest);
    ASSERT_EQ(std::memcmp(digest, expected, 16), 0) << split;
  }
}

TEST(NetworkMd5, FinalWithoutUpdateIsDigestOfNothing) {
  MD5Context ctx;
  MD5Init(&ctx);
  unsigned char digest[16];
  MD5Final(&ctx, digest);
  const unsigned char empty[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                   0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(std::memcmp(digest, empty, 16), 0);
}

TEST(CHelperText, UrlEncode) {
  EXPECT_EQ(CHelper::UrlEncode("a b&c"), "a+b%26c");
  // The byte above 0x7F must be escaped as unsigned, and even the marks that URLs may carry
  // plainly are escaped.
  EXPECT_EQ(CHelper::UrlEncode("\xE4-_.~"), "%E4%2D%5F%2E%7E");
}

TEST(CHelperText, Base64Encode) {
  char out[16] = {};
  int len = -1;
  EXPECT_EQ(CHelper::Base64Encode(2, reinterpret_cast<const unsigned char*>("ab"), out, &len), 1);
  EXPECT_EQ(len, 4);
  // 0x61 0x62 splits into the six-bit values 24, 22 and 8, giving Y, W and I, and one = pads the
  // group to four.
  EXPECT_EQ(std::string(out, 4), "YWI=");
  std::memset(out, '#', sizeof(out));
  EXPECT_EQ(CHelper::Base64Encode(0, reinterpret_cast<const unsigned char*>(""), out, &len), 1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out[0], '#');  // nothing written, not even a terminator
  EXPECT_EQ(CHelper::Base64Encode(2, nullptr, out, &len), 0);
  EXPECT_EQ(CHelper::Base64Encode(2, reinterpret_cast<const unsigned char*>("ab"), out, nullptr), 0);
}

TEST(CHelperText, TrimLeft) {
  // The second argument is a set of characters, not a prefix, and trailing ones stay.
  EXPECT_EQ(CHelper::TrimLeft(" \t abc ", " \t"), "abc ");
  EXPECT_EQ(CHelper::TrimLeft("xxx", "x"), "");
  EXPECT_EQ(CHelper::TrimLeft("abc", ""), "abc");
}

TEST(CHelperText, HttpStatusCode) {
  // Only spaces, one or more, may separate the version from the code: a tab yields 0, as does a
  // line without a slash. Later numbers such as 999 are ignored.
  const struct {
    const char* line;
    int code;
  } cases[] = {{"HTTP/1.1 200 OK", 200},          {"HTTP/1.0 404 Not Found", 404},
               {"no slash 200", 0},               {"HTTP/1.1  302  Found\r\n", 302},
               {"HTTP/1.1 500\r\n", 500},         {"HTTP/1.1 206 Partial 999", 206},
               {"", 0},                           {"HTTP/1.1\t301 Moved", 0}};
  for (const auto& c : cases) EXPECT_EQ(CHelper::GetHttpStatusCode(c.line), c.code) << c.line;
}

TEST(CHelperText, MultiByteToCString) {
  // The same character comes from two bytes in code page 936 and from three in UTF-8.
  EXPECT_EQ(MultiByteToCString("\xD6\xD0", 936), L"\u4E2D");
  EXPECT_EQ(MultiByteToCString("\xE4\xB8\xAD", CP_UTF8), L"\u4E2D");
  EXPECT_EQ(MultiByteToCString(nullptr, 936), L"");
  EXPECT_EQ(MultiByteToCString("", 936), L"");
}
