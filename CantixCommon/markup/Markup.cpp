// CMarkup: model, parsing, navigation and reading.
#include <CantixCommon/Markup.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <win/text.h>

#include "markup/MarkupInternal.h"

using namespace markup_internal;

namespace {

// Element records lie in segments of 65536, so an index splits into a segment and a slot: record
// 70000 is slot 4464 of segment 1.
const int kSegBits = 16;
const int kSegSize = 1 << kSegBits;

struct Entity {
  const wchar_t* name;
  int code;
};
// Names must be in lower case and in the order wcscmp gives, because LookupEntity lowers its key
// and then does a binary search; an entry out of order could be missed.
const Entity kEntities[] = {
#include "markup/MarkupEntities.inc"
};

// Takes the name without its "&" and ";" and folds ASCII case, so AMP and amp give the same
// result. The limit of 10 units keeps the copy and its terminator inside the buffer. A result of 0
// means unknown, on which UnescapeFrom leaves the "&" as plain text.
int LookupEntity(const wchar_t* p, int len) {
  wchar_t lower[12];
  if (len <= 0 || len > 10)
    return 0;
  for (int i = 0; i < len; ++i)
    lower[i] = (p[i] >= L'A' && p[i] <= L'Z') ? wchar_t(p[i] + 32) : p[i];
  lower[len] = 0;
  // The XML five first: nearly every reference in practice.
  if (len == 2 && lower[1] == L't' && (lower[0] == L'l' || lower[0] == L'g'))
    return lower[0] == L'l' ? L'<' : L'>';
  if (len == 3 && lower[0] == L'a' && lower[1] == L'm' && lower[2] == L'p')
    return L'&';
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), lower,
                             [](const Entity& e, const wchar_t* key) { return wcscmp(e.name, key) < 0; });
  if (it != std::end(kEntities) && wcscmp(it->name, lower) == 0)
    return it->code;
  return 0;
}

// No-break spaces read as plain spaces. They are rare: wmemchr finds them faster than a compare per unit.
void NbspToSpace(wchar_t* p, size_t n) {
  wchar_t* const end = p + n;
  // The count shrinks as p moves on. A match in the last unit leaves a count of 0, for which
  // wmemchr returns null and ends the loop.
  while ((p = std::wmemchr(p, wchar_t(0xA0), size_t(end - p))) != nullptr)
    *p++ = L' ';
}

// One of 64 bits for an attribute name, from its length and its ends: walks only need equal names to share it.
inline uint64_t NameBit(const wchar_t* p, int len) {
  // For "id" this is 2 * 7 + 105 * 3 + 100 = 429, and 429 & 63 gives bit 45. Different names may
  // share a bit, which merely costs x_GetAttrib a full scan; equal names cannot get different
  // bits, and that is what its shortcut relies on.
  const unsigned h = len ? unsigned(len) * 7 + unsigned(p[0]) * 3 + unsigned(p[len - 1]) : 0;
  return uint64_t(1) << (h & 63);
}

// The attribute at `pos` when it has the usual form name="value" (or with single quotes): 1 with `hit` and
// `bit` as ScanAttrib and NameBit give them and `amp` at the value's first "&" (its end when none), 0 when the
// attributes end here, -1 for any other form (the caller asks ScanAttrib). Attribute walks spend their time
// here, so it is one pass over the name and one over the value.
inline int NextPlainAttrib(const wchar_t* p, int limit, int pos, AttribHit& hit, uint64_t& bit, int& amp) {
  while (pos < limit && IsWs(p[pos]))
    ++pos;
  if (pos >= limit)
    return 0;
  const wchar_t ch = p[pos];
  if (ch == L'/' || ch == L'>' || ch == L'?')
    return 0;
  if (ch == L'"' || ch == L'\'')
    return -1;
  const int nameL = pos;
  while (pos < limit && !IsIn(p[pos], kAttribNameEnd))
    ++pos;
  // The "=" must follow the name at once and the quote must follow the "=". Spaces around the "=",
  // an unquoted value or a name without a value are left to ScanAttrib.
  if (pos + 1 >= limit || p[pos] != L'=' || (p[pos + 1] != L'"' && p[pos + 1] != L'\''))
    return -1;
  const wchar_t q = p[pos + 1];
  // The first search stops at the closing quote or at an "&", the second at the quote alone. In
  // a="x&amp;y" the value starts at 3, amp is 4, the closing quote is at 10, and so the value has
  // 7 units and the next scan starts at 11. Without a closing quote the value runs to the limit.
  int e = FindUnit(p, pos + 2, limit, q, L'&');
  amp = e;
  if (e < limit && p[e] == L'&')
    e = FindUnit(p, e + 1, limit, q);
  hit.nNameL = nameL;
  hit.nNameLen = pos - nameL;
  hit.nValueL = pos + 2;
  hit.nValueLen = e - (pos + 2);
  hit.nTokenL = pos + 1;
  hit.nNext = e < limit ? e + 1 : limit;
  hit.nTokenLen = hit.nNext - hit.nTokenL;
  bit = NameBit(p + nameL, pos - nameL);
  return 1;
}

// Here amp counts from p, not from the start of the document: x_GetAttrib subtracts the value's
// start from the cached position before it calls.
MCD_STR UnescapeFrom(const wchar_t* p, int len, int amp);

// Text without references is returned as it stands; only the rest goes through the unescaping loop.
inline MCD_STR Unescaped(const wchar_t* p, int len) {
  const int amp = FindUnit(p, 0, len, L'&');
  if (amp == len)
    return MCD_STR(p, size_t(len));
  return UnescapeFrom(p, len, amp);
}

// doc := p[0, n) with no-break spaces made plain, copied in blocks that are cleaned while still in the cache.
void AssignDoc(MCD_STR& doc, const wchar_t* p, size_t n) {
  if (p >= doc.data() && p <= doc.data() + doc.size()) {  // the document's own text
    // The source may lie inside doc, and clearing doc first would destroy it; hence the copy is
    // made before the swap.
    MCD_STR copy(p, n);
    doc.swap(copy);
    NbspToSpace(doc.data(), n);
    return;
  }
  doc.clear();
  win::ReserveLargeText(doc, n);
  constexpr size_t kBlock = 4096;
  // Since doc starts empty, the block read at i also lands at i, where it is then cleaned. A text
  // of 10000 units goes over as 4096, 4096 and 1808.
  for (size_t i = 0; i < n; i += kBlock) {
    const size_t k = std::min(kBlock, n - i);
    doc.append(p + i, k);
    NbspToSpace(doc.data() + i, k);
  }
}

}  // namespace

