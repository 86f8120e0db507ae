#pragma once
// Turns a code-page-936 (GBK) text into its pinyin form: each Chinese character with a reading becomes its
// toneless syllable (u-umlaut as v), ASCII letters are lowered, full-width letters and digits become ASCII, and
// everything else is copied. No state; every member may be called from any thread.
#include <win/atlcoll.h>
#include <win/types.h>

#include <string>

// Character classes, OR-ed into the `types` result of Convert.
enum {
  PYCHAR_DIGIT = 1,
  PYCHAR_LETTER = 2,
  PYCHAR_HANZI = 4,
  PYCHAR_OTHER = 8,
};

struct CHARINFO {
  WORD wChar = 0;       // the (lowered or converted) byte, or a two-byte code with the trail byte high
  DWORD dwType = 0;     // one of the classes above
  std::string strPinyin;  // the syllable, empty unless PYCHAR_HANZI
};

struct HZINFO {
  WORD wHz = 0;     // the character's two bytes, trail byte high, lead byte low
  int nPyPos = 0;   // where its syllable starts in the pinyin string
};

struct PYINFO {
  WORD wChar = 0;   // as CHARINFO::wChar
  int nSrcPos = 0;  // byte offset of the character in the source text
};

class CPinyinConvert {
 public:
  virtual ~CPinyinConvert() = default;

  // One record per source character, in order.
  static BOOL Convert(std::string& src, CAtlArray<CHARINFO>& out, int& types);
  // The pinyin and plain strings, and one record per Chinese character with a reading.
  static BOOL Convert(std::string& src, std::string& pinyin, std::string& plain, int& types, CAtlArray<HZINFO>& out);
  // The two strings; for every source character, where its output starts in the pinyin string maps to its
  // PYINFO, and where it starts in the plain string maps to its source byte offset.
  static BOOL Convert(std::string& src,
                      std::string& pinyin,
                      std::string& plain,
                      int& types,
                      CAtlMap<int, PYINFO>& byPinyinPos,
                      CAtlMap<int, int>& byPlainPos);
};
