/*
 * Checks the project's MD5 and Base64 routines against published vectors, against the md5sum and
 * base64 command-line tools and against a slow decoder written here. Random inputs come from fixed
 * seeds, so a failure repeats with the same bytes. Tests that call a tool first write their data
 * under the test home and hand that path to the shell. The Base64 tests also pin the size
 * functions, since callers allocate from them before encoding or decoding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <CantixCommon/Base64.h>
#include <CantixCommon/Md5.h>
#include <CantixCommon/StrConv.h>

#include "testing/TestHome.h"

namespace {

std::string Hex(const std::string& raw) {
  // Encode16 rewrites its argument in place, hence the copy. Lower case is needed because the
  // expected literals and md5sum both use it. The cast to unsigned char matters because tolower is
  // undefined for negative char values.
  std::string s = raw;
  ZL::Encode16(s);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Collects standard output only. If the pipe can't be opened the result is empty, and the exit
// status is dropped, so a tool that fails shows up as a mismatch in the calling test.
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, got);
  pclose(pipe);
  return out;
}

// The standard fixes the output sequence of mt19937, so a given seed yields the same bytes on each
// run; the cast keeps the low eight bits of each number.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string WriteTemp(const std::string& name, const std::string& data) {
  const std::string path = vocora::testing::TestHome() + "/tmp/" + name;
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the path reaches a tool that reads it.
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

}  // namespace

TEST(Md5, Rfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Wrapping the text in std::string selects the narrow MD5Hash; there is also a wide one that
  // returns a wide digest.
  for (const auto& c : cases) EXPECT_EQ(Hex(melodex::MD5Hash(std::string(c.text))), c.digest) << c.text;
}

TEST(Md5, PiecewiseUpdatesMatchOneShotAtEverySplit) {
  const std::string data = RandomBytes(300, 1);
  const std::string whole = melodex::MD5Hash(data);
  // 300 bytes are four full 64-byte MD5 blocks plus 44 bytes, so the splits fall before, on and
  // after block edges. Split 0 and split 300 make one of the two updates empty, which must change
  // nothing.
  for (size_t split = 0; split <= data.size(); ++split) {
    melodex::Md5Context ctx;
    melodex::Md5Init(&ctx);
    melodex::Md5Update(&ctx, data.data(), split);
    melodex::Md5Update(&ctx, data.data() + split, data.size() - split);
    unsigned char digest[16];
    melodex::Md5Final(&ctx, digest);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(digest), 16), whole) << split;
  }
}

TEST(Md5, FileHashAgreesWithMd5sum) {
  // 200001 is 3125 blocks of 64 bytes plus one, so the file ends in a partial block.
  const std::string data = RandomBytes(200001, 2);
  const std::string path = WriteTemp("hash.bin", data);
  // Widening byte by byte gives the right path only while the test home is plain ASCII.
  const std::wstring wide(path.begin(), path.end());
  const std::string ours = Hex(melodex::GetFileHashKey(wide.c_str()));
  // md5sum prints the 32 hex digits first and the file name after them, so the rest is cut off.
  EXPECT_EQ(ours, RunTool("md5sum '" + path + "'").substr(0, 32));
  EXPECT_EQ(ours, Hex(melodex::MD5Hash(data)));
  // A file that can't be opened gives an empty string, which differs from the 16-byte digest of an
  // empty file.
  EXPECT_EQ(melodex::GetFileHashKey(L"/nonexistent/file"), "");
}

TEST(Md5, WideHashCoversUtf16LittleEndianUnits) {
  // "a" + U+4E2D + U+1F600 as UTF-16LE: 61 00 2D 4E 3D D8 00 DE
  const std::string utf16le("\x61\x00\x2D\x4E\x3D\xD8\x00\xDE", 8);
  // U+1F600 lies beyond the 16-bit range and must be hashed as the pair D83D DE00, so the text
  // covers four units, or eight bytes.
  const std::wstring digest = melodex::MD5Hash(std::wstring(L"a\u4E2D\U0001F600"));
  ASSERT_EQ(digest.size(), 16u);
  const std::string expected = melodex::MD5Hash(utf16le);
  // The wide digest carries one digest byte per character. The expected byte goes through unsigned
  // char, or values from 0x80 up could be sign-extended and never match.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned>(digest[i]), static_cast<unsigned char>(expected[i]));
}

TEST(Md5, UrlHashOfEmptyTextIsUpperCaseDigestOfNothing) {
  EXPECT_EQ(melodex::GetURLHash16Encoded(L""), L"D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const std::string plain = c.plain;
    const int n = static_cast<int>(plain.size());
    // The length includes the terminator, as does the value Base64encode returns: "f" becomes
    // "Zg==", so both are 5.
    std::vector<char> out(Base64encode_len(n));
    EXPECT_EQ(Base64encode(out.data(), plain.data(), n), static_cast<int>(std::strlen(c.encoded)) + 1);
    EXPECT_STREQ(out.data(), c.encoded);
    EXPECT_EQ(melodex::EncodeBase64A(reinterpret_cast<const unsigned char*>(plain.data()), n), c.encoded);
    const std::string enc = c.encoded;
    EXPECT_EQ(melodex::EncodeBase64(reinterpret_cast<const unsigned char*>(plain.data()), n),
              std::wstring(enc.begin(), enc.end()));

    std::vector<char> back(melodex::DecodeBase64_len(c.encoded));
    EXPECT_EQ(melodex::DecodeBase64(c.encoded, back.data()), n);
    EXPECT_EQ(std::string(back.data(), n), plain);
  }
}

TEST(Base64, DecoderCountsAndForeignCharacters) {
  char out[16];
  EXPECT_EQ(Base64encode_len(3), 5);
  EXPECT_EQ(Base64decode(out, "YWJj"), 3);  // 4 alphabet characters
  EXPECT_EQ(Base64decode(out, "YWI="), 2);  // 3 then "="
  EXPECT_STREQ(out, "ab");
  // One character carries six bits, too few for a byte.
  EXPECT_EQ(Base64decode(out, "Y"), 0);  // a single left-over character yields nothing
  // "YW" gives twelve bits, of which the first eight make one byte and the last four are dropped.
  EXPECT_EQ(Base64decode(out, "YW Jj"), 1);  // stops at the blank
  EXPECT_EQ(Base64decode_len("YWJj"), 4);
  // The size is an upper bound rounded up to whole groups of four: five characters give (5 + 3) /
  // 4 * 3 + 1 = 7. With no leading alphabet character only the terminator's byte remains.
  EXPECT_EQ(Base64decode_len("YWJjZ"), 7);
  EXPECT_EQ(Base64decode_len("!abc"), 1);
}

TEST(Base64, AgreesWithBase64Tool) {
  const std::string data = RandomBytes(10000, 3);
  const std::string path = WriteTemp("b64.bin", data);
  // Without -w0 the tool breaks its output into lines, and the comparison with one unbroken text
  // would fail. 10000 bytes leave a remainder of one after division by three, so the text also
  // ends in "==".
  const std::string tool = RunTool("base64 -w0 '" + path + "'");
  const std::string ours = melodex::EncodeBase64A(reinterpret_cast<const unsigned char*>(data.data()),
                                                  static_cast<unsigned>(data.size()));
  EXPECT_EQ(ours, tool);
  std::vector<char> back(melodex::DecodeBase64_len(tool));
  ASSERT_EQ(melodex::DecodeBase64(tool, back.data()), static_cast<int>(data.size()));
  EXPECT_EQ(std::string(back.data(), data.size()), data);
}

// One character at a time, as plainly as it can be said: what every decoder here must agree with.
std::string ReferenceDecode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t v = c ? kAlphabet.find(c) : std::string::npos;
    if (v == std::string::npos) break;
    // Old bits may run off the top, because at most twelve are still needed. For "YW" the values
    // are 24 and 22, so bits is 1558 and count 12; count drops to 4 and 1558 >> 4 is 97, the
    // letter "a".
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count);
    }
  }
  return out;
}

// Long texts go through blocks of 32 characters and of 16 KiB; a foreign character (every byte value outside the
// alphabet, "=" and the terminator included) placed inside, at and around those edges must stop decoding exactly
// there, with no byte written past the room Base64decode_len gives.
TEST(Base64, DecoderStopsAtAnyForeignCharacterInLongTexts) {
  const std::string data = RandomBytes(40002, 7);  // no padding: every character of the text is alphabet
  const std::string text = melodex::EncodeBase64A(reinterpret_cast<const unsigned char*>(data.data()),
                                                  static_cast<unsigned>(data.size()));
  std::vector<size_t> stops;
  for (size_t p = 0; p < 100; ++p) stops.push_back(p);
  for (size_t edge : {size_t{16384}, size_t{32768}})
    for (size_t p = edge - 40; p < edge + 40; ++p) stops.push_back(p);
  stops.push_back(text.size() - 1);
  // This stop lies past the last character, so the text stays unchanged and the whole of it must
  // decode.
  stops.push_back(text.size());
  std::string foreign;
  for (int c = 0; c < 256; ++c)
    if (!std::isalnum(c) || c > 127)
      if (c != '+' && c != '/') foreign += static_cast<char>(c);
  size_t k = 0;
  for (size_t stop : stops) {
    std::string t = text;
    // The foreign bytes are used in turn. 261 of the stops place one, more than the 192 values
    // there are, so each value is used at least once.
    if (stop < t.size()) t[stop] = foreign[k++ % foreign.size()];
    const std::string expected = ReferenceDecode(t);
    const int room = Base64decode_len(t.c_str());
    // The stop index equals the number of usable characters before it, so the room depends on that
    // prefix and not on the full text.
    ASSERT_EQ(room, static_cast<int>((std::min(stop, text.size()) + 3) / 4 * 3 + 1)) << stop;
    // Eight marker bytes follow the promised room; a changed marker reveals a write past it.
    std::vector<char> out(room + 8, '\x5A');
    const int n = Base64decode(out.data(), t.c_str());
    ASSERT_EQ(n, static_cast<int>(expected.size())) << stop;
    EXPECT_EQ(std::string(out.data(), n), expected) << stop;
    EXPECT_EQ(out[n], '\0') << stop;
    for (int i = room; i < room + 8; ++i) ASSERT_EQ(out[i], '\x5A') << "written past the room, stop " << stop;
  }
  // Each foreign byte value inside a block of 32 characters, at its start and its end.
  for (char c : foreign)
    for (size_t stop : {size_t{32}, size_t{45}, size_t{63}}) {
      std::string t = text.substr(0, 200);
      t[stop] = c;
      std::vector<char> out(Base64decode_len(t.c_str()));
      const int n = Base64decode(out.data(), t.c_str());
      ASSERT_EQ(n, static_cast<int>(ReferenceDecode(t).size()))
          << "byte " << int(static_cast<unsigned char>(c)) << " at " << stop;
      EXPECT_EQ(std::string(out.data(), n), ReferenceDecode(t));
    }
}