namespace markup_internal {

// Gives the index of the first match at or after from, or -1. The search limit leaves room for the
// whole pattern, so the compare stays inside len: with 10 units and a pattern of 3 the last start
// tried is 7. A search without a hit ends at an index from which the pattern no longer fits, which
// ends the loop.
int FindSeq(const wchar_t* p, int len, int from, const wchar_t* pat) {
  const int patLen = int(wcslen(pat));
  for (int i = from; (i = FindUnit(p, i, len - patLen + 1, pat[0])) + patLen <= len; ++i) {
    if (std::wmemcmp(p + i, pat, size_t(patLen)) == 0)
      return i;
  }
  return -1;
}

// The name may go on after the token if a space or one of = / [ ] follows, so the path step
// item[2] matches the tag name item. When case is ignored, only ASCII letters are folded, and
// after a unit of 128 or more the rest must match exactly: "Aé" matches "aé", but "éA" does not
// match "éa". The check for a zero unit stops the loop before it reads past a shorter name.
bool NameMatches(const wchar_t* tok, int tokLen, const wchar_t* name, bool ignoreCase) {
  if (!name)
    return false;
  bool exact = false;
  for (int i = 0; i < tokLen; ++i) {
    wchar_t a = tok[i], b = name[i];
    if (b == 0)
      return false;
    if (a != b) {
      if (!ignoreCase || exact)
        return false;
      wchar_t la = (a >= L'A' && a <= L'Z') ? wchar_t(a + 32) : a;
      wchar_t lb = (b >= L'A' && b <= L'Z') ? wchar_t(b + 32) : b;
      if (la != lb)
        return false;
    }
    if (a >= 128)
      exact = true;
  }
  wchar_t next = name[tokLen];
  return next == 0 || next == L' ' || next == L'=' || next == L'/' || next == L'[' || next == L']';
}

// The same rules for a name given by length. x_ParseElem uses it to compare two places in the
// document, where no terminator follows the name, so the unit after the token is looked at only
// when the name is longer.
bool NameMatches(const wchar_t* tok, int tokLen, const wchar_t* name, int nameLen, bool ignoreCase) {
  if (tokLen > nameLen)
    return false;
  bool exact = false;
  for (int i = 0; i < tokLen; ++i) {
    wchar_t a = tok[i], b = name[i];
    if (a != b) {
      if (!ignoreCase || exact)
        return false;
      wchar_t la = (a >= L'A' && a <= L'Z') ? wchar_t(a + 32) : a;
      wchar_t lb = (b >= L'A' && b <= L'Z') ? wchar_t(b + 32) : b;
      if (la != lb)
        return false;
    }
    if (a >= 128)
      exact = true;
  }
  if (tokLen == nameLen)
    return true;
  wchar_t next = name[tokLen];
  return next == L' ' || next == L'=' || next == L'/' || next == L'[' || next == L']';
}

// Walks the attributes from pos, which must lie after the tag name, and fills hit for the first
// one that matches name or, when name is null, for the one numbered nth from 0. On false,
// hit.nStop holds the place where the attributes end and the other fields of hit are not set. Of
// two attributes with the same name the first wins.
bool ScanAttrib(const wchar_t* p, int limit, int pos, const wchar_t* name, int nth, bool ignoreCase, AttribHit& hit) {
  int count = 0;
  while (true) {
    while (pos < limit && IsWs(p[pos]))
      ++pos;
    hit.nStop = pos;
    if (pos >= limit)
      return false;
    wchar_t c = p[pos];
    if (c == L'/' || c == L'>' || c == L'?')
      return false;
    int nameL = pos, nameLen;
    // A quoted string where a name is expected counts as an attribute whose name is the text
    // between the quotes.
    if (c == L'"' || c == L'\'') {
      const int q = FindUnit(p, pos + 1, limit, c);
      nameL = pos + 1;
      nameLen = q - nameL;
      pos = q < limit ? q + 1 : limit;
    } else {
      while (pos < limit && !IsIn(p[pos], kAttribNameEnd))
        ++pos;
      nameLen = pos - nameL;
    }
    // Looks past spaces for an "=" without moving pos. In a b="1" no "=" follows the a, so a gets
    // an empty value at the end of its name and the next turn starts before b.
    int after = pos;
    while (after < limit && IsWs(p[after]))
      ++after;
    int valueL = nameL + nameLen, valueLen = 0, tokenL = nameL + nameLen, tokenLen = 0;
    if (after < limit && p[after] == L'=') {
      pos = after + 1;
      while (pos < limit && IsWs(p[pos]))
        ++pos;
      // The token includes the quotes, the value does not. For a = "xy" the token starts at 4 with
      // length 4, the value starts at 5 with length 2, and the next scan starts at 8.
      tokenL = pos;
      if (pos < limit && (p[pos] == L'"' || p[pos] == L'\'')) {
        const int e = FindUnit(p, pos + 1, limit, p[pos]);
        valueL = pos + 1;
        valueLen = e - valueL;
        pos = e < limit ? e + 1 : limit;
      } else {
        while (pos < limit && !IsIn(p[pos], kUnquotedEnd))
          ++pos;
        valueL = tokenL;
        valueLen = pos - tokenL;
      }
      tokenLen = pos - tokenL;
    }
    bool found = name ? NameMatches(p + nameL, nameLen, name, ignoreCase) : count == nth;
    ++count;
    if (found) {
      hit.nNameL = nameL;
      hit.nNameLen = nameLen;
      hit.nValueL = valueL;
      hit.nValueLen = valueLen;
      hit.nTokenL = tokenL;
      hit.nTokenLen = tokenLen;
      hit.nNext = pos;
      return true;
    }
    if (pos == nameL)  // nothing taken: guard against a stuck scan
      ++pos;
  }
}

std::wstring IntToStr(long long n) {
  return std::to_wstring(n);
}

namespace {

// Finds the units that matter inside a start tag (">", "=" and the quotes) sixteen at a time, keeping the mask of
// the last block: a tag's attributes then cost a bit scan each instead of a search that mispredicts its end.
class SpecialUnits {
 public:
  SpecialUnits(const wchar_t* p, int len) : p_(p), len_(len) {}
  // The first index from i on holding one of them, or len.
  int Next(int i) {
    for (;;) {
      // The starting base of -16 makes the first call at index 0 load a block. An index behind the
      // kept block loads a new one too, so callers need not move only forwards.
      if (i - base_ >= 16 || i < base_) {
        // With fewer than 16 units left the search goes unit by unit, because a block load would
        // read past len.
        if (i + 16 > len_)
          return Slow(i);
        base_ = i;
        mask_ = Block(p_ + i);
      }
      // Drops the hits before i. With base 32 and i 35 the bits of units 32 to 34 are cleared, and
      // a lowest remaining bit of 9 gives index 41. The difference is 0 to 15 here, so the shift
      // is in range.
      const unsigned m = mask_ & (~0u << unsigned(i - base_));
      if (m)
        return base_ + __builtin_ctz(m);
      i = base_ + 16;
    }
  }

 private:
  static bool Is(wchar_t c) { return c == L'>' || c == L'=' || c == L'"' || c == L'\''; }
  int Slow(int i) const {
    while (i < len_ && !Is(p_[i]))
      ++i;
    return i;
  }
#if defined(__SSE2__)
  // Gives one bit per unit, the lowest for p[0]. The compare works on 32-bit lanes, so it needs a
  // wchar_t of four bytes.
  static unsigned Four(const wchar_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(L'>')), _mm_cmpeq_epi32(v, _mm_set1_epi32(L'='))),
                                     _mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(L'"')), _mm_cmpeq_epi32(v, _mm_set1_epi32(L'\''))));
    return unsigned(_mm_movemask_ps(_mm_castsi128_ps(hit)));
  }
  static unsigned Block(const wchar_t* p) {
    return Four(p) | Four(p + 4) << 4 | Four(p + 8) << 8 | Four(p + 12) << 12;
  }
#else
  // Must give the same mask as the SSE2 form, with bit k for unit k, because Next turns the lowest
  // set bit into an index.
  static unsigned Block(const wchar_t* p) {
    unsigned m = 0;
    for (int k = 0; k < 16; ++k)
      m |= unsigned(Is(p[k])) << k;
    return m;
  }
#endif
  const wchar_t* p_;
  int len_;
  int base_ = -16;
  unsigned mask_ = 0;
};

}  // namespace

namespace {

// Gives texts such as "Comment at offset 5 unterminated" or "Incorrect tag name character at
// offset 5". x_ParseElem keeps such a text as its message if no earlier error was found.
__attribute__((noinline)) void NodeError(CMarkup::NodePos& node, const wchar_t* what, int n, bool unterminated) {
  node.strMeta = unterminated ? std::wstring(what) + L" at offset " + IntToStr(n) + L" unterminated"
                              : L"Incorrect " + std::wstring(what) + L" at offset " + IntToStr(n);
}

}  // namespace

