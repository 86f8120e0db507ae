#pragma once
// A record as short texts, one per line, for tests to compare: "start+duration word@start+duration ..." with
// times in seconds to the millisecond.
#include <CantixLyric/LyricRecords.h>
#include <win/text.h>

#include <string>
#include <vector>

namespace lyrictest {

inline std::vector<std::string> Describe(const LyricInfo& lyric) {
  std::vector<std::string> lines;
  for (const auto& line : lyric.vecLines) {
    if (!line) {
      lines.push_back("null");
      continue;
    }
    std::string text = win::FormatA("%.3f+%.3f", line->fStart, line->fDuration);
    for (const auto& word : line->vecWords)
      text += win::FormatA(" %s@%.3f+%.3f", win::WideToUtf8(word->strText).c_str(), word->fStart, word->fDuration);
    lines.push_back(text);
  }
  return lines;
}

}  // namespace lyrictest
