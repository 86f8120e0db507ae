#pragma once
// Pieces shared by the parsing, editing and file halves of CMarkup: the node scanner and its records.
#include <CantixCommon/Markup.h>

#include <stdint.h>

#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace markup_internal __attribute__((visibility("hidden"))) {

// The markup's delimiters are all below 64, so a set of them is a bit mask: one compare and one shift a unit.
constexpr uint64_t Units(const char* s) {
  uint64_t set = 0;
  for (; *s; ++s)
    set |= uint64_t(1) << unsigned(*s);
  return set;
}
inline bool IsIn(wchar_t c, uint64_t set) {
  return uint32_t(c) < 64 && ((set >> uint32_t(c)) & 1) != 0;
}
constexpr uint64_t kWs = Units(" \t\n\r");
constexpr uint64_t kNameEnd = Units(" \t\n\r/>?");          // a name token
constexpr uint64_t kAttribNameEnd = Units(" \t\n\r=>/?");   // an attribute name
constexpr uint64_t kUnquotedEnd = Units(" \t\n\r>");        // a value without quotes
constexpr uint64_t kTagNameEnd = Units(" \t\n\r/>");        // the name of a start tag

inline bool IsWs(wchar_t c) {
  return IsIn(c, kWs);
}

// First index in [i, len) of a unit equal to `a` (or to `b`), or len. Four units a step: the text is wide, and
// the runs between delimiters (values, text, comments) are long enough that a unit at a time shows.
inline int FindUnit(const wchar_t* p, int i, int len, wchar_t a) {
#if defined(__SSE2__)
  static_assert(sizeof(wchar_t) == 4);
  const __m128i va = _mm_set1_epi32(int(a));
  for (; i + 4 <= len; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int m = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, va)));
    if (m)
      return i + __builtin_ctz(unsigned(m));
  }
#endif
  while (i < len && p[i] != a)
    ++i;
  return i;
}
inline int FindUnit(const wchar_t* p, int i, int len, wchar_t a, wchar_t b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi32(int(a)), vb = _mm_set1_epi32(int(b));
  for (; i + 4 <= len; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int m = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(_mm_cmpeq_epi32(v, va), _mm_cmpeq_epi32(v, vb))));
    if (m)
      return i + __builtin_ctz(unsigned(m));
  }
#endif
  while (i < len && p[i] != a && p[i] != b)
    ++i;
  return i;
}

// Index of `pat` in p[from, len), or -1.
int FindSeq(const wchar_t* p, int len, int from, const wchar_t* pat);

// Length of the name token at p[i] (up to whitespace, "/", ">", or for processing instructions also "?").
inline int NameLen(const wchar_t* p, int len, int i) {
  int n = i;
  while (n < len && !IsIn(p[n], kNameEnd))
    ++n;
  return n - i;
}

// Name rule: the token equals the first characters of `name`, which then ends or goes on with one of " =/[]".
// With `ignoreCase`, ASCII letters compare without case until a matched unit of 128 or more was seen.
bool NameMatches(const wchar_t* tok, int tokLen, const wchar_t* name, bool ignoreCase);
// The same against a name of known length that is not terminated (the name of an open start tag).
bool NameMatches(const wchar_t* tok, int tokLen, const wchar_t* name, int nameLen, bool ignoreCase);

// What one attribute scan found.
struct AttribHit {
  int nNameL = 0;
  int nNameLen = 0;
  int nValueL = 0;  // value without quotes
  int nValueLen = 0;
  int nTokenL = 0;  // value token with quotes (or the end of the name when there is no "=")
  int nTokenLen = 0;
  int nStop = 0;  // where the scan stopped ("/", ">", "?" or the limit)
  int nNext = 0;  // where the scan goes on after the attribute found
};

// Scans attributes from `pos` (after the tag name) up to `limit`: finds `name`, or with a null name the
// `nth` one. False when not found; hit.nStop then says where the scan stopped.
bool ScanAttrib(const wchar_t* p, int limit, int pos, const wchar_t* name, int nth, bool ignoreCase, AttribHit& hit);

std::wstring IntToStr(long long n);

}  // namespace markup_internal

struct CMarkup::TokenPos {
  TokenPos(const wchar_t* p, int len, int flags) : pDoc(p), nDocLen(len), nTokenFlags(flags) {}
  const wchar_t* pDoc;
  int nDocLen;
  int nTokenFlags;
  int nNext = 0;
};

struct CMarkup::NodePos {
  int nNodeType = 0;
  int nStart = 0;
  int nLength = 0;
  int nNodeFlags = 0;
  std::wstring strMeta;  // message of a node error
};

namespace markup_internal __attribute__((visibility("hidden"))) {
// Scans one node at tok.nNext (see CMarkup's parse rules) and moves tok.nNext past it. Returns 1 start tag,
// 0 end tag, 2 text, 4 whitespace, 8 CDATA, 16 processing instruction, 32 comment, 64 declaration, -1 error
// (node.strMeta holds the message), -2 end of text. node.nNodeFlags gets EP_EMPTY for "<a/>".
int ParseNode(CMarkup::TokenPos& tok, CMarkup::NodePos& node);
}  // namespace markup_internal
