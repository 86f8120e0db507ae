// CStringT for wchar_t and char, instantiated here once for the whole library.
#include <string.h>

#include <algorithm>

#include <win/cstring.h>

#include "text/UnicodeLocale.h"

namespace {

// Text of the other width is converted with CP_ACP.
template <class T>
std::basic_string<T> FromOther(const char* s) {
  // The argument's type picks the overload and T is the width wanted, so this stops a call that
  // would convert text to its own width.
  static_assert(sizeof(T) != 1);
  return s ? win::MultiByteToWide(s, CP_ACP) : std::wstring();
}
template <class T>
std::basic_string<T> FromOther(const wchar_t* s) {
  static_assert(sizeof(T) == 1);
  return s ? win::WideToMultiByte(s, CP_ACP) : std::string();
}

template <class T>
size_t Length(const T* s) {
  // Null counts as empty text, which lets Replace treat a null and an empty search text alike.
  return s ? std::char_traits<T>::length(s) : 0;
}

template <class T>
bool IsBlank(T c) {
  // Narrow blanks are the space and the bytes 9 to 13. None of these can be the second byte of a
  // double-byte 936 character, so trimming blanks does not cut one in half.
  if constexpr (sizeof(T) == 1)
    return c == ' ' || (c >= '\t' && c <= '\r');
  else
    return win::detail::IsWideSpace(c);
}

template <class T>
bool InSet(T c, const T* set) {
  // The set ends at its terminator, so a zero character is never a member, and a null set has no
  // members at all.
  for (; set && *set; ++set)
    if (*set == c)
      return true;
  return false;
}

int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Narrow text is 936: ASCII letters are changed only outside double-byte characters.
template <class Map>
void MapAnsi(std::string& s, Map map) {
  // In the bytes 0x81 0x41 0x41 the first is a lead byte, so the 0x41 after it is skipped although
  // it looks like 'A'; only the last one is mapped. A lead byte at the very end moves i past the
  // size, which just ends the loop.
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x81 && b <= 0xFE)
      ++i;
    else
      s[i] = static_cast<char>(map(b));
  }
}

}  // namespace

template <class T>
CStringT<T>::CStringT(PCXSTR text) : m_str(text ? text : std::basic_string<T>()) {}

template <class T>
CStringT<T>::CStringT(PCXSTR text, int length) {
  // Takes exactly `length` characters and does not stop at a terminator, so the caller must have
  // that many readable. Null text or a length of zero or less gives an empty string.
  if (text && length > 0)
    m_str.assign(text, static_cast<size_t>(length));
}

template <class T>
CStringT<T>::CStringT(PCYSTR text) : m_str(FromOther<T>(text)) {}

template <class T>
CStringT<T>::CStringT(XCHAR ch, int repeat) : m_str(static_cast<size_t>(std::max(repeat, 0)), ch) {}

