// The timed-text parser on its own: the forms it reads, what it skips, its caps.
#include <gtest/gtest.h>

#include <CantixLyric/CLyricTextParser.h>
#include <CantixLyric/LyricRecords.h>

#include <string>
#include <vector>

#include "LyricDescribe.h"

namespace {

using lyrictest::Describe;
using Lines = std::vector<std::string>;

// Keeps the result next to the record, because the record can carry tags even when Parse returns
// false.
struct Parsed {
  bool ok = false;
  LyricInfo lyric;
};

Parsed Parse(const std::wstring& text) {
  Parsed p;
  p.ok = CLyricTextParser::Parse(text, p.lyric);
  return p;
}

TEST(CantixLyricText, TagsAndOffset) {
  // Covers two tags on one line, blanks around a value, a tag name in capitals and a tag the
  // record has no place for.
  Parsed p = Parse(
      L"[offset:0][ti: 标题 ][AR:Singer]\n[al:Album]\n[by:Maker]\n[re:ignored]\n[offset:-250]\n"
      L"[00:01.00]line");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.lyric.strTitle, L"标题");
  EXPECT_EQ(p.lyric.strArtist, L"Singer");
  EXPECT_EQ(p.lyric.strAlbum, L"Album");
  EXPECT_EQ(p.lyric.strBy, L"Maker");
  EXPECT_FLOAT_EQ(p.lyric.fOffset, -0.25f);  // the last offset counts; it is kept, not applied
  EXPECT_EQ(p.lyric.nWordTimed, 0);
  EXPECT_EQ(p.lyric.nReserved, 1);
  // The line stays at 1.000 although the offset is -0.25 s.
  EXPECT_EQ(Describe(p.lyric), Lines{"1.000+0.000 line@1.000+0.000"});

  // 300 ms gives 0.3 s; the later "x1" doesn't reset it to 0. The stamp "[00:01]" shows that the
  // fraction may be missing.
  EXPECT_FLOAT_EQ(Parse(L"[offset:300]\n[offset:x1]\n[00:01]a").lyric.fOffset, 0.3f);  // a malformed one is ignored
}

TEST(CantixLyricText, LineTimedLinesLastUntilTheNextLine) {
  // A line with two stamps becomes two lines with the same text, and the result is sorted by
  // start. The fraction is read by its digits: ".5" is 500 ms, ".345" is 345 ms, and a colon may
  // stand in for the point.
  Parsed p = Parse(L"[00:05.00][00:01.00]again\n[00:03.5]  mid  \n[01:02.345]late\n[00:04:10]colon\n[00:09]\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.lyric.nWordTimed, 0);
  // Lengths follow from the sorted starts: 3.5 - 1.0 = 2.5, and the empty line at 9 s lasts until
  // 1:02.345, so 62.345 - 9 = 53.345.
  EXPECT_EQ(Describe(p.lyric), (Lines{
                                   "1.000+2.500 again@1.000+2.500",
                                   "3.500+0.600 mid@3.500+0.600",
                                   "4.100+0.900 colon@4.100+0.900",
                                   "5.000+4.000 again@5.000+4.000",
                                   "9.000+53.345",  // an empty line has no word
                                   "62.345+0.000 late@62.345+0.000",
                               }));
}

TEST(CantixLyricText, WordTimedLines) {
  Parsed p = Parse(
      L"[2000,1500]世(2000,500)界(2500,1000)\n"
      L"[1000,900]Love (you)(1000,400) so( 1400 , 500 )trailing\n"  // "(you)" is text, the tail has no stamp
      L"[4000,500]\n"                                               // kept without words
      L"[5000,600]b(5300,300)a(5000,300)\n");                       // words ordered by start
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.lyric.nWordTimed, 1);
  // The lines are sorted by start too, though the text has 2000 before 1000. Blanks within a stamp
  // are ignored, but the one before "so" belongs to the word and stays.
  EXPECT_EQ(Describe(p.lyric), (Lines{
                                   "1.000+0.900 Love (you)@1.000+0.400  so@1.400+0.500",
                                   "2.000+1.500 世@2.000+0.500 界@2.500+1.000",
                                   "4.000+0.500",
                                   "5.000+0.600 a@5.000+0.300 b@5.300+0.300",
                               }));
}