// The tree builder takes this inline: its node record then stays in registers.
__attribute__((always_inline)) inline int ScanNode(CMarkup::TokenPos& tok, CMarkup::NodePos& node) {
  // The result is the node type for a node, 0 for an end tag, -1 for a node that cannot be read
  // and -2 at the end of the text. The paths end in finish, which sets the length and moves
  // tok.nNext to the node's end. Except at the end of the text that is always ahead of the start,
  // so a caller can loop until -2, errors included.
  const wchar_t* p = tok.pDoc;
  const int len = tok.nDocLen;
  const int n = tok.nNext;
  node.nStart = n;
  node.nNodeFlags = 0;
  if (!node.strMeta.empty())
    node.strMeta.clear();
  auto finish = [&](int type, int end) {
    node.nLength = end - n;
    tok.nNext = end;
    return node.nNodeType = type;
  };
  auto fail = [&](const wchar_t* what, int end, bool unterminated) {
    NodeError(node, what, n, unterminated);
    return finish(-1, end);
  };
  // After a bad tag the scan resumes behind the next ">", so one fault costs one error node and
  // not the rest of the document.
  auto toGt = [&](int from) {
    int e = from;
    while (e < len && p[e] != L'>')
      ++e;
    return e < len ? e + 1 : len;
  };
  if (n >= len)
    return finish(-2, n);
  if (p[n] != L'<') {
    int i = n;
    while (i < len && IsWs(p[i]))
      ++i;
    // Leading white space belongs to the text that follows it. Only a run that reaches a "<" or
    // the end of the text is a white space node.
    if (i < len && p[i] != L'<')
      return finish(CMarkup::MNT_TEXT, FindUnit(p, i, len, L'<'));
    return finish(CMarkup::MNT_WHITESPACE, i);
  }
  if (n + 1 >= len)
    return fail(L"tag", len, true);
  const wchar_t c1 = p[n + 1];
  if (c1 == L'!') {
    if (n + 2 >= len)
      return fail(L"tag", len, true);
    const wchar_t c2 = p[n + 2];
    if (c2 == L'-') {
      if (n + 3 >= len)
        return fail(L"Comment", len, true);
      if (p[n + 3] != L'-')
        return fail(L"comment tag", toGt(n + 3), false);
      // The search starts behind the four opening units, so their dashes cannot serve as the
      // closing ones: a comment that opens and is followed at once by ">" is not ended yet.
      int e = FindSeq(p, len, n + 4, L"-->");
      return e < 0 ? fail(L"Comment", len, true) : finish(CMarkup::MNT_COMMENT, e + 3);
    }
    if (c2 == L'[') {
      if (n + 3 >= len)
        return fail(L"CDATA Section", len, true);
      if (p[n + 3] != L'C')
        return fail(L"tag", toGt(n + 3), false);
      int e = FindSeq(p, len, n + 3, L"]]>");
      return e < 0 ? fail(L"CDATA Section", len, true) : finish(CMarkup::MNT_CDATA_SECTION, e + 3);
    }
    if (c2 == L'D') {
      // The internal subset in brackets holds its own declarations; quoted literals may hold ">".
      bool subset = false;
      for (int i = n + 3; i < len; ++i) {
        wchar_t c = p[i];
        if (c == L'"' || c == L'\'') {
          int e = i + 1;
          while (e < len && p[e] != c)
            ++e;
          i = e;
        } else if (!subset && c == L'[') {
          subset = true;
        } else if (subset && c == L']') {
          subset = false;
        } else if (subset && c == L'<') {
          // Skips one declaration of the subset to its own ">", passing over quoted literals on
          // the way. In <!DOCTYPE a [<!ENTITY g ">">]> neither the quoted ">" nor the one that
          // ends the entity ends the node; the last one does, after "]" has closed the subset.
          int e = i + 1;
          while (e < len && p[e] != L'>') {
            if (p[e] == L'"' || p[e] == L'\'') {
              wchar_t q = p[e++];
              while (e < len && p[e] != q)
                ++e;
            }
            if (e < len)
              ++e;
          }
          i = e;
        } else if (!subset && c == L'>') {
          return finish(CMarkup::MNT_DOCUMENT_TYPE, i + 1);
        }
      }
      return fail(L"Doctype", len, true);
    }
    // Declarations that stand outside a DOCTYPE get the same node type and end at the first ">".
    if (c2 == L'E' || c2 == L'A' || c2 == L'N') {
      int e = FindSeq(p, len, n + 2, L">");
      return e < 0 ? fail(L"Doctype", len, true) : finish(CMarkup::MNT_DOCUMENT_TYPE, e + 1);
    }
    return fail(L"! tag", toGt(n + 2), false);
  }
  if (c1 == L'/') {
    const int e = FindUnit(p, n + 2, len, L'>');
    return e >= len ? fail(L"Element end tag", len, true) : finish(0, e + 1);
  }
  if (c1 == L'?') {
    int e = FindSeq(p, len, n + 2, L"?>");
    return e < 0 ? fail(L"Processing instruction", len, true) : finish(CMarkup::MNT_PROCESSING_INSTRUCTION, e + 2);
  }
  if (c1 == L':' || c1 == L'_' || (c1 >= L'A' && c1 <= L'Z') || (c1 >= L'a' && c1 <= L'z') || c1 > 0x7F) {
    int i = n + 1;
    while (i < len && !IsIn(p[i], kTagNameEnd))
      ++i;
    const int nameEnd = i;
    int lastQuote = -1;
    SpecialUnits special(p, len);
    while ((i = special.Next(i)) < len) {
      const wchar_t c = p[i];
      if (c == L'>') {
        // The "/" makes the element empty only when it directly follows the tag name, white space
        // or a closing quote. So <a/>, <a /> and <a b="1"/> are empty, while <a b=x/> is a start
        // tag that needs an end tag.
        if (p[i - 1] == L'/' && (i - 1 == nameEnd || IsWs(p[i - 2]) || i - 2 == lastQuote))
          node.nNodeFlags = CMarkup::EP_EMPTY;
        return finish(CMarkup::MNT_ELEMENT, i + 1);
      }
      ++i;
      if (c != L'=')  // a quote outside a value is a plain character
        continue;
      while (i < len && IsWs(p[i]))
        ++i;
      if (i < len && (p[i] == L'"' || p[i] == L'\'')) {
        const wchar_t q = p[i];
        int e = i + 1;
        // Next also stops at ">", "=" and the other kind of quote; these are stepped over until
        // the opening quote comes again, so a ">" inside a quoted value does not end the tag.
        while ((e = special.Next(e)) < len && p[e] != q)
          ++e;
        // A quote that is not closed takes in the rest of the text, and the node becomes an
        // unterminated element tag.
        if (e >= len)
          break;
        lastQuote = e;
        i = e + 1;
      } else {
        while (i < len && !IsIn(p[i], kUnquotedEnd))
          ++i;
      }
    }
    return fail(L"Element tag", len, true);
  }
  return fail(L"tag name character", toGt(n + 1), false);
}

// The plain call for FindNode and x_GetData; x_ParseElem takes ScanNode inline instead.
int ParseNode(CMarkup::TokenPos& tok, CMarkup::NodePos& node) {
  return ScanNode(tok, node);
}

}  // namespace markup_internal

// ---- construction ----

CMarkup::CMarkup() = default;

// A constructor returns no result, so the caller learns from IsWellFormed whether the text was
// parsed without error.
CMarkup::CMarkup(MCD_CSTR szDoc) {
  SetDoc(szDoc.pcsz);
}

CMarkup::CMarkup(int nFlags) : m_nDocFlags(nFlags) {}

CMarkup::CMarkup(const CMarkup& markup) {
  *this = markup;
}

// Copies the records in use at the same indexes, so the links between them, the current position
// and the saved positions stay valid in the copy. The spare records are not copied.
CMarkup& CMarkup::operator=(const CMarkup& markup) {
  if (this == &markup)
    return *this;
  m_strDoc = markup.m_strDoc;
  // The version is raised, not copied: the path numbers remembered in this object carry its own
  // earlier versions, and a copied version could equal one of them and make old numbers look
  // current.
  ++m_nDocVersion;
  m_attribCache = AttribCache();
  m_strResult = markup.m_strResult;
  m_iPosParent = markup.m_iPosParent;
  m_iPos = markup.m_iPos;
  m_iPosChild = markup.m_iPosChild;
  m_iPosFree = markup.m_iPosFree;
  m_nNodeType = markup.m_nNodeType;
  m_nNodeOffset = markup.m_nNodeOffset;
  m_nNodeLength = markup.m_nNodeLength;
  m_nDocFlags = markup.m_nDocFlags;
  m_segments.clear();
  m_nPosAlloc = 0;
  if (markup.m_nPosAlloc) {
    x_AllocPosArray(std::max(markup.m_iPosFree, 8));
    for (int i = 0; i < markup.m_iPosFree; ++i)
      ELEM(i) = markup.ELEM(i);
  }
  m_maps.clear();
  for (const auto& map : markup.m_maps)
    m_maps.push_back(map ? std::make_unique<SavedPosMap>(*map) : nullptr);
  m_mapSizes = markup.m_mapSizes;
  return *this;
}

CMarkup::~CMarkup() = default;

// ---- position array ----

bool CMarkup::x_AllocPosArray(int nNewSize) {
  // A size of 0 asks for growth by half, 100 records to 150, and the smallest array has 8. The
  // array does not shrink; a smaller request returns at once.
  if (!nNewSize)
    nNewSize = m_nPosAlloc + m_nPosAlloc / 2;
  if (nNewSize < 8)
    nNewSize = 8;
  if (nNewSize <= m_nPosAlloc)
    return true;
  const int segCount = (nNewSize + kSegSize - 1) >> kSegBits;
  for (int s = 0; s < segCount; ++s) {
    // Growing from 70000 to 105000 records leaves segment 0 alone and takes segment 1 from 4464
    // slots to 39464. References into the segment that was replaced are then invalid, while
    // indexes still hold.
    int want = std::min(kSegSize, nNewSize - (s << kSegBits));
    int have = std::clamp(m_nPosAlloc - (s << kSegBits), 0, kSegSize);
    if (want <= have)
      continue;
    // Only the last, partly filled segment is ever reallocated; full segments never move.
    auto seg = std::make_unique<ElemPos[]>(want);
    if (s < int(m_segments.size()))
      std::copy(m_segments[s].get(), m_segments[s].get() + have, seg.get());
    if (s < int(m_segments.size()))
      m_segments[s] = std::move(seg);
    else
      m_segments.push_back(std::move(seg));
  }
  m_nPosAlloc = nNewSize;
  return true;
}

