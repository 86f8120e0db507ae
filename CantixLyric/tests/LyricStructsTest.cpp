// The client's line model: copies of the host's records, clean-up of empty lines, the current line and the
// progress through it.
#include <gtest/gtest.h>

#include <CantixLyric/LyricRecords.h>
#include <LyricModel/LyricStructs.h>

#include <cmath>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace {

std::unique_ptr<LyricLine> Line(float start, float duration, const std::wstring& text = L"") {
  auto line = std::make_unique<LyricLine>();
  line->fStart = start;
  line->fDuration = duration;
  if (!text.empty()) {
    auto word = std::make_unique<LyricWordInfo>();
    word->strText = text;
    word->fStart = start;
    word->fDuration = duration;
    line->vecWords.push_back(std::move(word));
  }
  return line;
}

// Three word-timed lines: 10-12, 15-18, 20-25 (a pause from 12 to 15 and from 18 to 20).
void ThreeLines(LyricLayout& layout) {
  layout.nWordTimed = 1;
  layout.vecLines.push_back(Line(10, 2, L"a"));
  layout.vecLines.push_back(Line(15, 3, L"b"));
  layout.vecLines.push_back(Line(20, 5, L"c"));
}

TEST(LyricLayout, FindLineAtFollowsTheLinesAndTakesTheNextLineInAPause) {
  LyricLayout layout;
  ThreeLines(layout);
  const struct {
    float t;
    int line;
  } cases[] = {
      {0, 0},     // before the first line
      {11, 0},    // during it
      {12, 0},    // at its end
      {13, 1},    // in the pause before line 1
      {15, 1},    // line 1 starts
      {18, 1},    // and ends
      {18.5, 2},  // pause before the last line
      {20, 2},    // the last line starts
      {99, 2},    // long after it
  };
  for (const auto& c : cases)
    EXPECT_EQ(layout.FindLineAt(c.t), c.line) << "t = " << c.t;
}

TEST(LyricLayout, FindLineAtWithoutLinesOrWithANullLine) {
  LyricLayout empty;
  EXPECT_EQ(empty.FindLineAt(5), 0);

  LyricLayout layout;
  ThreeLines(layout);
  layout.vecLines[1].reset();
  LogCapture log;
  EXPECT_EQ(layout.FindLineAt(11), 0);  // decided before the null line: no log
  EXPECT_EQ(layout.FindLineAt(22), 2);
  EXPECT_TRUE(log.Texts().empty());
  EXPECT_EQ(layout.FindLineAt(13), 0);  // the search reaches the null line
  EXPECT_EQ(log.Texts(), std::vector<std::wstring>{L"Assert failed!! File:LyricStructs, line:387, operation:pLine"});
}

// A measured line at x = 100, 200 px wide, of three words: 10-11 s (x 100, 50 px), 12-14 s (x 150, 100 px) and
// 14-15 s (x 250, 50 px).
void MeasuredLine(LyricLayout& layout) {
  layout.nWordTimed = 1;
  auto line = std::make_unique<LyricLine>();
  line->fStart = 10;
  line->fDuration = 5;
  line->nX = 100;
  line->nWidth = 200;
  const struct { float start, duration, x, width; } words[] = {{10, 1, 100, 50}, {12, 2, 150, 100}, {14, 1, 250, 50}};
  for (const auto& w : words) {
    auto word = std::make_unique<LyricWordInfo>();
    word->strText = L"w";
    word->fStart = w.start;
    word->fDuration = w.duration;
    word->fX = w.x;
    word->fWidth = w.width;
    line->vecWords.push_back(std::move(word));
  }
  layout.vecLines.push_back(std::move(line));
}