template <class T>
CStringT<T>& CStringT<T>::operator=(PCXSTR text) {
  // std::basic_string must not be given a null pointer, so null is turned into empty text first.
  if (!text)
    m_str.clear();
  else
    m_str.assign(text);  // assign copes with text inside m_str
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::operator=(PCYSTR text) {
  // The converted text is complete before m_str is replaced; null text empties the string.
  m_str = FromOther<T>(text);
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::operator=(XCHAR ch) {
  m_str.assign(1, ch);
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::operator=(const std::basic_string<T>& text) {
  m_str = text;
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::operator+=(const CStringT& text) {
  m_str += text.m_str;
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::operator+=(PCXSTR text) {
  Append(text);
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::operator+=(PCYSTR text) {
  m_str += FromOther<T>(text);
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::operator+=(XCHAR ch) {
  m_str += ch;
  return *this;
}

template <class T>
void CStringT<T>::Append(PCXSTR text) {
  if (text)
    m_str.append(text);
}

template <class T>
void CStringT<T>::Append(PCXSTR text, int length) {
  // Unlike the constructor with a length, this stops at the terminator: "ab" with length 5 appends
  // two characters. The text is measured first, so it must be terminated even when length is
  // shorter.
  if (text && length > 0)
    m_str.append(text, Length(text) < static_cast<size_t>(length) ? Length(text) : static_cast<size_t>(length));
}

template <class T>
void CStringT<T>::AppendChar(XCHAR ch) {
  m_str += ch;
}

template <class T>
T CStringT<T>::GetAt(int index) const {
  // An index outside the text, including one equal to the length, reads as zero instead of
  // failing.
  return index >= 0 && index < GetLength() ? m_str[static_cast<size_t>(index)] : T(0);
}

template <class T>
void CStringT<T>::SetAt(int index, XCHAR ch) {
  if (index >= 0 && index < GetLength())
    m_str[static_cast<size_t>(index)] = ch;
}

template <class T>
T* CStringT<T>::GetBuffer() {
  // The pointer is good only until the next change that can move or resize the text, and the
  // caller may write no more than GetLength() characters through it.
  return m_str.data();
}

template <class T>
T* CStringT<T>::GetBuffer(int minLength) {
  // The string really becomes minLength long, filled up with zeros, so GetLength() reports the
  // larger size until ReleaseBuffer cuts it back. A smaller minLength never shortens the text.
  if (minLength > GetLength())
    m_str.resize(static_cast<size_t>(minLength));
  return m_str.data();
}

template <class T>
T* CStringT<T>::GetBufferSetLength(int length) {
  // Sets the length both ways: longer text is cut and shorter text is filled with zeros. A
  // negative length counts as zero.
  m_str.resize(static_cast<size_t>(std::max(length, 0)));
  return m_str.data();
}

template <class T>
void CStringT<T>::ReleaseBuffer(int newLength) {
  // A negative length means the caller wrote a terminated string: "abc" written into a
  // 260-character buffer ends up with length 3. A length beyond the current one is ignored, since
  // this call only shortens.
  if (newLength < 0)
    m_str.resize(std::char_traits<T>::length(m_str.c_str()));
  else if (newLength < GetLength())
    m_str.resize(static_cast<size_t>(newLength));
}

template <class T>
void CStringT<T>::FormatV(PCXSTR format, va_list args) {
  // m_str is replaced only once the whole result is built, so the arguments may point into this
  // same string.
  if constexpr (sizeof(T) == 1)
    m_str = win::VFormatA(format, args);
  else
    m_str = win::VFormatW(format, args);
}

template <class T>
void CStringT<T>::Format(PCXSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  // The list is used up by FormatV and may only be ended here, not read again.
  va_end(args);
}

template <class T>
void CStringT<T>::AppendFormatV(PCXSTR format, va_list args) {
  if constexpr (sizeof(T) == 1)
    m_str += win::VFormatA(format, args);
  else
    m_str += win::VFormatW(format, args);
}

template <class T>
void CStringT<T>::AppendFormat(PCXSTR format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(format, args);
  va_end(args);
}

template <class T>
CStringT<T> CStringT<T>::Left(int count) const {
  return Mid(0, count);
}

template <class T>
CStringT<T> CStringT<T>::Mid(int first) const {
  // Asking for the whole length is enough, because the other overload cuts the count to what
  // remains after first.
  return Mid(first, GetLength());
}

template <class T>
CStringT<T> CStringT<T>::Mid(int first, int count) const {
  // first is settled before count, as the room for count depends on it. On "hello", Mid(3, 10)
  // gives first = 3 and count = 2, so "lo"; Mid(-2, 3) starts at 0 and gives "hel". Subtracting
  // from the length also avoids first + count, which could overflow.
  first = Clamp(first, 0, GetLength());
  count = Clamp(count, 0, GetLength() - first);
  return CStringT(m_str.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

template <class T>
CStringT<T> CStringT<T>::Right(int count) const {
  // Clamping first keeps the start from going negative: Right(10) of "abc" becomes Mid(0, 3).
  count = Clamp(count, 0, GetLength());
  return Mid(GetLength() - count, count);
}

template <class T>
CStringT<T> CStringT<T>::SpanIncluding(PCXSTR charSet) const {
  // Counts the leading characters that are in the set; a null or empty set gives an empty result.
  int n = 0;
  while (n < GetLength() && InSet(m_str[static_cast<size_t>(n)], charSet))
    ++n;
  return Left(n);
}

template <class T>
CStringT<T> CStringT<T>::SpanExcluding(PCXSTR charSet) const {
  // The reverse of SpanIncluding: a null or empty set stops nothing, so the whole text comes back.
  int n = 0;
  while (n < GetLength() && !InSet(m_str[static_cast<size_t>(n)], charSet))
    ++n;
  return Left(n);
}

template <class T>
int CStringT<T>::Find(XCHAR ch, int start) const {
  // A start equal to the length is allowed and simply finds nothing; beyond it the answer is -1 at
  // once.
  if (start < 0 || start > GetLength())
    return -1;
  size_t p = m_str.find(ch, static_cast<size_t>(start));
  return p == std::basic_string<T>::npos ? -1 : static_cast<int>(p);
}

template <class T>
int CStringT<T>::Find(PCXSTR sub, int start) const {
  // An empty sub is found at start itself, even when start is the length.
  if (!sub || start < 0 || start > GetLength())
    return -1;
  size_t p = m_str.find(sub, static_cast<size_t>(start));
  return p == std::basic_string<T>::npos ? -1 : static_cast<int>(p);
}

template <class T>
int CStringT<T>::ReverseFind(XCHAR ch) const {
  size_t p = m_str.rfind(ch);
  return p == std::basic_string<T>::npos ? -1 : static_cast<int>(p);
}

template <class T>
int CStringT<T>::FindOneOf(PCXSTR charSet) const {
  if (!charSet || !*charSet)
    return -1;
  size_t p = m_str.find_first_of(charSet);
  return p == std::basic_string<T>::npos ? -1 : static_cast<int>(p);
}

template <class T>
int CStringT<T>::Replace(XCHAR oldCh, XCHAR newCh) {
  int n = 0;
  for (auto& c : m_str)
    if (c == oldCh) {
      c = newCh;
      ++n;
    }
  return n;
}

template <class T>
int CStringT<T>::Replace(PCXSTR oldText, PCXSTR newText) {
  // An empty search text would match everywhere without moving forward, so it replaces nothing.
  size_t oldLen = Length(oldText);
  if (oldLen == 0)
    return 0;
  std::basic_string<T> with = newText ? newText : std::basic_string<T>();
  std::basic_string<T> out;
  int n = 0;
  size_t from = 0;
  // Searching goes on in the untouched m_str behind each match, so inserted text is never searched
  // and matches do not overlap. Replacing "aa" with "b" in "aaa" matches at 0, moves from to 2,
  // finds no more and gives "ba" with a count of 1. oldText may point into m_str, which changes
  // only at the swap.
  for (size_t p; (p = m_str.find(oldText, from, oldLen)) != std::basic_string<T>::npos; from = p + oldLen) {
    out.append(m_str, from, p - from);
    out += with;
    ++n;
  }
  // Without a match m_str is left as it was.
  if (n) {
    out.append(m_str, from, std::basic_string<T>::npos);
    m_str.swap(out);
  }
  return n;
}

template <class T>
int CStringT<T>::Remove(XCHAR ch) {
  size_t before = m_str.size();
  m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
  return static_cast<int>(before - m_str.size());
}

template <class T>
int CStringT<T>::Insert(int index, XCHAR ch) {
  m_str.insert(static_cast<size_t>(Clamp(index, 0, GetLength())), 1, ch);
  return GetLength();
}

template <class T>
int CStringT<T>::Insert(int index, PCXSTR text) {
  if (text) {
    std::basic_string<T> copy(text);  // text may point into m_str
    m_str.insert(static_cast<size_t>(Clamp(index, 0, GetLength())), copy);
  }
  return GetLength();
}

template <class T>
int CStringT<T>::Delete(int index, int count) {
  // Clamped the same way as in Mid: on "abcdef", Delete(4, 10) removes two characters and returns
  // the new length 4.
  index = Clamp(index, 0, GetLength());
  count = Clamp(count, 0, GetLength() - index);
  m_str.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  return GetLength();
}

template <class T>
CStringT<T>& CStringT<T>::MakeLower() {
  // Only ASCII letters change in narrow text; the wide branch maps each unit on its own, so the
  // length stays the same.
  if constexpr (sizeof(T) == 1)
    MapAnsi(m_str, [](unsigned char b) { return (b >= 'A' && b <= 'Z') ? b + 32 : b; });
  else
    for (auto& c : m_str)
      c = win::ToLower(c);
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::MakeUpper() {
  if constexpr (sizeof(T) == 1)
    MapAnsi(m_str, [](unsigned char b) { return (b >= 'a' && b <= 'z') ? b - 32 : b; });
  else
    for (auto& c : m_str)
      c = win::ToUpper(c);
  return *this;
}

template <class T>
CStringT<T>& CStringT<T>::MakeReverse() {
  std::reverse(m_str.begin(), m_str.end());
  return *this;
}

namespace {
template <class T, class Pred>
void TrimBy(std::basic_string<T>& s, bool left, bool right, Pred strip) {
  // The right end is cut first and the left stops at e, so text made only of stripped characters
  // ends as b = e = 0 or b = e and gives an empty string. s is read until the last line, so a
  // strip set that points into it stays valid.
  size_t b = 0, e = s.size();
  if (right)
    while (e > 0 && strip(s[e - 1]))
      --e;
  if (left)
    while (b < e && strip(s[b]))
      ++b;
  s = s.substr(b, e - b);
}
}  // namespace

template <class T>
CStringT<T>& CStringT<T>::Trim() {
  TrimBy(m_str, true, true, IsBlank<T>);
  return *this;
}
template <class T>
CStringT<T>& CStringT<T>::Trim(XCHAR ch) {
  TrimBy(m_str, true, true, [ch](T c) { return c == ch; });
  return *this;
}
template <class T>
CStringT<T>& CStringT<T>::Trim(PCXSTR chars) {
  // A null set strips nothing, because InSet finds no member in it.
  TrimBy(m_str, true, true, [chars](T c) { return InSet(c, chars); });
  return *this;
}
template <class T>
CStringT<T>& CStringT<T>::TrimLeft() {
  TrimBy(m_str, true, false, IsBlank<T>);
  return *this;
}
template <class T>
CStringT<T>& CStringT<T>::TrimLeft(XCHAR ch) {
  TrimBy(m_str, true, false, [ch](T c) { return c == ch; });
  return *this;
}
template <class T>
CStringT<T>& CStringT<T>::TrimLeft(PCXSTR chars) {
  TrimBy(m_str, true, false, [chars](T c) { return InSet(c, chars); });
  return *this;
}
template <class T>
CStringT<T>& CStringT<T>::TrimRight() {
  TrimBy(m_str, false, true, IsBlank<T>);
  return *this;
}
template <class T>
CStringT<T>& CStringT<T>::TrimRight(XCHAR ch) {
  TrimBy(m_str, false, true, [ch](T c) { return c == ch; });
  return *this;
}
template <class T>
CStringT<T>& CStringT<T>::TrimRight(PCXSTR chars) {
  TrimBy(m_str, false, true, [chars](T c) { return InSet(c, chars); });
  return *this;
}

template <class T>
int CStringT<T>::Compare(PCXSTR text) const {
  // Null compares as empty text. The result is reduced to -1, 0 or 1, so callers may rely on these
  // exact values.
  int r = m_str.compare(text ? text : std::basic_string<T>());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

template <class T>
int CStringT<T>::CompareNoCase(PCXSTR text) const {
  // The narrow branch sees the text only up to its first zero character; the wide one passes the
  // full length of m_str.
  if constexpr (sizeof(T) == 1)
    return _stricmp(m_str.c_str(), text ? text : "");
  else
    return win::CompareNoCase(m_str, text ? std::wstring_view(text) : std::wstring_view());
}

template <class T>
CStringT<T> CStringT<T>::Tokenize(PCXSTR tokens, int& start) const {
  // start carries the position between calls, and -1 is the end signal; an empty result alone is
  // not. "a,,b" with "," from 0 gives "a" and start = 2; the next call skips the comma at 2, gives
  // "b" and sets start = 5; the third finds 5 past the length 4 and sets -1.
  if (start >= 0 && start < GetLength()) {
    if (!tokens || !*tokens) {
      // ATL leaves start where it was here, which loops a caller forever: move it to the end.
      CStringT rest = Mid(start);
      start = GetLength();
      return rest;
    }
    int from = start;
    while (from < GetLength() && InSet(m_str[static_cast<size_t>(from)], tokens))
      ++from;
    if (from < GetLength()) {
      int until = from;
      while (until < GetLength() && !InSet(m_str[static_cast<size_t>(until)], tokens))
        ++until;
      // Steps over the separator that ended the token. After a last token without one, start is
      // the length plus 1, which the check at the top treats as the end.
      start = until + 1;
      return Mid(from, until - from);
    }
  }
  start = -1;
  return CStringT();
}

// The member bodies exist only in this .cpp, so other sources can link just the widths listed
// here.
template class CStringT<wchar_t>;
template class CStringT<char>;