int CMarkup::x_GetFreePos() {
  if (m_iPosFree >= m_nPosAlloc)
    x_AllocPosArray();
  // The slot may still hold a record of an earlier document, because a new parse sets m_iPosFree
  // back to 1 but keeps the array.
  ELEM(m_iPosFree) = ElemPos();
  return m_iPosFree++;
}

// Puts the position on an element and gives up any current text, comment or other node: the node
// fields become those of the main element, or 0 when there is none. The child position does not
// affect them.
void CMarkup::x_SetPos(int iPosParent, int iPos, int iPosChild) {
  m_iPosParent = iPosParent;
  m_iPos = iPos;
  m_iPosChild = iPosChild;
  m_nNodeOffset = 0;
  m_nNodeLength = 0;
  m_nNodeType = iPos ? MNT_ELEMENT : 0;
  if (iPos && m_nPosAlloc) {
    m_nNodeOffset = ELEM(iPos).nStart;
    m_nNodeLength = ELEM(iPos).nLength;
  }
}

// Keeps two rules of the sibling list: the last child's next index is 0, and the first child's
// previous index names the last child, so appending needs no walk. With children A and B, linking
// C after B sets B's next to C, C's previous to B and A's previous to C. A single child names
// itself as previous.
void CMarkup::x_LinkElem(int iPosParent, int iPosBefore, int iPos) {
  // iPosBefore: the sibling the new one follows; 0 makes it the first child. Numbers of siblings change.
  ++m_nDocVersion;
  ElemPos& e = ELEM(iPos);
  e.iElemParent = iPosParent;
  ElemPos& parent = ELEM(iPosParent);
  if (iPosBefore) {
    ElemPos& before = ELEM(iPosBefore);
    e.iElemPrev = iPosBefore;
    e.iElemNext = before.iElemNext;
    e.nFlags &= ~EP_FIRST;
    if (before.iElemNext)
      ELEM(before.iElemNext).iElemPrev = iPos;
    else
      ELEM(parent.iElemChild).iElemPrev = iPos;
    before.iElemNext = iPos;
  } else {
    int first = parent.iElemChild;
    e.nFlags |= EP_FIRST;
    if (first) {
      e.iElemPrev = ELEM(first).iElemPrev;
      e.iElemNext = first;
      ELEM(first).iElemPrev = iPos;
      ELEM(first).nFlags &= ~EP_FIRST;
    } else {
      e.iElemPrev = iPos;
      e.iElemNext = 0;
    }
    parent.iElemChild = iPos;
  }
}

// Takes the element out of its parent's list but keeps its record, its parent index and its own
// children. If the first of A and B goes, B takes over A's previous index, which is B itself, and
// becomes the first child; if B goes, A's previous index becomes A.
void CMarkup::x_UnlinkElem(int iPos) {
  ++m_nDocVersion;
  ElemPos& e = ELEM(iPos);
  ElemPos& parent = ELEM(e.iElemParent);
  if (parent.iElemChild == iPos) {
    parent.iElemChild = e.iElemNext;
    if (e.iElemNext) {
      ELEM(e.iElemNext).iElemPrev = e.iElemPrev;
      ELEM(e.iElemNext).nFlags |= EP_FIRST;
    }
  } else {
    ELEM(e.iElemPrev).iElemNext = e.iElemNext;
    if (e.iElemNext)
      ELEM(e.iElemNext).iElemPrev = e.iElemPrev;
    else
      ELEM(parent.iElemChild).iElemPrev = e.iElemPrev;
  }
  e.iElemNext = 0;
  e.iElemPrev = 0;
}

void CMarkup::x_ShiftSubtree(int iPos, int nShift, int nLevelShift) {
  // Moves the start of every descendant of iPos (not iPos itself) and changes their level; no recursion.
  int i = ELEM(iPos).iElemChild;
  while (i) {
    ElemPos& e = ELEM(i);
    e.nStart += nShift;
    e.SetLevel(e.Level() + nLevelShift);
    if (e.iElemChild) {
      i = e.iElemChild;
      continue;
    }
    // From a leaf, climbs until an ancestor has a next sibling. Stopping at iPos keeps the walk
    // from running on into the siblings of iPos.
    while (i && i != iPos && !ELEM(i).iElemNext)
      i = ELEM(i).iElemParent;
    if (!i || i == iPos)
      break;
    i = ELEM(i).iElemNext;
  }
}

// ---- parsing ----

bool CMarkup::x_HasNames(const wchar_t* tok, int tokLen, const wchar_t* name) const {
  return NameMatches(tok, tokLen, name, (m_nDocFlags & MDF_IGNORECASE) != 0);
}

// Builds the records for the text in one pass, with the open elements on a stack instead of
// recursion, so nesting depth does not use up the call stack. Reading goes on after an error; the
// result is the message for the first one, or empty. Errors mark iPosOrigin as ill-formed, and
// unreadable tags or stray end tags also mark the element that holds them.
MCD_STR CMarkup::x_ParseElem(int iPosOrigin, const wchar_t* text, int len, int nLevel) {
  // The name is kept as a place in the text, so comparing it with an end tag builds no string.
  struct Open {
    int iPos;
    int nNameStart;
    int nNameLen;
  };
  std::vector<Open> open;
  open.reserve(6);
  MCD_STR msg;
  TokenPos tok(text, len, m_nDocFlags);
  NodePos node;
  const bool ignoreCase = (m_nDocFlags & MDF_IGNORECASE) != 0;
  auto parentNow = [&]() { return open.empty() ? iPosOrigin : open.back().iPos; };
  auto name = [&](const Open& o) { return MCD_STR(text + o.nNameStart, o.nNameLen); };
  // Open elements from index `from` outwards become not ended: their children follow them as siblings, levels
  // taken down accordingly, and an ill-data flag moves to the element that now holds them.
  auto unend = [&](size_t from) {
    // In <a><b><c></a> the end tag of a leaves b and c open. The holder is then a and the level 1:
    // b shrinks to its start tag, and c moves from level 2 to level 1 as the sibling after b.
    // Starting from iPos and moving last along keeps the children in document order.
    int holder = from ? open[from - 1].iPos : iPosOrigin;
    int level = from ? ELEM(holder).Level() + 1 : nLevel;
    for (size_t j = from; j < open.size(); ++j) {
      int iPos = open[j].iPos;
      int iNextOpen = j + 1 < open.size() ? open[j + 1].iPos : 0;
      ElemPos& e = ELEM(iPos);
      e.nFlags |= EP_UNENDED;
      e.nLength = e.nStartTagLen;
      if (e.nFlags & EP_ILLDATA) {
        e.nFlags &= ~EP_ILLDATA;
        ELEM(holder).nFlags |= EP_ILLDATA;
      }
      int child = e.iElemChild;
      e.iElemChild = 0;
      int last = iPos;
      while (child) {
        // Read before x_LinkElem overwrites the child's link to its next sibling.
        int next = ELEM(child).iElemNext;
        ElemPos& c = ELEM(child);
        int shift = level - c.Level();
        c.SetLevel(level);
        c.iElemNext = 0;
        x_LinkElem(holder, last, child);
        // The next open element gets no shift of its subtree, because its children are moved and
        // given their level in its own turn of the outer loop.
        if (child != iNextOpen && shift)
          x_ShiftSubtree(child, 0, shift);
        last = child;
        child = next;
      }
    }
    open.resize(from);
  };
  while (true) {
    // Start and length from the token rather than the node record: read back right after being stored there,
    // they would wait for the stores.
    const int nodeStart = tok.nNext;
    const int type = ScanNode(tok, node);
    const int nodeLen = tok.nNext - nodeStart;
    if (type == MNT_ELEMENT) {
      // The index comes before any reference to a record is taken: x_GetFreePos may replace the
      // last segment, which would leave such references dangling.
      int iPos = x_GetFreePos();
      ElemPos& e = ELEM(iPos);
      e.nStart = nodeStart;
      e.nStartTagLen = nodeLen;
      e.nLength = nodeLen;
      e.SetLevel(nLevel + int(open.size()));
      e.nFlags |= node.nNodeFlags & EP_EMPTY;
      // Appended as the last child: the first child's previous index names the last one.
      const int parent = parentNow();
      ElemPos& par = ELEM(parent);
      e.iElemParent = parent;
      if (const int first = par.iElemChild) {
        ElemPos& f = ELEM(first);
        e.iElemPrev = f.iElemPrev;
        ELEM(f.iElemPrev).iElemNext = iPos;
        f.iElemPrev = iPos;
      } else {
        e.nFlags |= EP_FIRST;
        e.iElemPrev = iPos;
        par.iElemChild = iPos;
      }
      if (!(node.nNodeFlags & EP_EMPTY))
        open.push_back({iPos, nodeStart + 1, NameLen(text, len, nodeStart + 1)});
    } else if (type == 0) {
      const int nameStart = nodeStart + 2;
      const int nameLen = NameLen(text, len, nameStart);
      int k = int(open.size()) - 1;
      // Looks from the innermost open element outwards, so an end tag closes the nearest element
      // of its name.
      for (; k >= 0; --k) {
        if (NameMatches(text + nameStart, nameLen, text + open[k].nNameStart, open[k].nNameLen, ignoreCase))
          break;
      }
      // An end tag that matches no open element changes no links; it is marked and reported, and
      // the stack stays as it is.
      if (k < 0) {
        ELEM(iPosOrigin).nFlags |= EP_ILLFORMED;
        ELEM(parentNow()).nFlags |= EP_ILLDATA;
        if (msg.empty())
          msg = L"No start tag for end tag '" + MCD_STR(text + nameStart, nameLen) + L"' at offset " +
                IntToStr(nodeStart);
        continue;
      }
      if (k != int(open.size()) - 1) {
        ELEM(iPosOrigin).nFlags |= EP_ILLFORMED;
        if (msg.empty())
          msg = L"End tag '" + MCD_STR(text + nameStart, nameLen) + L"' at offset " + IntToStr(nodeStart) +
                L" does not match start tag '" + name(open.back()) + L"' at offset " +
                IntToStr(ELEM(open.back().iPos).nStart);
        // Closes off the elements opened inside the matching one, which leaves that one on top of
        // the stack for the lines below.
        unend(size_t(k) + 1);
      }
      ElemPos& e = ELEM(open.back().iPos);
      // The length runs from the "<" of the start tag through the ">" of the end tag: for
      // <a>xy</a> the end tag starts at 5 and has 4 units, which gives 9.
      e.nLength = nodeStart + nodeLen - e.nStart;
      e.nEndTagLen = nodeLen;
      open.pop_back();
    } else if (type == -1) {
      ELEM(iPosOrigin).nFlags |= EP_ILLFORMED;
      ELEM(parentNow()).nFlags |= EP_ILLDATA;
      if (msg.empty())
        msg = node.strMeta;
    } else if (type == -2) {
      // The message names the innermost open element, though all that are still open become not
      // ended.
      if (!open.empty()) {
        if (msg.empty())
          msg = L"Element '" + name(open.back()) + L"' at offset " + IntToStr(ELEM(open.back().iPos).nStart) +
                L" not ended";
        ELEM(iPosOrigin).nFlags |= EP_ILLFORMED;
        unend(0);
      }
      break;
    }
  }
  return msg;
}

