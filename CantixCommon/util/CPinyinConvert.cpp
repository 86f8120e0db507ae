/*
 * Turns code-page-936 text into pinyin in one pass. Scan walks the bytes, ScanOne classifies each
 * character and prepares its two outputs, and each Convert overload passes a visitor that stores
 * what its caller wants. The pinyin output replaces a hanzi by its syllable, while the plain
 * output keeps its two bytes; letters are lower-cased in both.
 */
#include <CantixCommon/CPinyinConvert.h>

#include "util/PinyinTable.h"

namespace {

struct Step {
  WORD value;
  DWORD type;
  const char* syllable;  // set for PYCHAR_HANZI
  std::string outPinyin;
  std::string outPlain;
  int length;
};

// Reads the character at `i` of the code-page-936 bytes.
Step ScanOne(const std::string& src, size_t i) {
  unsigned c = static_cast<unsigned char>(src[i]);
  bool last = i + 1 >= src.size();
  unsigned t = last ? 0 : static_cast<unsigned char>(src[i + 1]);
  Step s{0, PYCHAR_OTHER, nullptr, {}, {}, 1};
  // A lead byte at the very end has no trail byte, so it is taken as a single character, which
  // keeps substr and the step length inside the text.
  if (c < 0x81 || last) {
    char b = static_cast<char>(c);
    if (c >= 'A' && c <= 'Z') {
      b = static_cast<char>(c - 'A' + 'a');
      s.type = PYCHAR_LETTER;
    } else if (c >= 'a' && c <= 'z') {
      s.type = PYCHAR_LETTER;
    } else if (c >= '0' && c <= '9') {
      s.type = PYCHAR_DIGIT;
    }
    s.value = static_cast<unsigned char>(b);
    s.outPinyin.assign(1, b);
    s.outPlain = s.outPinyin;
    return s;
  }
  s.length = 2;
  // The first byte goes in the low half: bytes B0 A1 give 0xA1B0.
  s.value = static_cast<WORD>((t << 8) | c);
  std::string both = src.substr(i, 2);
  auto single = [&](char b, DWORD type) {
    s.type = type;
    s.value = static_cast<unsigned char>(b);
    s.outPinyin.assign(1, b);
    s.outPlain = s.outPinyin;
  };
  if (t < 0x41 || c == 0xA2 || c == 0xA6) {
    s.outPinyin = s.outPlain = both;
    return s;
  }
  // Full-width digits and letters shrink to one ASCII byte in both outputs, though the step still
  // consumes two: A3 C1 becomes "a".
  if (c == 0xA3) {  // full-width ASCII
    if (t >= 0xB0 && t <= 0xB9)
      single(static_cast<char>('0' + (t - 0xB0)), PYCHAR_DIGIT);
    else if (t >= 0xC1 && t <= 0xDA)
      single(static_cast<char>('a' + (t - 0xC1)), PYCHAR_LETTER);
    else if (t >= 0xE1 && t <= 0xFA)
      single(static_cast<char>('a' + (t - 0xE1)), PYCHAR_LETTER);
    else
      s.outPinyin = s.outPlain = both;
    return s;
  }
  const char* syl = melodex::pinyin::Syllable(c, t);
  if (syl != nullptr && *syl != '\0') {
    s.type = PYCHAR_HANZI;
    s.syllable = syl;
    s.outPinyin = syl;
    s.outPlain = both;
  } else {
    s.outPinyin = s.outPlain = both;
  }
  return s;
}

// Walks the text once; `visit` gets each step and the start positions of its output and its source offset.
template <class Visit>
void Scan(const std::string& src, std::string* pinyin, std::string* plain, int& types, Visit visit) {
  types = 0;
  if (pinyin)
    pinyin->clear();
  if (plain)
    plain->clear();
  size_t i = 0;
  while (i < src.size()) {
    Step s = ScanOne(src, i);
    types |= static_cast<int>(s.type);
    // Positions are taken before appending, so they mark where this character's output starts.
    int pyPos = pinyin ? static_cast<int>(pinyin->size()) : 0;
    int plainPos = plain ? static_cast<int>(plain->size()) : 0;
    if (pinyin)
      *pinyin += s.outPinyin;
    if (plain)
      *plain += s.outPlain;
    visit(s, pyPos, plainPos, static_cast<int>(i));
    i += static_cast<size_t>(s.length);
  }
}

}  // namespace

BOOL CPinyinConvert::Convert(std::string& src, CAtlArray<CHARINFO>& out, int& types) {
  Scan(src, nullptr, nullptr, types, [&](const Step& s, int, int, int) {
    CHARINFO info;
    info.wChar = s.value;
    info.dwType = s.type;
    if (s.syllable)
      info.strPinyin = s.syllable;
    out.Add(info);
  });
  return TRUE;
}

BOOL CPinyinConvert::Convert(std::string& src,
                             std::string& pinyin,
                             std::string& plain,
                             int& types,
                             CAtlArray<HZINFO>& out) {
  Scan(src, &pinyin, &plain, types, [&](const Step& s, int pyPos, int, int) {
    if (s.type == PYCHAR_HANZI)
      out.Add(HZINFO{s.value, pyPos});
  });
  return TRUE;
}

BOOL CPinyinConvert::Convert(std::string& src,
                             std::string& pinyin,
                             std::string& plain,
                             int& types,
                             CAtlMap<int, PYINFO>& byPinyinPos,
                             CAtlMap<int, int>& byPlainPos) {
  // For "B", a hanzi with a four-letter syllable and "7", the pinyin keys are 0, 1, 5 and the
  // plain keys 0, 1, 3, all leading to source offsets 0, 1, 3. Each step adds at least one byte to
  // both outputs, so no key repeats within a call.
  Scan(src, &pinyin, &plain, types, [&](const Step& s, int pyPos, int plainPos, int srcPos) {
    byPinyinPos.SetAt(pyPos, PYINFO{s.value, srcPos});
    byPlainPos.SetAt(plainPos, srcPos);
  });
  return TRUE;
}
