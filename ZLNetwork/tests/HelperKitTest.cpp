// The helper kit: digests against their standards' vectors, the library's own Base64, the typed value codec,
// the memory archive, named code-page conversions, the further CHelper statics and the narrow scrambler.
#include <ZLNetwork/CHelper.h>
#include <ZLNetwork/CKeyPair.h>
#include <ZLNetwork/CMbcsconv.h>
#include <ZLNetwork/CMemory.h>
#include <ZLNetwork/HelperDigests.h>
#include <ZLNetwork/Scrambler.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>


using namespace ZLNetwork;

namespace {

TEST(HelperKit, Sha1AndMd5MatchTheirStandards) {
  // The inputs are empty, short, 56 bytes long (the padding then needs a second block) and a
  // million bytes long.
  struct {
    std::string in, sha1;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (auto& c : cases)
    EXPECT_EQ(Sha1Hex(c.in.data(), c.in.size()), c.sha1) << c.in.size();
  EXPECT_EQ(Md5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  uint8_t digest[16] = {};
  // Upper-case digits are accepted. The refusals below are a text of 31 digits and one with a
  // letter outside a to f.
  ASSERT_TRUE(Md5HexToBytes("900150983CD24FB0D6963F7D28E17F72", digest));
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);
  EXPECT_FALSE(Md5HexToBytes("900150983cd24fb0d6963f7d28e17f7", digest));
  EXPECT_FALSE(Md5HexToBytes("g00150983cd24fb0d6963f7d28e17f72", digest));
}

TEST(HelperKit, OwnBase64RoundTripsAndRefusesStrangers) {
  std::string bytes;
  // 37 is odd, so the first 256 steps give every byte value once, and 300 bytes cover them all.
  for (int i = 0; i < 300; ++i)
    bytes.push_back(static_cast<char>(i * 37 + 11));
  for (size_t n = 0; n <= 10; ++n) {
    std::string text = OwnBase64Encode(bytes.data(), n);
    // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8,
    // and none give 0.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    std::string back;
    ASSERT_TRUE(OwnBase64Decode(text, &back)) << text;
    EXPECT_EQ(back, bytes.substr(0, n));
  }
  std::string back;
  ASSERT_TRUE(OwnBase64Decode(OwnBase64Encode(bytes.data(), bytes.size()), &back));
  EXPECT_EQ(back, bytes);
  // Refused are a length that is no multiple of four, a character outside this alphabet (standard
  // Base64's + and / are not both in it), and padding that is too long or not at the end.
  for (const char* bad : {"abc", "ab+/", "a===", "ab=c", "=abc"})
    EXPECT_FALSE(OwnBase64Decode(bad, &back)) << bad;
}

TEST(HelperKit, KeyPairSerialisesEachTypeAndRefusesBadBuffers) {
  struct {
    CKeyPair pair;
    // One byte for the type plus the value's own width, so an int32_t takes 1 + 4 = 5.
    size_t length;
    // What AsInt64 must give after the round trip. Unsigned values are not sign-extended (0xFE is
    // 254), and fractions are cut towards zero (-7.5 gives -7, not -8).
    int64_t number;
  } cases[] = {
      {CKeyPair(int8_t(-2)), 2, -2},          {CKeyPair(uint8_t(0xFE)), 2, 254},
      {CKeyPair(int16_t(-300)), 3, -300},     {CKeyPair(uint16_t(0xFFFE)), 3, 65534},
      {CKeyPair(int32_t(-70000)), 5, -70000}, {CKeyPair(uint32_t(0xFFFFFFFE)), 5, 4294967294LL},
      {CKeyPair(2.75f), 5, 2},                {CKeyPair(-7.5), 9, -7},
      {CKeyPair(int64_t(1) << 40), 9, int64_t(1) << 40},
  };
  for (auto& c : cases) {
    std::vector<char> wire;
    c.pair.Serialise(&wire);
    EXPECT_EQ(wire.size(), c.length);
    EXPECT_EQ(c.pair.SerialisedLength(), c.length);
    CKeyPair back;
    size_t used = 0;
    ASSERT_TRUE(CKeyPair::FromBuffer(wire.data(), wire.size(), &back, &used));
    // FromBuffer reports the bytes it took, so a caller can step to a value that follows.
    EXPECT_EQ(used, c.length);
    int64_t n = 0;
    ASSERT_TRUE(back.AsInt64(&n));
    EXPECT_EQ(n, c.number);
  }
  CKeyPair text;
  ASSERT_TRUE(CKeyPair::FromString("hello", &text));
  std::vector<char> wire;
  text.Serialise(&wire);
  // A type byte, a 16-bit count with the low byte first, then the text with its closing zero: 5 +
  // 1 = 6 counted, 1 + 2 + 6 = 9 in all. The explicit 9 keeps the zeros inside the literal.
  EXPECT_EQ(std::string(wire.begin(), wire.end()), std::string("\x0B\x06\x00hello\0", 9));
  CKeyPair back;
  ASSERT_TRUE(CKeyPair::FromBuffer(wire.data(), wire.size(), &back, nullptr));
  std::string s;
  ASSERT_TRUE(back.AsString(&s));
  EXPECT_EQ(s, "hello");
  int64_t n = 0;
  // Text is not turned into a number, so the call fails.
  EXPECT_FALSE(back.AsInt64(&n));
  // Refusals: unknown type, short forms, values too long for their 16-bit count.
  EXPECT_FALSE(CKeyPair::FromBuffer("\x0D\x00", 2, &back, nullptr));
  // The count still says 6 but only 5 bytes follow it.
  EXPECT_FALSE(CKeyPair::FromBuffer(wire.data(), wire.size() - 1, &back, nullptr));
  EXPECT_FALSE(CKeyPair::FromBuffer("\x04\x01\x02", 3, &back, nullptr));
  EXPECT_FALSE(CKeyPair::FromBuffer("\x0C\x01", 2, &back, nullptr));
  // The closing zero is counted too: 65534 + 1 = 65535 just fits in 16 bits, 65535 + 1 does not.
  EXPECT_FALSE(CKeyPair::FromString(std::string(65535, 'x'), &back));
  EXPECT_TRUE(CKeyPair::FromString(std::string(65534, 'x'), &back));
  // Raw bytes have the same limit as text, although 65535 itself would fit in the count.
  EXPECT_FALSE(CKeyPair::FromBytes(std::vector<char>(65535), &back));
  EXPECT_TRUE(CKeyPair::FromBytes(std::vector<char>(65534), &back));
}

TEST(HelperKit, MemoryArchiveReadsFromItsCursor) {
  CMemory m("abcdef", 6);
  char out[4] = {};
  uint32_t got = 0;
  ASSERT_TRUE(m.Read(out, 4, &got));
  EXPECT_EQ(std::string(out, got), "abcd");
  // Taken with the cursor at 4 and before the write, so it must see neither "gh" nor the later
  // reads.
  CMemory copy(m);
  // Writing adds at the end and leaves the read cursor alone, so the next read runs from "ef" into
  // "gh".
  EXPECT_EQ(m.Write("gh", 2), 2u);
  ASSERT_TRUE(m.Read(out, 4, &got));
  EXPECT_EQ(std::string(out, got), "efgh");
  // A read with nothing left fails and sets the count to 0. The copy's last read, with 2 of 4
  // bytes left, still succeeds.
  EXPECT_FALSE(m.Read(out, 4, &got));
  EXPECT_EQ(got, 0u);
  // The copy kept the bytes and the cursor of its moment.
  ASSERT_TRUE(copy.Read(out, 4, &got));
  EXPECT_EQ(std::string(out, got), "ef");
}

TEST(HelperKit, NamedEncodings) {
  std::wstring wide = L"\u4E2D\u6587";
  std::string out;
  ASSERT_TRUE(CMbcsconv::FromWide(wide, "GBK", &out));
  EXPECT_EQ(out, "\xD6\xD0\xCE\xC4");
  // Names are matched without regard to case: GBK is also given as gbk below.
  ASSERT_TRUE(CMbcsconv::FromWide(wide, "gb2312", &out));
  EXPECT_EQ(out, "\xD6\xD0\xCE\xC4");
  ASSERT_TRUE(CMbcsconv::FromWide(wide, "utf-8", &out));
  EXPECT_EQ(out, "\xE4\xB8\xAD\xE6\x96\x87");
  ASSERT_TRUE(CMbcsconv::FromWide(wide, "utf-16", &out));
  // Low byte first and no byte order mark: U+4E2D becomes 2D 4E.
  EXPECT_EQ(out, std::string("\x2D\x4E\x87\x65", 4));
  ASSERT_TRUE(CMbcsconv::FromWide(wide, "big5", &out));
  std::wstring back;
  ASSERT_TRUE(CMbcsconv::ToWide(out, "big5", &back));
  EXPECT_EQ(back, wide);
  ASSERT_TRUE(CMbcsconv::ToWide("\xD6\xD0\xCE\xC4", "gbk", &back));
  EXPECT_EQ(back, wide);
  // An unknown name must fail and leave the caller's text as it was.
  out = "kept";
  EXPECT_FALSE(CMbcsconv::FromWide(wide, "latin-9", &out));
  EXPECT_EQ(out, "kept");
}

TEST(HelperKit, FurtherHelperStatics) {
  EXPECT_EQ(CHelper::TrimRight("name.txt \r\n", " \r\n"), "name.txt");
  // A text made only of the given characters is trimmed to nothing.
  EXPECT_EQ(CHelper::TrimRight("   ", " "), "");
  struct {
    const char* path;
    const char* ext;
  } exts[] = {{"a\\b.c\\song.mp3", "mp3"}, {"dir.d/file", ""}, {"x.tar.gz", "gz"}, {"noext", ""}};
  // The extension follows the last dot of the last path part, and both slashes part folders:
  // "dir.d/file" has none, since its dot belongs to the folder.
  for (auto& e : exts)
    EXPECT_EQ(CHelper::GetFileExt(e.path), e.ext) << e.path;
  // i * 17 repeats one hex digit: 5 * 17 = 85 = 0x55. The expected text thus shows the byte order
  // and the upper-case digits.
  unsigned char id[16];
  for (int i = 0; i < 16; ++i)
    id[i] = static_cast<unsigned char>(i * 17);
  EXPECT_EQ(CHelper::SeqIdToHex(id), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(CHelper::WideToAnsi(L"\u4E2D"), "\xD6\xD0");
  EXPECT_EQ(CHelper::HexDigitValue('b'), 11);
  EXPECT_EQ(CHelper::HexDigitValue('F'), 15);
  EXPECT_EQ(CHelper::HexDigitValue('g'), -1);
  unsigned char bytes[20] = {};
  ASSERT_TRUE(CHelper::HexToBytes20("a9993e364706816aba3e25717850c26c9cd0d89d", bytes));
  EXPECT_EQ(bytes[0], 0xA9);
  EXPECT_EQ(bytes[19], 0x9D);
  // Exactly 20 bytes are wanted, so six digits are refused.
  EXPECT_FALSE(CHelper::HexToBytes20("a9993e", bytes));
}

TEST(HelperKit, NarrowScramblerGivesTheWideResult) {
  std::string dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  std::string src = dir + "/kit-src.bin", a = dir + "/kit-a.bin", w = dir + "/kit-w.bin";
  {
    // The inner scope closes the stream, so all 2500 bytes are in the file before it is scrambled.
    std::ofstream f(src, std::ios::binary);
    for (int i = 0; i < 2500; ++i)
      f.put(static_cast<char>(i));
  }
  EXPECT_EQ(ScrambleFileA(a.c_str(), src.c_str()), 0);
  // Widening character by character holds only for ASCII paths.
  std::wstring ws(src.begin(), src.end()), ww(w.begin(), w.end());
  EXPECT_EQ(ScrambleFile(ww.c_str(), ws.c_str()), 0);
  auto read = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // Scrambling keeps the length. The size check also keeps the comparison below from passing on
  // two empty reads.
  EXPECT_EQ(read(a).size(), 2500u);
  EXPECT_EQ(read(a), read(w));
  // A null target gives 1. For a missing source the test asks only for some value other than 0.
  EXPECT_EQ(ScrambleFileA(nullptr, src.c_str()), 1);
  EXPECT_NE(ScrambleFileA(a.c_str(), (dir + "/kit-missing.bin").c_str()), 0);
}

}  // namespace
