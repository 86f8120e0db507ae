#pragma once
// Reads timed lyric text into a lyric record. The text is outside input: a stamp that is negative, malformed or
// overlaps the word before it is skipped with what it times, never fatal; at most kMaxLines lines (a line with
// several stamps counts once per stamp) and kMaxWordsPerLine words a line are kept, the rest is dropped.
//
// Forms read, line by line (CR, LF or CRLF; a byte-order mark at a line's start is skipped):
// - tags "[ar:]", "[ti:]", "[al:]", "[by:]" and "[offset:ms]" (the offset is kept, not applied), several on a
//   line too; other tags are ignored;
// - word-timed lines "[start_ms,duration_ms]" followed by words "text(start_ms,duration_ms)", absolute times;
//   such a line with no word is kept empty;
// - line-timed lines "[mm:ss.xx]text" (also "[mm:ss]", "[mm:ss.x]", "[mm:ss.xxx]", "[mm:ss:xx]"); several stamps
//   repeat the line; a line lasts until the next line starts, the last one 0 s;
// - words with "<mm:ss.xx>" stamps before them, after either kind of line stamp: a word lasts until the next
//   word stamp, the last one until its line ends.
// Any word-timed line, or any word with its own stamp, makes the record word-timed; a line-timed line then holds
// its text as one word. Lines are ordered by start (stable), words by start.
#include <string_view>

struct LyricInfo;

class CLyricTextParser {
 public:
  static constexpr size_t kMaxLines = 10000;
  static constexpr size_t kMaxWordsPerLine = 1000;

  // Fills `out` (reset first) from the text. False when the text holds no timed line; `out` then holds only the
  // tags it had.
  static bool Parse(std::wstring_view text, LyricInfo& out);
};