// For text that reached m_strDoc without AssignDoc, which cleans as it copies. One unit replaces
// one unit, so no offset changes.
bool CMarkup::x_ParseDoc() {
  NbspToSpace(m_strDoc.data(), m_strDoc.size());
  return x_ParseCleanDoc();
}

bool CMarkup::x_ParseCleanDoc() {
  ++m_nDocVersion;
  ResetPos();
  // The saved positions hold record indexes of the old document and would point at unrelated
  // elements. The maps keep their number of buckets.
  for (auto& map : m_maps) {
    if (map)
      for (auto& bucket : map->buckets)
        bucket.clear();
  }
  // Offsets and lengths are kept as int, so a longer text is parsed only up to this limit.
  const int len = int(std::min<size_t>(m_strDoc.size(), 0x7FFFFFF0));
  // Record 0 stands for the document and holds the top-level elements as its children. Elements
  // start at 1, which lets an index of 0 mean "none".
  m_iPosFree = 1;
  // A first guess of one element per 64 units: 6400 units give 108 records. x_GetFreePos grows the
  // array when there are more.
  x_AllocPosArray(len / 64 + 8);
  ELEM(0) = ElemPos();
  ELEM(0).nLength = len;
  MCD_STR msg = x_ParseElem(0, m_strDoc.c_str(), len, 0);
  // Tags that all match are not enough: a document also needs exactly one top-level element.
  if (msg.empty()) {
    int first = ELEM(0).iElemChild;
    if (!len)
      msg = L"Empty document";
    else if (!first)
      msg = L"No root element";
    else if (ELEM(first).iElemNext)
      msg = L"Root element has sibling";
  }
  if (!msg.empty())
    m_strResult = m_strResult.empty() ? msg : m_strResult + L" " + msg;
  return IsWellFormed();
}

// A null pointer is read like an empty text, which gives the message "Empty document" and the
// result false.
bool CMarkup::SetDoc(const wchar_t* pDoc) {
  AssignDoc(m_strDoc, pDoc ? pDoc : L"", pDoc ? wcslen(pDoc) : 0);
  m_strResult.clear();
  return x_ParseCleanDoc();
}

bool CMarkup::SetDoc(const MCD_STR& strDoc) {
  AssignDoc(m_strDoc, strDoc.data(), strDoc.size());
  m_strResult.clear();
  return x_ParseCleanDoc();
}

// Takes over the string instead of copying it and leaves the argument empty. Given the document's
// own string it parses that in place. Either way the text has not been cleaned, hence x_ParseDoc.
bool CMarkup::SetDoc(MCD_STR&& strDoc) {
  if (&strDoc != &m_strDoc) {
    m_strDoc = std::move(strDoc);
    strDoc.clear();
  }
  m_strResult.clear();
  return x_ParseDoc();
}

// Judges by the records and not by the message: no error marked on record 0, and one top-level
// element without a sibling.
bool CMarkup::IsWellFormed() {
  if (!m_nPosAlloc || (ELEM(0).nFlags & EP_ILLFORMED))
    return false;
  int first = ELEM(0).iElemChild;
  return first && !ELEM(first).iElemNext;
}

// ---- navigation ----

void CMarkup::ResetMainPos() {
  x_SetPos(m_iPosParent, 0, 0);
}

// Searches the siblings after iPos, or all children of iPosParent when iPos is 0, without going
// deeper. An empty name accepts the next one. It gives 0 when nothing is found and does not move
// the position.
int CMarkup::x_FindElem(int iPosParent, int iPos, MCD_CSTR szPath) const {
  if (!m_nPosAlloc)
    return 0;
  int i = iPos ? ELEM(iPos).iElemNext : ELEM(iPosParent).iElemChild;
  const wchar_t* name = szPath.pcsz;
  if (!name || !*name)
    return i;
  const wchar_t* p = m_strDoc.c_str();
  const int len = int(m_strDoc.size());
  for (; i; i = ELEM(i).iElemNext) {
    int s = ELEM(i).nStart + 1;
    if (x_HasNames(p + s, NameLen(p, len, s), name))
      return i;
  }
  return 0;
}

// Repeated calls walk the siblings, and a failed call leaves the position as it was. After
// FindNode the search goes on from the last element passed, because that is what m_iPos then
// holds.
bool CMarkup::FindElem(MCD_CSTR szName) {
  if (!m_nPosAlloc)
    return false;
  // Any element: the next sibling, without the name search (walks call this once per element and once more).
  const int iPos = szName.pcsz && *szName.pcsz ? x_FindElem(m_iPosParent, m_iPos, szName)
                   : m_iPos                    ? ELEM(m_iPos).iElemNext
                                               : ELEM(m_iPosParent).iElemChild;
  if (!iPos)
    return false;
  x_SetPos(m_iPosParent, iPos, 0);
  return true;
}

bool CMarkup::FindChildElem(MCD_CSTR szName) {
  if (!m_nPosAlloc)
    return false;
  // Without a main element the first one is taken, and that move stays even if no child is found
  // below.
  if (!m_iPos && !FindElem())
    return false;
  int iPos = x_FindElem(m_iPos, m_iPosChild, szName);
  if (!iPos)
    return false;
  // The main position stays; a current node gives way to the main element.
  x_SetPos(m_iPosParent, m_iPos, iPos);
  return true;
}

bool CMarkup::IntoElem() {
  if (!m_iPos || m_nNodeType != MNT_ELEMENT)
    return false;
  // The child position becomes the main one, so FindChildElem followed by IntoElem lands on the
  // child found, with its siblings still to be walked. OutOfElem does the reverse: the main
  // element becomes the child position again.
  x_SetPos(m_iPos, m_iPosChild, 0);
  return true;
}

bool CMarkup::OutOfElem() {
  if (!m_iPosParent)
    return false;
  x_SetPos(ELEM(m_iPosParent).iElemParent, m_iPosParent, m_iPos);
  return true;
}

