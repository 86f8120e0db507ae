/*
 * Copies parsed lyric records into lines and words the layout owns, then tells for a moment of
 * playback which line is current and how much of a line is sung. Assignment empties the layout and
 * builds new lines whose own boxes are zero. Progress by time works straight after that copy,
 * while progress by word needs nX, nWidth and the word boxes filled in first. Nothing here sorts
 * lines, so the lookup depends on the order they were copied in.
 */
#include <LyricModel/LyricStructs.h>

#include <CantixCommon/Log.h>
#include <CantixLyric/LyricRecords.h>

// The line's own nX, nY, nWidth and nHeight are not written, so a reused line keeps the box it
// had.
void LyricLine::AssignFromHost(const LyricSentence& line) {
  fStart = line.fStart;
  fDuration = line.fDuration;
  ClearWords();
  vecWords.reserve(line.vecWords.size());
  for (const auto& hostWord : line.vecWords) {
    if (!hostWord)
      continue;
    auto word = std::make_unique<LyricWordInfo>();
    word->strText = hostWord->strText;
    word->fStart = hostWord->fStart;
    word->fDuration = hostWord->fDuration;
    word->fX = hostWord->fX;
    word->fY = hostWord->fY;
    word->fWidth = hostWord->fWidth;
    word->fHeight = hostWord->fHeight;
    vecWords.push_back(std::move(word));
  }
}

std::wstring LyricLine::GetText() const {
  std::wstring text;
  for (const auto& word : vecWords) {
    if (word)
      text += word->strText;
  }
  return text;
}

void LyricLine::SetEvenTiming(const std::wstring& text, float start, float end) {
  fStart = start;
  fDuration = end - start;
  ClearWords();
  const size_t n = text.size();
  // Leaves a timed line without words and keeps the division below from dividing by zero.
  if (n == 0)
    return;
  // "abcd" from 2 to 4 gives a share of 0.5 and words starting at 2, 2.5, 3 and 3.5.
  const float share = fDuration / float(n);
  for (size_t i = 0; i < n; ++i)
    AddWord(text[i], fStart + share * float(i), share);
}

void LyricLine::AddWord(wchar_t character, float start, float duration) {
  auto word = std::make_unique<LyricWordInfo>();
  word->strText.assign(1, character);
  word->fStart = start;
  word->fDuration = duration;
  // Null entries and equal starts are passed over, so when start equals end in SetEvenTiming the
  // characters still keep their text order.
  auto at = vecWords.begin();
  while (at != vecWords.end() && !(*at && (*at)->fStart > start))
    ++at;
  vecWords.insert(at, std::move(word));
}

void LyricLine::ClearWords() {
  vecWords.clear();
}

LyricLayout& LyricLayout::operator=(const LyricInfo& lyric) {
  // Destroys the old lines, so pointers into them or their words are invalid from here on.
  Clear();
  nWordTimed = lyric.nWordTimed;
  nReserved = lyric.nReserved;
  strArtist = lyric.strArtist;
  strTitle = lyric.strTitle;
  strAlbum = lyric.strAlbum;
  strBy = lyric.strBy;
  fOffset = lyric.fOffset;
  vecLines.reserve(lyric.vecLines.size());
  for (const auto& hostLine : lyric.vecLines) {
    if (!hostLine)
      continue;
    auto line = std::make_unique<LyricLine>();
    line->AssignFromHost(*hostLine);
    vecLines.push_back(std::move(line));
  }
  return *this;
}

void LyricLayout::AssignCompact(const LyricInfo& lyric) {
  *this = lyric;
}

void LyricLayout::Clear() {
  vecLines.clear();
  nWordTimed = 0;
  nReserved = 1;
  strArtist.clear();
  strTitle.clear();
  strAlbum.clear();
  strBy.clear();
  fOffset = 0;
}

void LyricLayout::CheckLines() {
  size_t examined = vecLines.size();
  if (!nWordTimed && examined > 0)
    --examined;
  for (size_t i = 0; i < examined;) {
    const LyricLine* line = vecLines[i].get();
    if (line && line->vecWords.empty() && line->GetText().empty()) {
      vecLines.erase(vecLines.begin() + std::ptrdiff_t(i));
      // The next line has moved into slot i, so i stays and the bound shrinks instead. With three
      // line-timed lines examined is 2; erasing the first makes it 1, and the kept last line, now
      // at index 1, is still not examined.
      --examined;
    } else {
      ++i;
    }
  }
}

int LyricLayout::FindLineAt(float t) const {
  const auto nullLine = [] {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:pLine", L"LyricStructs", 387);
    return 0;
  };
  if (vecLines.empty())
    return 0;
  const LyricLine* first = vecLines.front().get();
  const LyricLine* last = vecLines.back().get();
  if (!first || !last)
    return nullLine();
  if (t <= first->fStart + first->fDuration)
    return 0;
  if (t >= last->fStart)
    return int(vecLines.size() - 1);
  // With lines at 1-3, 5-8 and 10-12, t = 4 lies after the end at 3 and before the end at 8, which
  // gives index 1.
  float previousEnd = 0;
  for (size_t i = 0; i < vecLines.size(); ++i) {
    const LyricLine* line = vecLines[i].get();
    if (!line)
      return nullLine();
    const float end = line->fStart + line->fDuration;
    if (previousEnd < t && t <= end)
      return int(i);
    previousEnd = end;
  }
  return 0;
}

float LyricLayout::GetLineProgress(int index, float t) const {
  if (vecLines.empty() || index < 0 || size_t(index) >= vecLines.size() || !vecLines[size_t(index)])
    return 0;
  const LyricLine& line = *vecLines[size_t(index)];
  if (!nWordTimed) {
    // A line without length (the last line of a line-timed lyric) is sung once it starts.
    if (line.fDuration <= 0)
      return t >= line.fStart ? 1.0f : 0.0f;
    // A line starting at 10 and lasting 4 gives 0.25 at t = 11, -0.25 at 9 and 1.5 at 16.
    return (t - line.fStart) / line.fDuration;
  }
  const std::vector<std::unique_ptr<LyricWordInfo>>& words = line.vecWords;
  const float width = float(line.nWidth);
  if (words.empty() || width <= 0)
    return 0;
  const float left = float(line.nX);
  // Each quotient and product is rounded to float before the sum, as the windows expect.
  const auto inWord = [&](const LyricWordInfo& w) {
    // With the line at x 100 and 200 wide, a word at x 150, 40 wide, starts at 0.25. Halfway
    // through its time it adds 20 / 200, giving 0.35.
    const float from = (w.fX - left) / width;
    // A word without length is sung the moment it starts.
    if (w.fDuration <= 0)
      return from + w.fWidth / width;
    const float part = (t - w.fStart) / w.fDuration;
    const float sung = part * w.fWidth;
    return sung / width + from;
  };
  // The last word has no successor to bound a pause, so it is handled after the loop.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const LyricWordInfo* w = words[i].get();
    const LyricWordInfo* next = words[i + 1].get();
    if (!w || !next)
      return 0;
    const float end = w->fStart + w->fDuration;
    if (t >= w->fStart && t < end)
      return inWord(*w);
    // In the pause between two words progress rests at the right edge of the finished word.
    if (t >= end && t < next->fStart) {
      const float from = (w->fX - left) / width;
      const float rest = w->fWidth / width;
      return from + rest;
    }
  }
  const LyricWordInfo* lastWord = words.back().get();
  if (lastWord && t > lastWord->fStart)
    return inWord(*lastWord);
  return 0;
}
