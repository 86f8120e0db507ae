#pragma once
// The client's own copy of a lyric that the lyric host parsed (<CantixLyric/LyricRecords.h>): the model behind
// the lyric windows of the recording dialog and of the live rooms, which add display data to it (the measured
// boxes of lines and words), give empty lines a timing and ask where the singing is. One LyricLayout per lyric
// text (original, translation or romanisation). Times are seconds, positions pixels.
//
// A layout owns its lines and a line its words (entries may be null; every operation skips or stops at them as
// documented). Copies from the host's records are deep, and layouts are never copied shallowly. Not locked: the
// windows guard their layouts themselves.
#include <memory>
#include <string>
#include <vector>

struct LyricInfo;
struct LyricSentence;

struct LyricWordInfo {
  std::wstring strText;  // one character when the client builds the word, else the host's word text
  float fStart = 0;
  float fDuration = 0;
  // The measured box, in the coordinates of the line's box (x absolute); 0 until a window measures the line.
  float fX = 0;
  float fY = 0;
  float fWidth = 0;
  float fHeight = 0;
};

struct LyricLine {
  float fStart = 0;
  float fDuration = 0;                                   // the line ends at fStart + fDuration
  std::vector<std::unique_ptr<LyricWordInfo>> vecWords;  // ascending start
  // The measured box of the whole line text; 0 until measured.
  int nX = 0;
  int nY = 0;
  int nWidth = 0;
  int nHeight = 0;

  // Takes the host line's times and a copy of its non-null words (text, times and box), in place of its own.
  void AssignFromHost(const LyricSentence& line);
  // The word texts in order.
  std::wstring GetText() const;
  // The line runs from start to end; every character of the text becomes a word of an equal share of it.
  void SetEvenTiming(const std::wstring& text, float start, float end);
  // A word of one character, inserted after every word that starts no later than it.
  void AddWord(wchar_t character, float start, float duration);
  void ClearWords();
};

struct LyricLayout {
  int nWordTimed = 0;  // non-zero when the lines carry per-word times
  int nReserved = 1;   // copied from the host, never read
  std::wstring strArtist;
  std::wstring strTitle;
  std::wstring strAlbum;
  std::wstring strBy;
  float fOffset = 0;
  std::vector<std::unique_ptr<LyricLine>> vecLines;  // time order

  LyricLayout() = default;
  LyricLayout(const LyricLayout&) = delete;
  LyricLayout& operator=(const LyricLayout&) = delete;

  // Clear, then a deep copy of the host's record; null host lines are skipped.
  LyricLayout& operator=(const LyricInfo& lyric);
  // The same copy, for the audience window.
  void AssignCompact(const LyricInfo& lyric);
  // Deletes every line; flags, tags and offset back to those of a new layout.
  void Clear();
  // Removes the lines that have neither text nor words; the last line of a line-timed layout stays (it marks the
  // end). Null entries stay.
  void CheckLines();
  // The line shown at t (word-timed layouts): 0 until line 0 ends, the last line from its start on, else the
  // first line that ends at or after t and after the previous line's end (so in a pause the next line is
  // current). 0 without lines; a null line on the way is logged and gives 0.
  int FindLineAt(float t) const;
  // How much of the line is sung at t: by time for a line-timed layout ((t - start) / duration, unclamped), by
  // the measured word boxes for a word-timed one (above 1 after the last word's end: callers clamp). 0 for an
  // index out of range, a null or word-less line, or a line not measured yet (width 0).
  float GetLineProgress(int index, float t) const;
};
