/*
 * Orders song names so that Chinese names sort by the first letter of their pinyin reading. Weight
 * turns one character into a number and FirstDifference walks two names until their weights
 * differ. The two function objects first sort names into classes by their opening character, then
 * compare within a class by weights or by plain text without case.
 */
#include <CantixCommon/SongSortString.h>

#include <win/text.h>

#include "util/PinyinTable.h"

namespace melodex {
namespace {

// The code-page-936 bytes of one character: (lead, trail), trail 0 for a single byte.
void Gbk(wchar_t ch, unsigned& lead, unsigned& trail) {
  std::string b = win::WideToMultiByte(std::wstring_view(&ch, 1), CP_ACP);
  lead = b.empty() ? 0 : static_cast<unsigned char>(b[0]);
  trail = b.size() > 1 ? static_cast<unsigned char>(b[1]) : 0;
}

int ReadingInitial(unsigned lead, unsigned trail) {
  int n = pinyin::SyllableNumber(lead, trail);
  return n ? pinyin::kInitials[n - 1] : 0;
}

// Chinese characters weigh -25 (a) to 0 (z), letters 1 to 26, digits 26 to 35 and everything else
// 1000. A position past the end weighs -1000, below any character, so a name sorts before its own
// extensions.
int Weight(const CStringW& s, int i) {
  if (s.IsEmpty())
    return 1000;
  if (i >= s.GetLength())
    return -1000;
  wchar_t ch = s[i];
  if (ch < 0x80) {
    if (ch >= L'A' && ch <= L'Z')
      return ch - L'A' + 1;
    if (ch >= L'a' && ch <= L'z')
      return ch - L'a' + 1;
    if (ch >= L'0' && ch <= L'9')
      return ch - 22;  // 0 weighs 26, as z does
    return 1000;
  }
  unsigned c, t;
  Gbk(ch, c, t);
  // Full-width letters weigh the same as ASCII ones: trail 0xC1 gives 1, as does 0xE1 below.
  if (c == 0xA3 && t >= 0xC1 && t <= 0xDA)
    return static_cast<int>(t) - 0xC0;
  if (c == 0xA3 && t >= 0xE1 && t <= 0xFA)
    return static_cast<int>(t) - 0xE0;
  if (c >= 0x81 && c <= 0xFE && c != 0xA2 && c != 0xA3 && c != 0xA6 && t >= 0x41 && t <= 0xFE) {
    int n = ReadingInitial(c, t);
    // Shifted below the letters: initial 1 becomes -25 and 26 becomes 0.
    if (n >= 1 && n <= 26)
      return n - 26;
  }
  return 1000;
}

// 0 Chinese with a reading, 1 letter, 2 digit, 3 other, 4 empty.
int NameClass(const CStringW& s) {
  if (s.IsEmpty())
    return 4;
  wchar_t ch = s[0];
  if (ch < 0x80) {
    if ((ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z'))
      return 1;
    if (ch >= L'0' && ch <= L'9')
      return 2;
    return 3;
  }
  unsigned c, t;
  Gbk(ch, c, t);
  // A single byte has trail 0 and ends here too.
  if (c <= 0x80 || t <= 0x40)
    return 3;
  if (c == 0xA3)
    return ((t >= 0xC1 && t <= 0xDA) || (t >= 0xE1 && t <= 0xFA)) ? 1 : 3;
  if (c == 0xA2 || c == 0xA6)
    return 3;
  return ReadingInitial(c, t) ? 0 : 3;
}

// The first differing weight, in the walk both comparisons share: <0 a lighter, >0 heavier, 0 none.
int FirstDifference(const CStringW& a, const CStringW& b) {
  // One step more when a is shorter, so that its end is compared. "AB" against "ABC" takes 3
  // steps, and the last sets -1000 against 3. When a is longer, the walk passes the end of b by
  // itself.
  int end = a.GetLength() + (a.GetLength() < b.GetLength() ? 1 : 0);
  for (int i = 0; i < end; ++i) {
    int wa = Weight(a, i), wb = Weight(b, i);
    if (wa != wb)
      return wa < wb ? -1 : 1;
  }
  return 0;
}

}  // namespace

BOOL IsSongNameLessByCHN(const CStringW& a, const CStringW& b) {
  if (a.IsEmpty() && b.IsEmpty())
    return FALSE;
  if (b.IsEmpty())
    return TRUE;  // an empty name sorts last
  if (a.IsEmpty())
    return FALSE;
  return FirstDifference(a, b) < 0;
}

// Empty names go last here as well, so this is not the plain reverse of the function above.
BOOL IsSongNameBiggerByCHN(const CStringW& a, const CStringW& b) {
  if (a.IsEmpty() && b.IsEmpty())
    return FALSE;
  if (b.IsEmpty())
    return TRUE;
  if (a.IsEmpty())
    return FALSE;
  return FirstDifference(a, b) > 0;
}

BOOL SongSortString_less::operator()(const CStringW& a, const CStringW& b) const {
  int ca = NameClass(a), cb = NameClass(b);
  if (ca != cb)
    return Weight(a, 0) < Weight(b, 0);
  switch (ca) {
    case 0:
      return IsSongNameLessByCHN(a, b);
    case 1:
    case 3:
      return _wcsicmp(a.GetString(), b.GetString()) < 0;
    default:
      return FALSE;  // names that begin with a digit, and empty names, keep no order among themselves
  }
}

BOOL SongSortString_bigger::operator()(const CStringW& a, const CStringW& b) const {
  int ca = NameClass(a), cb = NameClass(b);
  if (ca != cb)
    return Weight(a, 0) > Weight(b, 0);
  switch (ca) {
    case 0:
      // Swapped arguments give the reverse order; neither name is empty in this class.
      return IsSongNameLessByCHN(b, a);
    case 1:
    case 3:
      return _wcsicmp(a.GetString(), b.GetString()) > 0;
    default:
      return FALSE;
  }
}

}  // namespace melodex
