#pragma once
// CString / CStringW / CStringA: the ATL string class as the code uses it, held in a std::basic_string. Narrow
// text given to a wide string (and back) is converted with CP_ACP (936). Indexes and counts are in characters of
// the string's own type; out-of-range arguments are clamped as ATL clamps them, never undefined.
// Format / AppendFormat take Windows-meaning formats (see win/text.h). Not thread-safe: one string, one thread.
// Pass GetString() (or a cast to PCXSTR) to a format, never the object: unlike ATL's, this CString is not a bare
// pointer, and g++ passes it through "..." silently as something else.
#include <functional>
#include <string>
#include <type_traits>

#include <win/text.h>

template <class T>
class CStringT {
 public:
  typedef T XCHAR;
  typedef const T* PCXSTR;
  typedef T* PXSTR;
  typedef std::conditional_t<sizeof(T) == 1, wchar_t, char> YCHAR;
  typedef const YCHAR* PCYSTR;

  CStringT() = default;
  CStringT(const CStringT&) = default;
  CStringT(CStringT&&) noexcept = default;
  CStringT(PCXSTR text);
  CStringT(PCXSTR text, int length);
  CStringT(PCYSTR text);
  explicit CStringT(XCHAR ch, int repeat = 1);
  CStringT(const std::basic_string<T>& text) : m_str(text) {}
  ~CStringT() = default;

  CStringT& operator=(const CStringT&) = default;
  CStringT& operator=(CStringT&&) noexcept = default;
  CStringT& operator=(PCXSTR text);
  CStringT& operator=(PCYSTR text);
  CStringT& operator=(XCHAR ch);
  CStringT& operator=(const std::basic_string<T>& text);

  CStringT& operator+=(const CStringT& text);
  CStringT& operator+=(PCXSTR text);
  CStringT& operator+=(PCYSTR text);
  CStringT& operator+=(XCHAR ch);
  void Append(PCXSTR text);
  void Append(PCXSTR text, int length);
  void AppendChar(XCHAR ch);

  operator PCXSTR() const { return m_str.c_str(); }
  PCXSTR GetString() const { return m_str.c_str(); }
  // Out of range gives 0 (read) or is ignored (write).
  XCHAR operator[](int index) const { return GetAt(index); }
  XCHAR GetAt(int index) const;
  void SetAt(int index, XCHAR ch);

  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  // GetBuffer(n) keeps the text and gives room for at least n characters plus a terminator; ReleaseBuffer(-1)
  // takes the length up to the first terminator, ReleaseBuffer(n) sets it to n.
  PXSTR GetBuffer();
  PXSTR GetBuffer(int minLength);
  PXSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);
  void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }

  // A format that fails leaves the string empty (Format) or unchanged (AppendFormat).
  void Format(PCXSTR format, ...);
  void FormatV(PCXSTR format, va_list args);
  void AppendFormat(PCXSTR format, ...);
  void AppendFormatV(PCXSTR format, va_list args);

  CStringT Left(int count) const;
  CStringT Mid(int first) const;
  CStringT Mid(int first, int count) const;
  CStringT Right(int count) const;
  CStringT SpanIncluding(PCXSTR charSet) const;
  CStringT SpanExcluding(PCXSTR charSet) const;

  // -1 when not found or when start is outside [0, length].
  int Find(XCHAR ch, int start = 0) const;
  int Find(PCXSTR sub, int start = 0) const;
  int ReverseFind(XCHAR ch) const;
  int FindOneOf(PCXSTR charSet) const;

  // Return the number of replacements / removals; an empty old text replaces nothing.
  int Replace(XCHAR oldCh, XCHAR newCh);
  int Replace(PCXSTR oldText, PCXSTR newText);
  int Remove(XCHAR ch);
  // Return the new length.
  int Insert(int index, XCHAR ch);
  int Insert(int index, PCXSTR text);
  int Delete(int index, int count = 1);

  // The narrow forms change only ASCII letters that are not the second byte of a double-byte character of 936.
  CStringT& MakeLower();
  CStringT& MakeUpper();
  CStringT& MakeReverse();

  CStringT& Trim();
  CStringT& Trim(XCHAR ch);
  CStringT& Trim(PCXSTR chars);
  CStringT& TrimLeft();
  CStringT& TrimLeft(XCHAR ch);
  CStringT& TrimLeft(PCXSTR chars);
  CStringT& TrimRight();
  CStringT& TrimRight(XCHAR ch);
  CStringT& TrimRight(PCXSTR chars);

  int Compare(PCXSTR text) const;
  int CompareNoCase(PCXSTR text) const;

  // The next token after position start, skipping leading delimiters; start moves past the token, and becomes -1
  // (with an empty result) when no token is left. With no delimiters the rest of the text is one token.
  CStringT Tokenize(PCXSTR tokens, int& start) const;

  const std::basic_string<T>& str() const { return m_str; }

  friend CStringT operator+(const CStringT& a, PCYSTR b) {
    CStringT r(a);
    r += b;
    return r;
  }

 private:
  std::basic_string<T> m_str;
};

typedef CStringT<wchar_t> CStringW;
typedef CStringT<char> CStringA;
typedef CStringW CString;

extern template class CStringT<wchar_t>;
extern template class CStringT<char>;

template <class T>
CStringT<T> operator+(const CStringT<T>& a, const CStringT<T>& b) {
  CStringT<T> r(a);
  r += b;
  return r;
}
template <class T>
CStringT<T> operator+(const CStringT<T>& a, const T* b) {
  CStringT<T> r(a);
  r += b;
  return r;
}
template <class T>
CStringT<T> operator+(const T* a, const CStringT<T>& b) {
  CStringT<T> r(a);
  r += b;
  return r;
}
template <class T>
CStringT<T> operator+(const CStringT<T>& a, T b) {
  CStringT<T> r(a);
  r += b;
  return r;
}
template <class T>
CStringT<T> operator+(T a, const CStringT<T>& b) {
  CStringT<T> r(a);
  r += b;
  return r;
}

template <class T>
bool operator==(const CStringT<T>& a, const CStringT<T>& b) {
  return a.str() == b.str();
}
template <class T>
bool operator==(const CStringT<T>& a, const T* b) {
  return a.Compare(b) == 0;
}
template <class T>
bool operator==(const T* a, const CStringT<T>& b) {
  return b.Compare(a) == 0;
}
template <class T>
bool operator!=(const CStringT<T>& a, const CStringT<T>& b) {
  return !(a == b);
}
template <class T>
bool operator!=(const CStringT<T>& a, const T* b) {
  return !(a == b);
}
template <class T>
bool operator!=(const T* a, const CStringT<T>& b) {
  return !(b == a);
}
template <class T>
bool operator<(const CStringT<T>& a, const CStringT<T>& b) {
  return a.str() < b.str();
}
template <class T>
bool operator>(const CStringT<T>& a, const CStringT<T>& b) {
  return b < a;
}
template <class T>
bool operator<=(const CStringT<T>& a, const CStringT<T>& b) {
  return !(b < a);
}
template <class T>
bool operator>=(const CStringT<T>& a, const CStringT<T>& b) {
  return !(a < b);
}

template <class T>
struct std::hash<CStringT<T>> {
  size_t operator()(const CStringT<T>& s) const noexcept { return std::hash<std::basic_string<T>>()(s.str()); }
};