TEST(CantixLyricText, WordStampsInAngleBrackets) {
  Parsed p = Parse(
      L"[00:01.00]<00:01.00>Hel<00:01.50>lo<00:02.00>\n"
      L"[00:03.00]lead <00:03.20>one<00:03.60>two\n"  // text before the first stamp has no time of its own
      L"[6000,1000]<00:06.00>x<00:06.50>y\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.lyric.nWordTimed, 1);
  // A word ends at the next stamp, so the closing "<00:02.00>" gives "lo" 0.5 s and adds no word.
  // Without one the word runs to the end of its line: "two" from 3.6 to 6.0, where the next line
  // starts, and "y" from 6.5 to 7.0, the stated 6 s + 1 s.
  EXPECT_EQ(Describe(p.lyric), (Lines{
                                   "1.000+2.000 Hel@1.000+0.500 lo@1.500+0.500",
                                   "3.000+3.000 one@3.200+0.400 two@3.600+2.400",
                                   "6.000+1.000 x@6.000+0.500 y@6.500+0.500",
                               }));
}

TEST(CantixLyricText, BadStampsAreSkippedWithWhatTheyTime) {
  // Each text mixes bad stamps with at least one good one, so Parse must succeed and lose only the
  // bad parts. In the angle case "a" would end at 1.2, before its start at 1.5, and goes; "b" runs
  // from 1.2 to 1.8, past the negative stamp, which takes "c" with it.
  const struct {
    const wchar_t* text;
    Lines lines;
  } cases[] = {
      {L"[-00:01.00]negative\n[00:02.00]kept", {"2.000+0.000 kept@2.000+0.000"}},
      {L"[00:75.00]bad seconds\n[00:02.00]kept", {"2.000+0.000 kept@2.000+0.000"}},
      {L"[00:01.00][-00:03.00]one bad of two", {"1.000+0.000 one bad of two@1.000+0.000"}},
      {L"[00:01.00abc]junk\n[1:2:3:4]junk\n[]junk\n[00:01.00 unclosed\n[00:02.00]kept",
       {"2.000+0.000 kept@2.000+0.000"}},
      {L"[99999999999:00.00]huge\n[123456789012345,1]huge\n[00:02.00]kept", {"2.000+0.000 kept@2.000+0.000"}},
      {L"[-1000,500]a(-1000,500)\n[1000,500]a(1000,500)", {"1.000+0.500 a@1.000+0.500"}},
      {L"[1000,900]a(1000,300)neg(-5,100)b(1300,300)", {"1.000+0.900 a@1.000+0.300 b@1.300+0.300"}},
      // A word that starts before the word before it ends is skipped; one that starts at its end is not.
      {L"[1000,900]a(1000,300)over(1200,300)b(1300,300)", {"1.000+0.900 a@1.000+0.300 b@1.300+0.300"}},
      // Angle stamps running backwards or negative take their word with them.
      {L"[00:01.00]<00:01.50>a<00:01.20>b<-00:01.60>c<00:01.80>d", {"1.000+0.000 b@1.200+0.600 d@1.800+0.000"}},
      {L"[00:01.00][ti:text]", {"1.000+0.000 [ti:text]@1.000+0.000"}},  // a bracket after a stamp is text
      {L"\xFEFF[00:01.00]\xFEFFmark", {"1.000+0.000 mark@1.000+0.000"}},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_TRUE(p.ok) << win::WideToUtf8(c.text);
    EXPECT_EQ(Describe(p.lyric), c.lines) << win::WideToUtf8(c.text);
  }
}

TEST(CantixLyricText, TextWithoutATimedLineIsNoLyric) {
  // The last text has a valid time but no closing bracket, which doesn't count as a stamp.
  for (const wchar_t* text : {L"", L"just words\nand more", L"[ti:only tags]\n[ar:x]", L"[-00:01.00]neg",
                              L"<?xml version=\"1.0\"?><ZrcInfos/>", L"[00:01.00"}) {
    LyricInfo lyric;
    EXPECT_FALSE(CLyricTextParser::Parse(text, lyric)) << win::WideToUtf8(text);
    EXPECT_TRUE(lyric.vecLines.empty());
  }
  // Starts with a line already in the record, so it shows that Parse clears old lines even when it
  // fails, while the title it read is kept.
  LyricInfo lyric;
  lyric.vecLines.push_back(std::make_unique<LyricSentence>());
  EXPECT_FALSE(CLyricTextParser::Parse(L"[ti:t]", lyric));  // the record is reset first
  EXPECT_TRUE(lyric.vecLines.empty());
  EXPECT_EQ(lyric.strTitle, L"t");
}

TEST(CantixLyricText, LineBreaksOfEveryKind) {
  // A lone "\r" ends a line as well, and the blank line before "d" adds no entry.
  Parsed p = Parse(L"[00:01.00]a\r\n[00:02.00]b\r[00:03.00]c\n\n[00:04.00]d\r\n");
  EXPECT_EQ(Describe(p.lyric), (Lines{"1.000+1.000 a@1.000+1.000", "2.000+1.000 b@2.000+1.000",
                                      "3.000+1.000 c@3.000+1.000", "4.000+0.000 d@4.000+0.000"}));
}

TEST(CantixLyricText, AtMostTenThousandLinesAndAThousandWordsALine) {
  std::wstring text;
  // One line more than the cap, at 10 ms steps. The last one kept is i = 9999, which starts at
  // 99990 ms, or 99.99 s.
  for (int i = 0; i < 10001; ++i)
    text += L"[" + std::to_wstring(i * 10) + L",10]w(" + std::to_wstring(i * 10) + L",10)\n";
  Parsed p = Parse(text);
  ASSERT_EQ(p.lyric.vecLines.size(), CLyricTextParser::kMaxLines);
  EXPECT_FLOAT_EQ(p.lyric.vecLines.back()->fStart, 99.99f);

  // Repeated stamps count once each.
  text = L"[ti:x]\n";
  // 5001 text lines with two stamps each make 10002 timed lines, so a cap that counted text lines
  // would let too many through.
  for (int i = 0; i < 5001; ++i)
    text += L"[00:01.00][00:02.00]twice\n";
  EXPECT_EQ(Parse(text).lyric.vecLines.size(), CLyricTextParser::kMaxLines);

  for (bool angle : {false, true}) {
    text = L"[0,100000]";
    for (int i = 0; i < 1001; ++i) {
      const int ms = i * 10;
      // Both forms give word i the same start: for i = 123, 1230 ms is written as "<00:01.23>" or
      // as "w(1230,10)".
      text += angle ? win::FormatW(L"<00:%02d.%02d>w", ms / 1000, ms % 1000 / 10) : win::FormatW(L"w(%d,10)", ms);
    }
    p = Parse(text);
    ASSERT_EQ(p.lyric.vecLines.size(), 1u);
    EXPECT_EQ(p.lyric.vecLines[0]->vecWords.size(), CLyricTextParser::kMaxWordsPerLine) << angle;
  }
}

TEST(CantixLyricText, LongRunsOfOpeningBracketsStayCheap) {
  // Every "(" and "<" is a candidate stamp; with no closing one the scan must not restart from each of them.
  std::wstring text =
      L"[0,1000]" + std::wstring(200000, L'(') + L"a(0,10)\n[00:01.00]" + std::wstring(200000, L'<') + L"<00:01.00>b";
  // No time limit is checked; a scan that started over at each bracket would need about 200000² /
  // 2 = 20 billion steps per line, and would show as a test that hardly ends.
  Parsed p = Parse(text);
  // The valid stamp behind each run must still be found, so giving up on the whole line isn't a
  // way out.
  ASSERT_EQ(p.lyric.vecLines.size(), 2u);
  EXPECT_EQ(p.lyric.vecLines[0]->vecWords.size(), 1u);
  EXPECT_EQ(p.lyric.vecLines[1]->vecWords.size(), 1u);
}

}  // namespace