TEST(LyricLayout, GetLineProgressThroughWordsAndTheGapsBetweenThem) {
  LyricLayout layout;
  MeasuredLine(layout);
  const struct {
    float t;
    float progress;
  } cases[] = {
      {9, 0},          // before the first word
      {10.5, 0.125f},  // half of the first word: 25 of 200 px
      {11.5, 0.25f},   // between words: up to the end of the first word
      {13, 0.5f},      // half of the second word: 50 + 50 px
      {14.5, 0.875f},  // half of the last word: 150 + 25 px
      {16, 1.25f},     // after the last word's end: above 1, the callers clamp
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(layout.GetLineProgress(0, c.t), c.progress) << "t = " << c.t;
}

TEST(LyricLayout, GetLineProgressOfLinesItCannotMeasure) {
  LyricLayout empty;
  EXPECT_EQ(empty.GetLineProgress(0, 5), 0);

  LyricLayout layout;
  MeasuredLine(layout);
  EXPECT_EQ(layout.GetLineProgress(1, 10.5), 0);   // no such line
  EXPECT_EQ(layout.GetLineProgress(-1, 10.5), 0);  // nor this
  layout.vecLines[0]->nWidth = 0;                  // not measured yet
  EXPECT_EQ(layout.GetLineProgress(0, 10.5), 0);
  layout.vecLines[0]->nWidth = 200;
  layout.vecLines[0]->vecWords[1].reset();  // a null word ends the walk
  EXPECT_EQ(layout.GetLineProgress(0, 13), 0);
  layout.vecLines[0]->vecWords.clear();
  EXPECT_EQ(layout.GetLineProgress(0, 13), 0);

  // A last word without length is sung as soon as it starts: never an infinite or NaN fraction.
  LyricLayout still;
  MeasuredLine(still);
  still.vecLines[0]->vecWords[2]->fDuration = 0;
  EXPECT_FLOAT_EQ(still.GetLineProgress(0, 14.5), 1.0f);
}

TEST(LyricLayout, GetLineProgressOfALineTimedLayoutGoesByTime) {
  LyricLayout layout;
  layout.vecLines.push_back(Line(10, 4, L"first"));
  layout.vecLines.push_back(Line(14, 0, L"last"));  // the last line of a line-timed lyric has no length
  EXPECT_FLOAT_EQ(layout.GetLineProgress(0, 11), 0.25f);
  EXPECT_FLOAT_EQ(layout.GetLineProgress(0, 16), 1.5f);  // not clamped here
  EXPECT_FLOAT_EQ(layout.GetLineProgress(0, 9), -0.25f);
  EXPECT_EQ(layout.GetLineProgress(1, 13), 0.0f);
  EXPECT_EQ(layout.GetLineProgress(1, 14), 1.0f);
  EXPECT_FALSE(std::isnan(layout.GetLineProgress(1, 14)));
}

TEST(LyricLayout, CheckLinesKeepsTheLastLineOfALineTimedLayoutOnly) {
  for (int wordTimed : {0, 1}) {
    LyricLayout layout;
    layout.nWordTimed = wordTimed;
    layout.vecLines.push_back(Line(1, 1, L"one"));
    layout.vecLines.push_back(Line(2, 1));  // empty
    layout.vecLines.push_back(Line(3, 1));  // empty
    layout.vecLines.push_back(nullptr);     // null entries stay
    layout.vecLines.push_back(Line(5, 1, L"two"));
    auto blank = Line(6, 1);  // a word with empty text is still a word
    blank->AddWord(L'x', 6, 1);
    blank->vecWords[0]->strText.clear();
    layout.vecLines.push_back(std::move(blank));
    layout.vecLines.push_back(Line(7, 0));  // empty last line
    layout.CheckLines();

    std::vector<float> starts;
    for (const auto& line : layout.vecLines)
      starts.push_back(line ? line->fStart : -1);
    if (wordTimed)
      EXPECT_EQ(starts, (std::vector<float>{1, -1, 5, 6})) << "word-timed";
    else
      EXPECT_EQ(starts, (std::vector<float>{1, -1, 5, 6, 7})) << "line-timed";
  }
}

TEST(LyricLine, SetEvenTimingSpreadsTheCharactersOverTheLine) {
  LyricLine line;
  line.AddWord(L'z', 0, 1);  // replaced
  line.SetEvenTiming(L"……", 10.0f, 13.0f);
  EXPECT_FLOAT_EQ(line.fStart, 10.0f);
  EXPECT_FLOAT_EQ(line.fDuration, 3.0f);
  ASSERT_EQ(line.vecWords.size(), 2u);
  EXPECT_EQ(line.vecWords[0]->strText, L"…");
  EXPECT_FLOAT_EQ(line.vecWords[0]->fStart, 10.0f);
  EXPECT_FLOAT_EQ(line.vecWords[0]->fDuration, 1.5f);
  EXPECT_FLOAT_EQ(line.vecWords[1]->fStart, 11.5f);
  EXPECT_FLOAT_EQ(line.vecWords[1]->fDuration, 1.5f);
  EXPECT_EQ(line.GetText(), L"……");

  line.SetEvenTiming(L"", 20, 21);
  EXPECT_TRUE(line.vecWords.empty());
  EXPECT_FLOAT_EQ(line.fDuration, 1.0f);
}

TEST(LyricLine, AddWordKeepsStartOrderAndPutsEqualStartsAfter) {
  LyricLine line;
  line.AddWord(L'b', 2, 1);
  line.AddWord(L'a', 1, 1);
  line.AddWord(L'd', 3, 1);
  line.AddWord(L'c', 2, 1);  // same start as 'b': after it
  EXPECT_EQ(line.GetText(), L"abcd");
  line.vecWords[1].reset();  // null entries are skipped by the text and never compared
  line.AddWord(L'e', 9, 1);
  EXPECT_EQ(line.GetText(), L"acde");
}

TEST(LyricLayout, AssignmentIsADeepCopyOfTheHostRecord) {
  LyricInfo host;
  host.nWordTimed = 1;
  host.nReserved = 7;
  host.strArtist = L"歌手";
  host.strTitle = L"Title";
  host.strAlbum = L"Album";
  host.strBy = L"By";
  host.fOffset = -0.25f;
  auto line = std::make_unique<LyricSentence>();
  line->fStart = 1;
  line->fDuration = 2;
  for (const wchar_t* text : {L"你", L"好"}) {
    auto word = std::make_unique<LyricWord>();
    word->strText = text;
    word->fStart = text[0] == L'你' ? 1.0f : 2.0f;
    word->fDuration = 1;
    word->fX = 3;
    word->fY = 4;
    word->fWidth = 5;
    word->fHeight = 6;
    line->vecWords.push_back(std::move(word));
  }
  line->vecWords.insert(line->vecWords.begin() + 1, nullptr);  // null words are skipped
  host.vecLines.push_back(std::move(line));
  host.vecLines.push_back(nullptr);  // and so are null lines
  host.vecLines.push_back(std::make_unique<LyricSentence>());

  LyricLayout layout;
  layout.vecLines.push_back(Line(50, 1, L"old"));  // replaced
  layout = host;
  EXPECT_EQ(layout.nWordTimed, 1);
  EXPECT_EQ(layout.nReserved, 7);
  EXPECT_EQ(layout.strArtist, L"歌手");
  EXPECT_EQ(layout.strTitle, L"Title");
  EXPECT_EQ(layout.strAlbum, L"Album");
  EXPECT_EQ(layout.strBy, L"By");
  EXPECT_FLOAT_EQ(layout.fOffset, -0.25f);
  ASSERT_EQ(layout.vecLines.size(), 2u);
  const LyricLine& first = *layout.vecLines[0];
  EXPECT_FLOAT_EQ(first.fStart, 1);
  EXPECT_FLOAT_EQ(first.fDuration, 2);
  EXPECT_EQ(first.GetText(), L"你好");
  ASSERT_EQ(first.vecWords.size(), 2u);
  EXPECT_FLOAT_EQ(first.vecWords[1]->fStart, 2);
  EXPECT_FLOAT_EQ(first.vecWords[1]->fX, 3);
  EXPECT_FLOAT_EQ(first.vecWords[1]->fY, 4);
  EXPECT_FLOAT_EQ(first.vecWords[1]->fWidth, 5);
  EXPECT_FLOAT_EQ(first.vecWords[1]->fHeight, 6);
  EXPECT_EQ(first.nWidth, 0);
  EXPECT_TRUE(layout.vecLines[1]->vecWords.empty());

  // The copy is the layout's own: the host record may go, and changes stay on one side.
  layout.vecLines[0]->vecWords[0]->strText = L"changed";
  EXPECT_EQ(host.vecLines[0]->vecWords[0]->strText, L"你");
  host = LyricInfo();
  EXPECT_EQ(layout.vecLines[0]->GetText(), L"changed好");

  LyricLayout compact;
  compact.AssignCompact(host);
  EXPECT_TRUE(compact.vecLines.empty());
  EXPECT_EQ(compact.nReserved, 1);

  layout.Clear();
  EXPECT_TRUE(layout.vecLines.empty());
  EXPECT_EQ(layout.nWordTimed, 0);
  EXPECT_EQ(layout.nReserved, 1);
  EXPECT_TRUE(layout.strArtist.empty() && layout.strTitle.empty() && layout.strAlbum.empty() && layout.strBy.empty());
  EXPECT_EQ(layout.fOffset, 0);
}

}  // namespace
