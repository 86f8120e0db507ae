/*
 * Walks the record as parsed first, then copies it into a LyricLayout, gives each line and word a
 * box, and queries that layout at a list of times.
 */
#include "LyricChecks.h"

#include <CantixLyric/CLyricTextParser.h>
#include <CantixLyric/LyricRecords.h>
#include <LyricModel/LyricStructs.h>

#include <cmath>
#include <cstdlib>
#include <vector>

void CheckLyric(const LyricInfo& lyric) {
  if (lyric.vecLines.size() > CLyricTextParser::kMaxLines)
    abort();
  float previousStart = 0;
  for (const auto& line : lyric.vecLines) {
    if (!line || line->fStart < previousStart || line->fDuration < 0 ||
        line->vecWords.size() > CLyricTextParser::kMaxWordsPerLine)
      abort();
    previousStart = line->fStart;
    // Restarts at 0 for each line, so word order is judged within one line and a negative start
    // fails.
    float previousWord = 0;
    for (const auto& word : line->vecWords) {
      if (!word || word->fStart < previousWord || word->fDuration < 0 || word->strText.empty())
        abort();
      previousWord = word->fStart;
    }
  }

  LyricLayout layout;
  layout = lyric;
  for (const auto& line : layout.vecLines) {
    line->nX = 5;
    line->nWidth = int(line->vecWords.size()) * 10;
    for (size_t i = 0; i < line->vecWords.size(); ++i) {
      // Boxes touch: of three words the last spans 25 to 35, which is also where the line's box
      // ends.
      line->vecWords[i]->fX = float(5 + 10 * i);
      line->vecWords[i]->fWidth = 10;
    }
  }
  layout.CheckLines();
  std::vector<float> times = {0, -1};
  for (const auto& line : layout.vecLines) {
    times.push_back(line->fStart);
    times.push_back(line->fStart + line->fDuration / 2);
    times.push_back(line->fStart + line->fDuration);
    if (times.size() > 3000)
      break;
  }
  for (float t : times) {
    // Index 0 passes even when there are no lines, so the progress call below also runs on an
    // empty layout.
    const int index = layout.FindLineAt(t);
    if (index < 0 || (index > 0 && size_t(index) >= layout.vecLines.size()))
      abort();
    if (std::isnan(layout.GetLineProgress(index, t)))
      abort();
  }
}