// Finds the next node at this level whose type is in the bit mask nType, or any node for 0. The
// position changes only on a hit. The text is scanned again, since only elements have records, and
// the scan is checked against the records as it goes.
int CMarkup::FindNode(int nType) {
  if (!m_nPosAlloc)
    return 0;
  const int iPosParent = m_iPosParent;
  int iPosLast = m_iPos;
  int nStart;
  if (m_nNodeType > MNT_ELEMENT) {
    nStart = m_nNodeOffset + m_nNodeLength;
  } else if (m_iPos) {
    nStart = ELEM(m_iPos).StartAfter();
  } else if (iPosParent) {
    // An empty or not ended element has no content: what followed an unended start tag was linked
    // as its siblings by x_ParseElem.
    if (ELEM(iPosParent).nFlags & (EP_EMPTY | EP_UNENDED))
      return 0;
    nStart = ELEM(iPosParent).StartContent();
  } else {
    nStart = 0;
  }
  TokenPos tok(m_strDoc.c_str(), int(m_strDoc.size()), m_nDocFlags);
  tok.nNext = nStart;
  NodePos node;
  while (true) {
    int t = ParseNode(tok, node);
    if (t == -2)
      return 0;
    if (t == MNT_ELEMENT) {
      int iNext = iPosLast ? ELEM(iPosLast).iElemNext : ELEM(iPosParent).iElemChild;
      // Text inserted raw (an ill-formed sub-document) can scan differently from the records: stop there.
      if (!iNext || ELEM(iNext).nStart != node.nStart)
        return 0;
      iPosLast = iNext;
      if (nType == 0 || (nType & MNT_ELEMENT)) {
        x_SetPos(iPosParent, iNext, 0);
        return MNT_ELEMENT;
      }
      // Steps over the whole element, children included. The maximum makes sure the scan moves
      // forward even if the record has no length.
      tok.nNext = std::max(ELEM(iNext).StartAfter(), node.nStart + 1);
      continue;
    }
    // A node that runs into the next element or past the parent's content disagrees with the records.
    const int iNextRec = iPosLast ? ELEM(iPosLast).iElemNext : ELEM(iPosParent).iElemChild;
    const int nodeEnd = node.nStart + node.nLength;
    if (iNextRec && nodeEnd > ELEM(iNextRec).nStart)
      return 0;
    if (iPosParent && nodeEnd > ELEM(iPosParent).StartAfter())
      return 0;
    if (t == 0) {
      if (iPosParent) {
        const ElemPos& parent = ELEM(iPosParent);
        // The parent's own end tag ends the level; any other end tag met here is a lone one.
        if (node.nStart == parent.StartAfter() - parent.nEndTagLen)
          return 0;
      }
      t = MNT_LONE_END_TAG;
    } else if (t == -1) {
      t = MNT_NODE_ERROR;
    }
    if (nType == 0 || (nType & t)) {
      // The last element passed is kept as the main one, so the next FindElem goes on to the
      // element behind this node.
      m_iPos = iPosLast;
      m_iPosChild = 0;
      m_nNodeType = t;
      m_nNodeOffset = node.nStart;
      m_nNodeLength = node.nLength;
      return t;
    }
  }
}

// ---- saved positions ----

int CMarkup::x_Hash(const wchar_t* p, int nSize) {
  // The sum of the units modulo the size: "ab" with 7 buckets gives 195 % 7 = 6. "ba" falls into
  // the same bucket, so SavePos and RestorePos compare the full names as well.
  unsigned int sum = 0;
  while (p && *p)
    sum += unsigned(*p++);
  return nSize > 0 ? int(sum % unsigned(nSize)) : 0;
}

// Accepts map numbers 0 to 1024 and gives null for others, or for a map not made yet when bCreate
// is false. A map gets the size noted by SetMapSize, or 7 buckets.
CMarkup::SavedPosMap* CMarkup::x_GetMap(int nMap, bool bCreate) {
  if (nMap < 0 || nMap > 1024)
    return nullptr;
  if (nMap >= int(m_maps.size())) {
    if (!bCreate)
      return nullptr;
    m_maps.resize(nMap + 1);
  }
  if (!m_maps[nMap] && bCreate) {
    int size = nMap < int(m_mapSizes.size()) && m_mapSizes[nMap] > 0 ? m_mapSizes[nMap] : 7;
    m_maps[nMap] = std::make_unique<SavedPosMap>(size);
  }
  return m_maps[nMap].get();
}

// Refused once the map exists, because its names were placed by the old number of buckets. Lower
// maps that are not made yet and have no size take this size too, and all maps up to nMap are then
// created: SetMapSize(50, 2) on a new object makes maps 0, 1 and 2 with 50 buckets each, after
// which a call for map 1 returns false.
bool CMarkup::SetMapSize(int nSize, int nMap) {
  if (nMap < 0 || nMap > 1024 || nSize <= 0)
    return false;
  if (nMap < int(m_maps.size()) && m_maps[nMap])
    return false;
  if (nMap >= int(m_mapSizes.size()))
    m_mapSizes.resize(nMap + 1, 0);
  for (int i = 0; i <= nMap; ++i) {
    if (!(i < int(m_maps.size()) && m_maps[i]) && !m_mapSizes[i])
      m_mapSizes[i] = nSize;
  }
  m_mapSizes[nMap] = nSize;
  for (int i = 0; i <= nMap; ++i)
    x_GetMap(i, true);
  return true;
}

// Saves the innermost position as one index and its kind: 2 for a child, 1 for a main element, 3
// for a parent without a main element. A current text or comment node is not saved; restoring
// gives the main element. Saving under a known name replaces the old entry.
bool CMarkup::SavePos(MCD_CSTR szPosName, int nMap) {
  if (!szPosName.pcsz || !m_nPosAlloc)
    return false;
  SavedPosMap* map = x_GetMap(nMap, true);
  if (!map)
    return false;
  SavedPos saved;
  saved.strName = szPosName.pcsz;
  if (m_iPosChild) {
    saved.iPos = m_iPosChild;
    saved.nKind = 2;
  } else if (m_iPos) {
    saved.iPos = m_iPos;
    saved.nKind = 1;
  } else {
    saved.iPos = m_iPosParent;
    saved.nKind = 3;
  }
  auto& bucket = map->buckets[x_Hash(szPosName.pcsz, int(map->buckets.size()))];
  for (auto& entry : bucket) {
    if (entry.strName == saved.strName) {
      entry = saved;
      return true;
    }
  }
  if (bucket.size() == bucket.capacity())
    bucket.reserve(bucket.size() * 2 + 12);
  bucket.push_back(saved);
  return true;
}

bool CMarkup::RestorePos(MCD_CSTR szPosName, int nMap) {
  if (!szPosName.pcsz)
    return false;
  SavedPosMap* map = x_GetMap(nMap, false);
  if (!map)
    return false;
  const auto& bucket = map->buckets[x_Hash(szPosName.pcsz, int(map->buckets.size()))];
  for (const auto& entry : bucket) {
    if (entry.strName != szPosName.pcsz)
      continue;
    int i = entry.iPos;
    // The record may have been released since it was saved; the position then stays as it is.
    if (i >= m_iPosFree || (ELEM(i).nFlags & EP_RELEASED))
      return false;
    // One index is enough, since the parent and grandparent come from the record's present links.
    if (entry.nKind == 2) {
      int parent = ELEM(i).iElemParent;
      x_SetPos(ELEM(parent).iElemParent, parent, i);
    } else if (entry.nKind == 1) {
      x_SetPos(ELEM(i).iElemParent, i, 0);
    } else {
      x_SetPos(i, 0, 0);
    }
    return true;
  }
  return false;
}

// ---- reading ----

MCD_STR CMarkup::x_GetTagName(int iPos) const {
  if (!iPos || !m_nPosAlloc)
    return MCD_STR();
  const wchar_t* p = m_strDoc.c_str();
  int s = ELEM(iPos).nStart + 1;
  if (s > int(m_strDoc.size()))
    return MCD_STR();
  return MCD_STR(p + s, NameLen(p, int(m_strDoc.size()), s));
}

