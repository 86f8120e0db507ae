#pragma once
// The lyric records the host hands out: one record per lyric file (main lyric, translation or romanisation), its
// lines in time order, each line's words in time order. Times are seconds. A line's text lives only in its
// words; a line that was timed as a whole carries one word holding the whole text, and an empty line has no
// word. The host owns the records it hands out until its next load or its destruction; readers copy them.
#include <memory>
#include <string>
#include <vector>

struct LyricWord {
  std::wstring strText;
  float fStart = 0;
  float fDuration = 0;
  // The word's box; the host never measures, so these stay 0.
  float fX = 0;
  float fY = 0;
  float fWidth = 0;
  float fHeight = 0;
};

struct LyricSentence {
  float fStart = 0;
  float fDuration = 0;  // the line ends at fStart + fDuration
  std::vector<std::unique_ptr<LyricWord>> vecWords;
};

struct LyricInfo {
  // Non-zero when the lines carry times per word.
  int nWordTimed = 0;
  // Copied through by readers, never read.
  int nReserved = 1;
  std::wstring strArtist;  // "[ar:]"
  std::wstring strTitle;   // "[ti:]"
  std::wstring strAlbum;   // "[al:]"
  std::wstring strBy;      // "[by:]"
  // "[offset:ms]" / 1000; kept, not applied to the times.
  float fOffset = 0;
  std::vector<std::unique_ptr<LyricSentence>> vecLines;
};
