/*
 * Checks the conversions between wide text and code page bytes, both through the Win32-style calls
 * and through the win:: helpers. Wide text here can hold a whole code point in one wchar_t, so
 * UTF-16 surrogate pairs appear only where a test builds them by hand. Expected values come from
 * the system's iconv program or from literal bytes, so that a mistake shared by the encoder and
 * the decoder cannot cancel itself out. The last two tests belong together: one starts the other
 * as a run of its own and reads the report that a static destructor wrote there.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <testing/TestHome.h>
#include <win/text.h>

namespace {

// Converts in two passes: a call with a null buffer asks for the size, then a second call fills
// exactly that much. A failed size query returns 0, so failure and empty input both come out as an
// empty string. The explicit length keeps embedded NULs and leaves the terminator uncounted.
std::wstring ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (n > 0) {
    EXPECT_EQ(n, MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), w.data(), n));
  }
  return w;
}

// Works like ToWide in the other direction. Both passes get def and used, so *used holds what the
// last call made reported. With CP_UTF8, used has to stay null: BadArguments shows that the call
// refuses it there.
std::string ToBytes(UINT cp, const std::wstring& w, const char* def = nullptr, BOOL* used = nullptr) {
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, def, used);
  std::string b(static_cast<size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(n, WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), b.data(), n, def, used));
  }
  return b;
}

// Runs the system's iconv program over the bytes: the independent reference for our tables.
std::string SystemIconv(const std::string& from, const std::string& to, const std::string& bytes) {
  std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/iconv-input.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before iconv opens it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string cmd = "/usr/bin/iconv -f " + from + " -t " + to + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Stops at the first empty read; a failed popen skips the loop and yields an empty string.
  for (size_t n; p && (n = fread(buf, 1, sizeof(buf), p)) > 0;)
    out.append(buf, n);
  if (p) {
    // pclose hands back the program's exit status, so input that iconv rejects fails here with the
    // command shown.
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  return out;
}

// One page with its iconv name and a sample. Each character of the sample must exist in the page,
// since the test expects the text back without loss.
struct PageCase {
  UINT cp;
  const char* iconvName;
  const wchar_t* text;
};

// Carries no state of its own; it only ties the parameter type to the test below.
class CodePageTable : public testing::TestWithParam<PageCase> {};

// Encodes the text and compares with iconv's encoding, then lets both iconv and our own decoder
// turn the bytes back. A pure round trip would pass if both of our directions had the same wrong
// table entry; the two iconv comparisons catch that.
TEST_P(CodePageTable, RoundTripMatchesSystemIconv) {
  const PageCase& c = GetParam();
  std::wstring text = c.text;
  std::string utf8 = win::WideToUtf8(text);
  std::string bytes = ToBytes(c.cp, text);
  // Fatal on purpose of the check: with no bytes there is nothing for the later comparisons to
  // decode.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes, SystemIconv("UTF-8", c.iconvName, utf8));
  EXPECT_EQ(SystemIconv(c.iconvName, "UTF-8", bytes), utf8);
  EXPECT_EQ(ToWide(c.cp, bytes), text);
}

// The CP_ACP row is compared against GBK, which pins the ANSI page to 936. The GB18030 row adds a
// character beyond U+FFFF.
INSTANTIATE_TEST_SUITE_P(Pages,
                         CodePageTable,
                         testing::Values(PageCase{936, "GBK", L"中文歌曲：晴天 — 演唱会 ABC 123 €"},
                                         PageCase{CP_ACP, "GBK", L"点歌台，欢迎光临"},
                                         PageCase{950, "BIG5", L"繁體中文歌詞"},
                                         PageCase{932, "CP932", L"日本語のカラオケ"},
                                         PageCase{949, "UHC", L"한국어 노래방"},
                                         PageCase{1252, "CP1252", L"Café “quoted” €"},
                                         PageCase{28591, "ISO-8859-1", L"Größe ñ"},
                                         PageCase{20127, "ASCII", L"plain text"},
                                         PageCase{54936, "GB18030", L"中文\U0001F3A4"}),
                         [](const testing::TestParamInfo<PageCase>& info) {
                           // Gtest needs unique names made of letters, digits and underscores.
                           // CP_ACP is 0, so its row becomes CP0 and does not clash with CP936.
                           return "CP" + std::to_string(info.param.cp);
                         });

// Literal bytes keep this check independent of iconv: 中 is A4 A4 and 文 is A4 E5.
TEST(CodePage, Big5KnownBytes) {
  EXPECT_EQ(ToBytes(950, L"中文"), "\xA4\xA4\xA4\xE5");
  EXPECT_EQ(ToWide(950, "\xA4\xA4\xA4\xE5"), L"中文");
}

TEST(CodePage, CharacterOutsideGbkGivesDefaultChar) {
  BOOL used = FALSE;
  // B8 E8 is 歌. The second character has no place in the page and becomes the default '?', and the
  // plain A after it must survive.
  EXPECT_EQ(ToBytes(936, L"歌\U0001F3A4A", nullptr, &used), "\xB8\xE8?A");
  EXPECT_TRUE(used);
  // The same character arriving as a UTF-16 surrogate pair is one character, one default.
  used = FALSE;
  // D83C DFA4 encodes U+1F3A4: 0x10000 + (0x3C << 10) + 0x3A4. Treating the halves separately
  // would give "A**B".
  std::wstring pair = {L'A', wchar_t(0xD83C), wchar_t(0xDFA4), L'B'};
  EXPECT_EQ(ToBytes(936, pair, "*", &used), "A*B");
  EXPECT_TRUE(used);
  // Starts as TRUE to show that a lossless conversion clears the flag instead of leaving it alone.
  used = TRUE;
  EXPECT_EQ(ToBytes(936, L"歌", nullptr, &used), "\xB8\xE8");
  EXPECT_FALSE(used);
  // No best fit: the flag is accepted and changes nothing.
  char out[8];
  EXPECT_EQ(WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, L"\u00E9x", 2, out, 8, nullptr, &used), 3);
  // The explicit source length means no terminator was written, so the string is built from the
  // count: two bytes for é and one for x.
  EXPECT_EQ(std::string(out, 3), "\xA8\xA6x");
}

// One malformed input and the text that the lenient conversion makes of it. The bytes are a C
// string and so cannot contain a NUL.
struct BadInput {
  UINT cp;
  const char* bytes;
  const wchar_t* replaced;  // without MB_ERR_INVALID_CHARS
};

// Runs each input twice: without flags the bad bytes are replaced, with MB_ERR_INVALID_CHARS the
// whole call fails.
TEST(CodePage, InvalidBytes) {
  // Literals are split where a letter such as b would otherwise be read as part of the hex escape
  // before it. UTF-8 inputs yield U+FFFD, page 936 yields '?'. F4 90 80 80 would be 0x110000, just
  // past the last code point, so each of its four bytes is replaced separately.
  const BadInput cases[] = {
      {CP_UTF8,
       "a\xFF"
       "b",
       L"a\uFFFDb"},
      {CP_UTF8, "\xC0\x80", L"\uFFFD\uFFFD"},  // overlong
      {CP_UTF8, "\xE4\xB8", L"\uFFFD"},        // cut short: one maximal subpart
      {CP_UTF8, "\xE4\xB8x", L"\uFFFDx"},
      {CP_UTF8, "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // a surrogate is not a character
      {CP_UTF8, "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {936, "a\x81 b", L"a? b"},  // lead byte without a trail byte
      {936, "ab\x81", L"ab?"},
  };
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    SCOPED_TRACE(bytes);
    EXPECT_EQ(ToWide(c.cp, bytes), c.replaced);
    wchar_t out[16];
    // Cleared first so that an error left by an earlier case cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), out, 16),
              0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  }
}

// UTF-8 is decoded eight ASCII bytes at a time into blocks: a long text must decode as its pieces do, whatever
// the alignment of the non-ASCII and invalid bytes against those steps.
TEST(CodePage, Utf8LongTextDecodesAsItsPieces) {
  // No piece may start with a continuation byte (80 to BF). Otherwise it could complete the cut E4
  // B8 before it, and the joined text would no longer decode as its pieces do.
  const char* pieces[] = {"a", "abcdefg", "0123456789abcdef", "\xE4\xB8\xAD", "\xFF", "\xC3\xA9", "\xF0\x9F\x8E\xA4", "\xE4\xB8"};
  std::string bytes;
  std::wstring expected;
  for (int i = 0; bytes.size() < 5000; ++i) {
    // Mixes the order so that neighbours and offsets vary: i = 0 to 5 picks pieces 0, 7, 6, 6, 5
    // and 4.
    const char* piece = pieces[(i * 7 + i / 3) % 8];
    bytes += piece;
    // Each piece is decoded alone, far too short to depend on where it will lie in the long text.
    expected += ToWide(CP_UTF8, piece);
    if (i % 5 == 0) {  // a cut sequence must not swallow the ASCII after it
      bytes += "xyz";
      expected += L"xyz";
    }
  }
  EXPECT_EQ(win::MultiByteToWide(bytes, CP_UTF8), expected);
  // 3000 is 375 steps of eight, so this text is pure ASCII with no remainder.
  std::string ascii(3000, 'q');
  EXPECT_EQ(win::MultiByteToWide(ascii, CP_UTF8), std::wstring(3000, L'q'));
}

// Large texts get their room with a hint to the system; contents and size stay as they are.
TEST(CodePage, ReserveLargeTextKeepsText) {
  std::wstring text = L"abc";
  // The capacity check below counts characters, so the room asked for is 4194304 wchar_t, not
  // bytes.
  win::ReserveLargeText(text, size_t(4) << 20);
  EXPECT_EQ(text, L"abc");
  EXPECT_GE(text.capacity(), size_t(4) << 20);
  std::string big(size_t(3) << 20, 'z');
  EXPECT_EQ(win::MultiByteToWide(big, CP_UTF8), std::wstring(big.size(), L'z'));
}

TEST(CodePage, Utf8SupplementaryAndSurrogates) {
  // One wchar_t holds the whole code point, so four bytes become a string of length 1.
  EXPECT_EQ(ToWide(CP_UTF8, "\xF0\x9F\x8E\xA4"), std::wstring(1, wchar_t(0x1F3A4)));
  std::wstring pair = {wchar_t(0xD83C), wchar_t(0xDFA4)};
  // A pair and a single wide unit for the same character must encode to the same four bytes.
  EXPECT_EQ(ToBytes(CP_UTF8, pair), "\xF0\x9F\x8E\xA4");
  EXPECT_EQ(ToBytes(CP_UTF8, std::wstring(1, wchar_t(0x1F3A4))), "\xF0\x9F\x8E\xA4");
  // A high surrogate with no partner becomes EF BF BD, which is U+FFFD in UTF-8, and its
  // neighbours are kept.
  EXPECT_EQ(ToBytes(CP_UTF8, std::wstring{L'a', wchar_t(0xD800), L'b'}),
            "a\xEF\xBF\xBD"
            "b");
  char out[8];
  // The strict flag turns the same kind of lone unit into a failure instead of a replacement.
  wchar_t lone[] = {L'a', wchar_t(0xDC00)};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, SizesTerminatorAndShortBuffer) {
  // -1 counts the terminator and writes it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  // Three characters and a terminator need four places, so a room of 3 must fail and 4 must
  // succeed.
  wchar_t w[4] = {L'x', L'x', L'x', L'x'};
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 4), 4);
  EXPECT_STREQ(w, L"abc");
  // An explicit length does not add one, and embedded NULs are characters.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\0b", 3, nullptr, 0), 3);
  // 中 takes three bytes in UTF-8, and the -1 adds the terminator. The next line passes a length of
  // 1 and gets just the two bytes of page 936.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"中", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(936, 0, L"中", 1, nullptr, 0, nullptr, nullptr), 2);
  // The two characters need four bytes. The first would fit in three, yet the call reports 0 and
  // not a partial count.
  char b[3];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(936, 0, L"中文", 2, b, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage, BadArguments) {
  // Static storage lets the lambdas below use these without a capture; a capturing lambda would
  // not convert to the plain function pointer in Case.
  static wchar_t w[8];
  static char b[8];
  static BOOL used;
  struct Case {
    const char* what;
    int (*call)();
    DWORD error;
  };
  // Each entry spoils one argument and keeps the others valid, so the error code can be tied to
  // that argument.
  const Case cases[] = {
      {"null source", [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 8); }, ERROR_INVALID_PARAMETER},
      {"empty source", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, w, 8); }, ERROR_INVALID_PARAMETER},
      {"null output", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 8); }, ERROR_INVALID_PARAMETER},
      {"utf-8 flags", [] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 8); }, ERROR_INVALID_FLAGS},
      {"unknown page", [] { return MultiByteToWideChar(12345, 0, "a", 1, w, 8); }, ERROR_INVALID_PARAMETER},
      {"utf-8 default", [] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, b, 8, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"utf-8 best fit",
       [] { return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, L"a", 1, b, 8, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"length -2", [] { return WideCharToMultiByte(936, 0, L"a", -2, b, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown page out", [] { return WideCharToMultiByte(99999, 0, L"a", 1, b, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

// Without a page argument the helpers use the ANSI page, where D6 D0 CE C4 is 中文.
TEST(CodePage, StringHelpersUseAnsiPage) {
  EXPECT_EQ(win::MultiByteToWide("\xD6\xD0\xCE\xC4"), L"中文");
  EXPECT_EQ(win::WideToMultiByte(L"中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(win::WideToMultiByte(L"中文", CP_UTF8), "\xE4\xB8\xAD\xE6\x96\x87");
  // Built with an explicit length, because a plain literal would end at the embedded NUL.
  EXPECT_EQ(win::MultiByteToWide(std::string("a\0b", 3), CP_UTF8), std::wstring(L"a\0b", 3));
  // The helper has no error result: an unknown page gives an empty string.
  EXPECT_EQ(win::MultiByteToWide("x", 4242), L"");
}

// Two threads use page 936 and two use 950 at the same time, so converter state shared between
// them would show up as a wrong round trip.
TEST(CodePage, ConcurrentThreadsGetTheirOwnConverters) {
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed; the vector must not be resized
  // while they run.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      UINT cp = t % 2 ? 950 : 936;
      std::wstring text = t % 2 ? L"繁體中文" : L"简体中文";
      for (int i = 0; i < 500; ++i) {
        std::string bytes = win::WideToMultiByte(text, cp);
        if (win::MultiByteToWide(bytes, cp) != text)
          ++failures[static_cast<size_t>(t)];
      }
    });
  // All threads must be joined before the counts are read.
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Utf16, SurrogatePairsAndLoneUnits) {
  std::wstring text = std::wstring(L"a") + wchar_t(0x1F3A4);
  std::string le = win::ToUtf16LE(text);
  // Little-endian units: 61 00, then 3C D8 and A4 DF for the pair. The length 6 is given because
  // the bytes include a NUL.
  EXPECT_EQ(le, std::string("a\0\x3C\xD8\xA4\xDF", 6));
  EXPECT_EQ(win::FromUtf16LE(le.data(), le.size()), text);
  // Counts UTF-16 units, so two wide characters give 3.
  EXPECT_EQ(win::Utf16Length(text), 3u);
  EXPECT_EQ(win::ToUtf16(text), (std::u16string{u'a', char16_t(0xD83C), char16_t(0xDFA4)}));
  EXPECT_EQ(win::FromUtf16(u"a\xD83C\xDFA4"), text);
  // A pair that is already in two wchar_t stays a pair.
  EXPECT_EQ(win::ToUtf16LE(std::wstring{wchar_t(0xD83C), wchar_t(0xDFA4)}), std::string("\x3C\xD8\xA4\xDF", 4));
  // Lone surrogates become U+FFFD both ways; an odd last byte is dropped.
  EXPECT_EQ(win::FromUtf16LE("\x00\xD8"
                             "a\x00"
                             "b",
                             5),
            std::wstring(L"\uFFFDa"));
  // A high surrogate at the very end of the input has no partner to wait for and is replaced.
  EXPECT_EQ(win::FromUtf16LE("\x3C\xD8", 2), L"\uFFFD");
  EXPECT_EQ(win::ToUtf16LE(std::wstring{wchar_t(0xDC00)}), std::string("\xFD\xFF", 2));
  // A null pointer gives empty text even when the length claims there are bytes.
  EXPECT_EQ(win::FromUtf16LE(nullptr, 4), L"");
}

TEST(Utf16, PathHelpers) {
  EXPECT_EQ(win::WideToUtf8(L"/歌/a"), "/\xE6\xAD\x8C/a");
  EXPECT_EQ(win::Utf8ToWide("/\xE6\xAD\x8C/a"), L"/歌/a");
}

// Static destructors run after the main thread's thread_local objects are gone, and may still convert text (a
// store saved at exit): the conversion must not touch the buffers those objects held.
TEST(CodePage, ConversionInAStaticDestructorPeer) {
  // The variable both enables this test and names the file to write.
  const char* report = getenv("VOCORA_CODEPAGE_EXIT_PEER");
  if (!report)
    GTEST_SKIP() << "runs only as the peer of ConversionsStillWorkInStaticDestructors";
  // Does the real check in its destructor. Test assertions would come too late there, so the
  // verdict goes into the report file.
  struct AtExit {
    std::string path;
    ~AtExit() {
      // Blocks of the sizes the buffers had take their freed memory: a conversion that wrote to a buffer of a
      // destroyed object would write into one of these.
      std::vector<std::unique_ptr<std::string>> fill;
      // Seven sizes with 16 strings each; the fill letter is compared again after the conversions.
      for (size_t size : {24, 32, 40, 48, 64, 96, 128})
        for (int i = 0; i < 16; ++i)
          fill.push_back(std::make_unique<std::string>(size, 'z'));
      const std::wstring wide = win::MultiByteToWide("\xC4\xE3\xBA\xC3", 936);
      std::string bytes = win::WideToMultiByte(wide + L"!", 936);
      bytes += ToBytes(936, ToWide(936, "\xD6\xD0"));
      bool intact = true;
      for (const auto& block : fill)
        intact = intact && *block == std::string(block->size(), 'z');
      // The report holds the converted bytes followed by " ok", or " bad" if the text was wrong or
      // a block had changed.
      std::ofstream(path) << bytes << (wide == L"\u4F60\u597D" && intact ? " ok" : " bad");
    }
  };
  // A function-local static is destroyed at process exit, after the main thread's thread_local
  // objects.
  static AtExit atExit;
  atExit.path = report;
  // Uses every buffer on this thread first, so they exist (and are destroyed) before the static goes.
  EXPECT_EQ(L"\u4F60\u597D", win::MultiByteToWide("\xC4\xE3\xBA\xC3", 936));
  EXPECT_EQ("\xC4\xE3", win::WideToMultiByte(L"\u4F60", 936));
  EXPECT_EQ("\xD6\xD0", ToBytes(936, ToWide(936, "\xD6\xD0")));
}

// Sets the variable, runs the peer case, and clears the variable again so that the peer is skipped
// when this process reaches it. The report is read only after that run has ended, since it is
// written during exit.
TEST(CodePage, ConversionsStillWorkInStaticDestructors) {
  const std::string report = vocora::testing::MakeTempDir("cp") + "/report";
  setenv("VOCORA_CODEPAGE_EXIT_PEER", report.c_str(), 1);
  const int code = vocora::testing::RunOwnCase("CodePage.ConversionInAStaticDestructorPeer");
  unsetenv("VOCORA_CODEPAGE_EXIT_PEER");
  EXPECT_EQ(0, code);
  std::ifstream in(report, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 你好, the added "!", then 中 from the second conversion and the verdict.
  EXPECT_EQ("\xC4\xE3\xBA\xC3!\xD6\xD0 ok", text);
}

}  // namespace