MCD_STR CMarkup::GetTagName() const {
  if (m_nNodeType <= MNT_ELEMENT)
    return x_GetTagName(m_iPos);
  const wchar_t* p = m_strDoc.c_str();
  const int len = int(m_strDoc.size());
  const int n = m_nNodeOffset;
  switch (m_nNodeType) {
    case MNT_TEXT:
    case MNT_WHITESPACE:
      return L"#text";
    case MNT_CDATA_SECTION:
      return L"#cdata-section";
    case MNT_COMMENT:
      return L"#comment";
    case MNT_PROCESSING_INSTRUCTION:
      return MCD_STR(p + n + 2, NameLen(p, len, n + 2));
    case MNT_LONE_END_TAG:
      return MCD_STR(p + n + 2, NameLen(p, len, n + 2));
    case MNT_DOCUMENT_TYPE: {
      // Passes the keyword and the spaces after it, so <!DOCTYPE html> gives "html".
      int i = n + 2 + NameLen(p, len, n + 2);
      while (i < len && IsWs(p[i]))
        ++i;
      int e = i;
      while (e < len && !IsWs(p[e]) && p[e] != L'>' && p[e] != L'[')
        ++e;
      return MCD_STR(p + i, e - i);
    }
  }
  return MCD_STR();
}

// Reads the attribute from the start tag, or from the current processing instruction when iPos is
// the main element. A missing attribute gives the same empty string as an empty value.
MCD_STR CMarkup::x_GetAttrib(int iPos, MCD_CSTR pAttrib) const {
  if (!pAttrib.pcsz || !m_nPosAlloc)
    return MCD_STR();
  const wchar_t* p = m_strDoc.c_str();
  const int len = int(m_strDoc.size());
  int start, limit;
  if (iPos == m_iPos && m_nNodeType == MNT_PROCESSING_INSTRUCTION) {
    start = m_nNodeOffset + 2;
    limit = m_nNodeOffset + m_nNodeLength;
  } else if (iPos && (m_nNodeType <= MNT_ELEMENT || iPos == m_iPosChild)) {
    start = ELEM(iPos).nStart + 1;
    limit = ELEM(iPos).nStart + ELEM(iPos).nStartTagLen;
  } else {
    return MCD_STR();
  }
  limit = std::min(limit, len);
  // The attribute GetAttribName just gave, when no attribute before it can bear the same name: the name asked
  // for is that one's and holds none of " =/[]" (after which a longer name could match an earlier one).
  const AttribCache& c = m_attribCache;
  // The shortcut needs an unchanged document, the same tag and no earlier attribute whose name bit
  // equals this one's. Otherwise the scan below finds the first attribute of that name, which is
  // the one that counts.
  if (c.version == m_nDocVersion && c.tagStart == start && !(c.seen & c.bit) && !(m_nDocFlags & MDF_IGNORECASE)) {
    const wchar_t* a = pAttrib.pcsz;
    const wchar_t* t = p + c.nameL;
    constexpr uint64_t kGoesOn = Units(" =/") >> 32 | uint64_t(1) << (L'[' - 32) | uint64_t(1) << (L']' - 32);
    uint64_t goesOn = 0;
    int k = 0;
    for (; k < c.nameLen && t[k] == a[k]; ++k) {
      // Bit d of kGoesOn stands for the unit d + 32, so "[" (91) is bit 59. Shifting by d brings
      // the bit of the present unit to the bottom, where goesOn collects it; units outside 32 to
      // 95 add nothing.
      const uint32_t d = uint32_t(a[k]) - 32;
      goesOn |= d < 64 ? kGoesOn >> d : 0;
    }
    if (k == c.nameLen && a[k] == 0 && !(goesOn & 1)) {
      // A negative amp means the attribute came from ScanAttrib, which does not look for "&". An
      // amp at the value's end means there is none, and the value is copied as it stands.
      if (c.amp < 0)
        return Unescaped(p + c.valueL, c.valueLen);
      if (c.amp >= c.valueL + c.valueLen)
        return MCD_STR(p + c.valueL, size_t(c.valueLen));
      return UnescapeFrom(p + c.valueL, c.valueLen, c.amp - c.valueL);
    }
  }
  AttribHit hit;
  if (!ScanAttrib(p, limit, start + NameLen(p, limit, start), pAttrib.pcsz, 0,
                  (m_nDocFlags & MDF_IGNORECASE) != 0, hit))
    return MCD_STR();
  return Unescaped(p + hit.nValueL, hit.nValueLen);
}

// Numbers start at 0. Asking for 0, 1, 2 and so on continues from the cached end of the last
// attribute, so a walk passes over the tag once; any other order scans from the tag name again.
MCD_STR CMarkup::GetAttribName(int n) const {
  if (!m_nPosAlloc || n < 0)
    return MCD_STR();
  const wchar_t* p = m_strDoc.c_str();
  int start, limit;
  if (m_nNodeType == MNT_PROCESSING_INSTRUCTION) {
    start = m_nNodeOffset + 2;
    limit = m_nNodeOffset + m_nNodeLength;
  } else if (m_iPos && m_nNodeType == MNT_ELEMENT) {
    start = ELEM(m_iPos).nStart + 1;
    limit = ELEM(m_iPos).nStart + ELEM(m_iPos).nStartTagLen;
  } else {
    return MCD_STR();
  }
  limit = std::min(limit, int(m_strDoc.size()));
  AttribCache& c = m_attribCache;
  const bool resume = n > 0 && c.version == m_nDocVersion && c.tagStart == start && c.n == n - 1;
  const int from = resume ? c.next : start + NameLen(p, limit, start);
  AttribHit hit;
  uint64_t bit = 0;
  int amp = -1;
  const int quick = resume || n == 0 ? NextPlainAttrib(p, limit, from, hit, bit, amp) : -1;
  if (quick < 0) {
    // When resuming, the wanted attribute is the next one, so the count starts again at 0.
    if (!ScanAttrib(p, limit, from, nullptr, resume ? 0 : n, false, hit)) {
      // Marks the cache as unusable, so a later call cannot resume behind the last attribute.
      c.tagStart = -1;
      return MCD_STR();
    }
    bit = NameBit(p + hit.nNameL, hit.nNameLen);
    amp = -1;
  } else if (quick == 0) {
    c.tagStart = -1;
    return MCD_STR();
  }
  // Collects the name bits of the attributes before this one. After id (bit 45), class (bit 63) is
  // new and x_GetAttrib may use its shortcut; a second id would find its bit already set. When
  // attributes were skipped their names are unknown, so all bits are set and the shortcut is off.
  const uint64_t seen = resume ? c.seen | c.bit : (n == 0 ? 0 : ~uint64_t(0));
  c = {m_nDocVersion, start, n, hit.nNext, hit.nNameL, hit.nNameLen, hit.nValueL, hit.nValueLen, amp, seen, bit};
  return MCD_STR(p + hit.nNameL, size_t(hit.nNameLen));
}

// Gives the text of an element without child elements, and an empty string for one that has any.
MCD_STR CMarkup::x_GetData(int iPos) const {
  if (!iPos || !m_nPosAlloc)
    return MCD_STR();
  const ElemPos& e = ELEM(iPos);
  if (e.iElemChild || (e.nFlags & (EP_EMPTY | EP_UNENDED)))
    return MCD_STR();
  const wchar_t* p = m_strDoc.c_str();
  const int from = e.StartContent(), to = std::min(from + e.ContentLen(), int(m_strDoc.size()));
  if (from >= to)
    return MCD_STR();
  if (std::find(p + from, p + to, L'<') == p + to)
    return UnescapeText(p + from, to - from);
  MCD_STR out;
  TokenPos tok(p, to, m_nDocFlags);
  tok.nNext = from;
  NodePos node;
  // Joins the unescaped text with the CDATA sections taken literally, and leaves out comments and
  // white space standing alone between such nodes. The 12 units are the 9 that open a CDATA
  // section and the 3 that close it. The token ends at to, so the end tag is not read.
  for (int t; (t = ParseNode(tok, node)) != -2;) {
    if (t == MNT_TEXT)
      out += UnescapeText(p + node.nStart, node.nLength);
    else if (t == MNT_CDATA_SECTION && node.nLength >= 12)
      out.append(p + node.nStart + 9, node.nLength - 12);
  }
  return out;
}

// Strips the delimiters of the current node, 4 and 3 units for a comment and 2 and 2 for a
// processing instruction; the length checks keep the count from going negative. Only text is
// unescaped, and types not listed come back as they stand.
MCD_STR CMarkup::GetData() const {
  if (m_nNodeType <= MNT_ELEMENT)
    return x_GetData(m_iPos);
  const wchar_t* p = m_strDoc.c_str() + m_nNodeOffset;
  const int n = m_nNodeLength;
  switch (m_nNodeType) {
    case MNT_COMMENT:
      return n >= 7 ? MCD_STR(p + 4, n - 7) : MCD_STR();
    case MNT_PROCESSING_INSTRUCTION:
      return n >= 4 ? MCD_STR(p + 2, n - 4) : MCD_STR();
    case MNT_CDATA_SECTION:
      return n >= 12 ? MCD_STR(p + 9, n - 12) : MCD_STR();
    case MNT_TEXT:
      return UnescapeText(p, n);
    case MNT_LONE_END_TAG:
      return MCD_STR(p + 2, NameLen(p, n, 2));
  }
  return MCD_STR(p, n);
}

// The content comes back as raw text, with child tags and references unchanged.
MCD_STR CMarkup::x_GetElemContent(int iPos) const {
  if (!iPos || !m_nPosAlloc)
    return MCD_STR();
  const ElemPos& e = ELEM(iPos);
  if (e.nFlags & (EP_EMPTY | EP_UNENDED) || e.ContentLen() <= 0 || e.StartContent() >= int(m_strDoc.size()))
    return MCD_STR();
  return m_strDoc.substr(e.StartContent(), e.ContentLen());
}

MCD_STR CMarkup::x_GetSubDoc(int iPos) const {
  if (!iPos || !m_nPosAlloc)
    return MCD_STR();
  const ElemPos& e = ELEM(iPos);
  const int len = int(m_strDoc.size());
  if (e.nStart >= len)
    return MCD_STR();
  int end = std::min(e.StartAfter(), len);
  // Trailing white space goes with the element only when a tag or the end of the text follows. It
  // is included before another element, but left out when it leads into text, to which it belongs.
  int ws = end;
  while (ws < len && IsWs(m_strDoc[ws]))
    ++ws;
  if (ws == len || m_strDoc[ws] == L'<')
    end = ws;
  return m_strDoc.substr(e.nStart, end - e.nStart);
}

// Numbers an element from 1 among the siblings with exactly the same tag name: children a, b, a
// get 1, 1, 2. A remembered number counts only while its version equals the document's, so linking
// or unlinking an element makes all of them stale at once.
int CMarkup::x_PathNumber(int iPos) const {
  if (size_t(iPos) < m_pathNumbers.size() && m_pathNumbers[size_t(iPos)].first == m_nDocVersion)
    return m_pathNumbers[size_t(iPos)].second;
  const wchar_t* p = m_strDoc.c_str();
  const int len = int(m_strDoc.size());
  if (m_pathNumbers.size() < size_t(m_nPosAlloc))
    m_pathNumbers.resize(size_t(m_nPosAlloc));
  // The whole list at once: the next sibling asked for is then known.
  std::unordered_map<std::wstring_view, int> seen;
  for (int i = ELEM(ELEM(iPos).iElemParent).iElemChild; i; i = ELEM(i).iElemNext) {
    const int at = std::min(ELEM(i).nStart + 1, len);
    const int n = ++seen[std::wstring_view(p + at, size_t(NameLen(p, len, at)))];
    if (size_t(i) < m_pathNumbers.size())
      m_pathNumbers[size_t(i)] = {m_nDocVersion, n};
  }
  return size_t(iPos) < m_pathNumbers.size() && m_pathNumbers[size_t(iPos)].first == m_nDocVersion
             ? m_pathNumbers[size_t(iPos)].second
             : 1;
}

MCD_STR CMarkup::x_GetPath(int iPos) const {
  if (!iPos || !m_nPosAlloc)
    return MCD_STR();
  const wchar_t* p = m_strDoc.c_str();
  const int len = int(m_strDoc.size());
  // From the element up, then written once from the root down: putting each step in front of the rest would take
  // time in the square of the depth.
  struct Step {
    int at;
    int length;
    int n;
  };
  std::vector<Step> steps;
  size_t total = 0;
  // Climbs until the parent index is 0, the document, which adds no step of its own.
  for (; iPos; iPos = ELEM(iPos).iElemParent) {
    const int at = std::min(ELEM(iPos).nStart + 1, len);
    steps.push_back({at, NameLen(p, len, at), x_PathNumber(iPos)});
    // The 13 units cover the two brackets and the digits of any int. A number of 1 is not written,
    // so a path reads like /list/item[2].
    total += 1 + size_t(steps.back().length) + (steps.back().n > 1 ? 13 : 0);
  }
  MCD_STR path;
  path.reserve(total);
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    path += L'/';
    path.append(p + step->at, size_t(step->length));
    if (step->n > 1) {
      path += L'[';
      path += IntToStr(step->n);
      path += L']';
    }
  }
  return path;
}

MCD_STR CMarkup::x_IntToStr(int n) {
  return IntToStr(n);
}

// ---- escaping ----

MCD_STR CMarkup::UnescapeText(MCD_CSTR szText, int nTextLength) {
  const wchar_t* p = szText.pcsz;
  if (!p)
    return MCD_STR();
  // A negative length means up to the terminating zero. Callers with a slice of the document pass
  // its length, since no zero follows it.
  return Unescaped(p, nTextLength < 0 ? int(wcslen(p)) : nTextLength);
}

namespace {

// p[0, len) unescaped, its first "&" being at `amp`.
MCD_STR UnescapeFrom(const wchar_t* p, int len, int amp) {
  MCD_STR out;
  // Enough for the whole result, because a reference of at least three units becomes a single one.
  out.reserve(size_t(len));
  int i = 0;
  while (true) {
    out.append(p + i, size_t(amp - i));
    if (amp >= len)
      return out;
    i = amp;
    int semi = -1;
    // The ";" must come within ten units and before any unit of 0x80 or more. This bounds the
    // look-ahead for an "&" that starts no reference.
    for (int j = i + 1; j < len && j <= i + 10; ++j) {
      if (p[j] >= 0x80)
        break;
      if (p[j] == L';') {
        semi = j;
        break;
      }
    }
    long code = 0;
    if (semi > i + 1) {
      const wchar_t* ref = p + i + 1;
      int refLen = semi - i - 1;
      if (ref[0] == L'#') {
        bool hex = refLen > 1 && (ref[1] == L'x' || ref[1] == L'X');
        int k = hex ? 2 : 1;
        bool ok = k < refLen;
        // For &#x41; the digits give 4 * 16 + 1 = 65, the same as &#65;. The upper limit is
        // checked after each digit, so a long number stops before it can overflow.
        for (; ok && k < refLen; ++k) {
          wchar_t c = ref[k];
          int digit = (c >= L'0' && c <= L'9')            ? c - L'0'
                      : (hex && c >= L'a' && c <= L'f') ? c - L'a' + 10
                      : (hex && c >= L'A' && c <= L'F') ? c - L'A' + 10
                                                        : -1;
          if (digit < 0)
            ok = false;
          else
            code = code * (hex ? 16 : 10) + digit;
          if (code > 0x10FFFF)
            ok = false;
        }
        if (!ok)
          code = 0;
      } else {
        code = LookupEntity(ref, refLen);
      }
    }
    // An unknown name, a malformed number or the code 0 leaves the "&" as text, and the search
    // goes on right behind it. After a good reference it goes on behind the ";", so a result is
    // not unescaped again: &amp;lt; gives &lt;.
    if (code <= 0) {
      out += L'&';
      ++i;
    } else {
      // One wchar_t holds any code point here, so no surrogate pair is needed.
      out += wchar_t(code);
      i = semi + 1;
    }
    amp = FindUnit(p, i, len, L'&');
  }
}

}  // namespace

MCD_STR CMarkup::EscapeText(MCD_CSTR szText, int nFlags) {
  const wchar_t* p = szText.pcsz;
  MCD_STR out;
  if (!p)
    return out;
  auto nameStart = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'#' || c == L':' || c == L'_' || c > 0x7F;
  };
  auto nameChar = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' ||
           c == L'.' || c == L':' || c == L'_' || c > 0x7F;
  };
  for (const wchar_t* s = p; *s; ++s) {
    switch (*s) {
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'&': {
        bool keep = false;
        // With MNF_WITHREFS an "&" that already starts something shaped like a reference is kept:
        // &lt; stays, while a&b becomes a&amp;b. The name itself is not looked up. The terminating
        // zero is no name character, so the look-ahead cannot pass the end of the text.
        if ((nFlags & MNF_WITHREFS) && nameStart(s[1])) {
          const wchar_t* e = s + 2;
          while (*e && nameChar(*e))
            ++e;
          keep = *e == L';';
        }
        out += keep ? L"&" : L"&amp;";
        break;
      }
      // Text between tags may keep its quotes. A value to be put between quotes needs
      // MNF_ESCAPEQUOTES, because ScanAttrib ends a value at the first quote of the kind that
      // opened it.
      case L'\'':
        out += (nFlags & MNF_ESCAPEQUOTES) ? L"&apos;" : L"'";
        break;
      case L'"':
        out += (nFlags & MNF_ESCAPEQUOTES) ? L"&quot;" : L"\"";
        break;
      default:
        out += *s;
    }
  }
  return out;
}
