// Code-page conversion: UTF-8 by hand (the common case, kept fast), every other page through glibc's iconv.
#include "text/CodePage.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <climits>
#include <deque>
#include <mutex>
#include <vector>

#include <win/text.h>

namespace win::detail {

namespace {

// Stands in for invalid input on the UTF-8 paths when strict is off; the iconv paths use '?' or
// the caller's default instead.
constexpr wchar_t kReplacement = 0xFFFD;

// A per-thread buffer reused across calls (tag: one per use), or null once the thread's thread_local objects
// are destroyed: on the main thread that happens before static destructors run, and those may still convert
// text (a store saved at exit). The flag is trivially destructible, so it stays readable to the thread's end.
template <class S, int Tag>
S* ThreadScratch() {
  thread_local bool gone = false;
  if (gone)
    return nullptr;
  // Each pair of S and Tag has its own flag and buffer. The tags matter because uses nest:
  // MultiByteToWideChar holds its result in tag 2 while DecodePage fills tag 0, and sharing one
  // buffer would overwrite text in use.
  struct Holder {
    S value;
    bool* gone;
    ~Holder() { *gone = true; }
  };
  thread_local Holder holder{S(), &gone};
  return &holder.value;
}

bool IsSurrogate(uint32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Joins a pair held in two wchar_t; advances i past what it used.
uint32_t NextCodePoint(const wchar_t* src, size_t n, size_t& i) {
  // A surrogate without its partner is returned as it is, so callers that care must test the
  // result with IsSurrogate. i always moves by at least one, which keeps their loops going.
  uint32_t c = static_cast<uint32_t>(src[i++]);
  if (c >= 0xD800 && c <= 0xDBFF && i < n) {
    uint32_t d = static_cast<uint32_t>(src[i]);
    if (d >= 0xDC00 && d <= 0xDFFF) {
      ++i;
      // For 0xD83D 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
    }
  }
  return c;
}

// iconv names for the pages whose "CP<n>" name glibc lacks or maps to another table.
const char* KnownName(UINT cp) {
  switch (cp) {
    case 874:
      return "WINDOWS-874";  // glibc's CP874 is IBM's table
    case 936:
      return "GBK";
    case 950:
      return "BIG5";
    case 949:
      return "UHC";
    case 1361:
      return "JOHAB";
    case 10000:
      return "MACINTOSH";
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 20932:
      return "EUC-JP";
    case 51932:
      return "EUC-JP";
    case 20936:
      return "GB2312";
    case 51936:
      return "EUC-CN";
    case 51949:
      return "EUC-KR";
    case 50220:
      return "ISO-2022-JP";
    case 50221:
      return "ISO-2022-JP";
    case 50222:
      return "ISO-2022-JP";
    case 50225:
      return "ISO-2022-KR";
    case 52936:
      return "HZ-GB-2312";
    case 54936:
      return "GB18030";
    case 65000:
      return "UTF-7";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    // No special name: IconvPool::Take then builds one from the number.
    default:
      break;
  }
  return nullptr;
}

// The value iconv_open returns on failure. It must never reach iconv() or the idle lists.
const iconv_t kBadConverter = reinterpret_cast<iconv_t>(-1);

// A process-wide pool of converters per page and direction. An iconv_t carries state, so a converter is lent to
// one caller at a time and given back; the pool only grows to the number of concurrent callers. Converters are
// never closed: closing unloads glibc's page modules, which races with other threads opening them.
class IconvPool {
 public:
  static IconvPool& Instance() {
    static IconvPool* pool = new IconvPool;  // kept to the end of the process: threads may convert during exit
    return *pool;
  }
  iconv_t Take(UINT cp, bool toWide) {
    // Held across iconv_open as well, so two threads never open a converter through the pool at
    // the same time.
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    for (auto& x : entries_)
      if (x.cp == cp && x.toWide == toWide)
        e = &x;
    if (!e) {
      entries_.push_back({cp, toWide, false, {}});
      e = &entries_.back();
    }
    // A failed open is remembered, so later calls for the same page and direction return without
    // trying again.
    if (e->unknown)
      return kBadConverter;
    // Removing the converter from the idle list is what makes the caller its only user until Give
    // puts it back.
    if (!e->idle.empty()) {
      iconv_t cd = e->idle.back();
      e->idle.pop_back();
      return cd;
    }
    // Without a special name, 28592 becomes "ISO-8859-2" (28592 - 28590) and 1252 becomes
    // "CP1252".
    char name[32];
    const char* known = KnownName(cp);
    if (known)
      snprintf(name, sizeof(name), "%s", known);
    else if (cp >= 28591 && cp <= 28599)
      snprintf(name, sizeof(name), "ISO-8859-%u", cp - 28590);
    else
      snprintf(name, sizeof(name), "CP%u", cp);
    // iconv_open takes the target first and the source second, hence the swapped arguments.
    iconv_t cd = toWide ? iconv_open("WCHAR_T", name) : iconv_open(name, "WCHAR_T");
    e->unknown = cd == kBadConverter;  // a page iconv does not know stays unknown
    return cd;
  }
  void Give(UINT cp, bool toWide, iconv_t cd) {
    // Puts the converter back into its initial shift state, so a conversion that stopped halfway
    // cannot affect the next borrower. The caller still owns it here, so no lock is needed yet.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& x : entries_)
      if (x.cp == cp && x.toWide == toWide)
        x.idle.push_back(cd);
  }

 private:
  // One entry per page and direction; converters on loan are not listed.
  struct Entry {
    UINT cp;
    bool toWide;
    bool unknown;
    std::vector<iconv_t> idle;
  };
  // Guards entries_ and the idle lists inside it.
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

// A converter borrowed for one conversion.
class Converter {
 public:
  // The destructor returns the converter on every way out of a conversion, including the early
  // returns. Check ok() before using get().
  Converter(UINT cp, bool toWide) : cp_(cp), toWide_(toWide), cd_(IconvPool::Instance().Take(cp, toWide)) {}
  ~Converter() {
    if (cd_ != kBadConverter)
      IconvPool::Instance().Give(cp_, toWide_, cd_);
  }
  // A copy would give the same converter back twice, and two callers could then share its state.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return cd_; }
  bool ok() const { return cd_ != kBadConverter; }

 private:
  UINT cp_;
  bool toWide_;
  iconv_t cd_;
};

// Runs iconv over the whole input into out (bytes), growing it; onBad handles an invalid sequence and returns
// how many input bytes to skip, or 0 to fail.
template <class OnBad>
bool RunIconv(iconv_t cd, const char* src, size_t n, std::string& out, size_t start, OnBad onBad) {
  // iconv's signature takes a non-const input pointer, though the input itself is not written to.
  char* in = const_cast<char*>(src);
  size_t inLeft = n;
  size_t used = start;
  // A first guess that the loop corrects. Decoding 10 ASCII bytes starts with 36 bytes of room,
  // which holds 9 four-byte wchar_t; the tenth needs 40, so E2BIG grows the buffer to 36 * 2 + 16
  // = 88 and the loop carries on.
  out.resize(std::max<size_t>(out.size(), used + n * 2 + 16));
  bool flushing = false;
  for (;;) {
    // Worked out afresh on each turn, because growing `out` can move its memory.
    char* o = out.data() + used;
    size_t oLeft = out.size() - used;
    size_t r = flushing ? iconv(cd, nullptr, nullptr, &o, &oLeft) : iconv(cd, &in, &inLeft, &o, &oLeft);
    // Done before the result is looked at: iconv also stores output when it stops with an error,
    // and that part must be kept. Nothing between the call and the errno test below may change
    // errno.
    used = static_cast<size_t>(o - out.data());
    if (r != static_cast<size_t>(-1)) {
      if (flushing)
        break;
      flushing = true;  // stateful pages (ISO-2022) end with a shift back
      continue;
    }
    // in and inLeft already stand behind the converted part, so the next turn continues there and
    // repeats nothing.
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    if (flushing)
      break;
    // Reached for an invalid sequence and for one cut off at the end of the input. onBad gets
    // `out` and `used` by reference, as it may write a replacement and must then move `used` past
    // it.
    size_t skip = onBad(out, used, inLeft);
    if (skip == 0)
      return false;
    // Fewer bytes may be left than onBad asks for, and inLeft is unsigned, so it must not go below
    // zero.
    skip = std::min(skip, inLeft);
    in += skip;
    inLeft -= skip;
  }
  // Cuts off the spare room, leaving just the bytes written.
  out.resize(used);
  return true;
}

}  // namespace

UINT ResolveCodePage(UINT codePage) {
  switch (codePage) {
    // The three "current page" constants all mean 936 here whatever the locale; CString's narrow
    // case mapping relies on the same page.
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
      return 936;
    case CP_MACCP:
      return 10000;
    default:
      return codePage;
  }
}

Convert DecodeUtf8(const char* src, size_t n, std::wstring& out, bool strict) {
  out.clear();
  ReserveLargeText(out, n);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  // Units go to a small block that is appended whole: appending one unit at a time costs more than decoding.
  constexpr size_t kBlock = 1024;
  wchar_t block[kBlock];
  size_t m = 0;
  size_t i = 0;
  while (i < n) {
    // The widest step below stores 16 units at once, so at least 16 free places must remain: m may
    // be at most 1008 when a step starts.
    if (m > kBlock - 16) {
      out.append(block, m);
      m = 0;
    }
    const unsigned char b = s[i];
    if (b < 0x80) {
#if defined(__SSE2__)
      // Sixteen bytes at a time, all widened; the ASCII ones before the first other byte are kept.
      if (sizeof(wchar_t) == 4 && i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Bit k is set when byte k is 0x80 or more, so the lowest set bit is the number of ASCII
        // bytes before it. For "abc" followed by 0xE4 that is bit 3: all 16 units are stored, but
        // m and i move by 3 and the rest is overwritten later. The first byte is known to be
        // ASCII, so the step is never zero.
        const unsigned high = unsigned(_mm_movemask_epi8(v));
        const size_t ascii = high ? size_t(__builtin_ctz(high)) : 16;
        const __m128i zero = _mm_setzero_si128();
        // Interleaving with zeros widens the bytes to 16 bits, and the stores below do it again to
        // reach 32, the size of wchar_t here.
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        __m128i* d = reinterpret_cast<__m128i*>(block + m);
        _mm_storeu_si128(d, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(hi, zero));
        m += ascii;
        i += ascii;
        continue;
      }
#endif
      // Eight ASCII bytes at a time: the bulk of markup and most text.
      if (i + 8 <= n) {
        uint64_t word;
        // memcpy reads the eight bytes without needing an aligned address.
        memcpy(&word, s + i, 8);
        // The mask picks the top bit of each byte; if all are clear, the eight bytes are ASCII.
        if (!(word & 0x8080808080808080ull)) {
          for (size_t k = 0; k < 8; ++k)
            block[m + k] = wchar_t(s[i + k]);
          m += 8;
          i += 8;
          continue;
        }
      }
      block[m++] = wchar_t(b);
      ++i;
      continue;
    }
    // The number of continuation bytes that the lead byte calls for; c starts with the payload
    // bits of that lead byte.
    int extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    uint32_t c;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      c = b & 0x0F;
      if (b == 0xE0)
        lo = 0xA0;  // overlong
      else if (b == 0xED)
        hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      c = b & 0x07;
      if (b == 0xF0)
        lo = 0x90;
      else if (b == 0xF4)
        hi = 0x8F;  // past U+10FFFF
    } else {
      // A byte from 0x80 to 0xC1 or from 0xF5 up cannot start a sequence. Strict mode stops here
      // with `out` holding only the blocks already appended, so callers must not use it after a
      // failure.
      if (strict)
        return Convert::kInvalidChars;
      block[m++] = kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= static_cast<size_t>(extra); ++k) {
      if (i + k >= n)
        break;
      unsigned char t = s[i + k];
      // Only the second byte has the narrowed range; later ones take the full 0x80 to 0xBF.
      unsigned char tlo = k == 1 ? lo : 0x80, thi = k == 1 ? hi : 0xBF;
      if (t < tlo || t > thi)
        break;
      // Each continuation byte adds six bits. E4 BD A0 starts with c = 4, becomes 0x13D and ends
      // as 0x4F60.
      c = (c << 6) | (t & 0x3F);
    }
    if (k <= static_cast<size_t>(extra)) {
      // The valid prefix is one invalid subsequence; the byte that broke it starts afresh.
      if (strict)
        return Convert::kInvalidChars;
      block[m++] = kReplacement;
      // k counts the lead and the valid bytes after it. For E4 BD 41 the loop stops at k = 2, so
      // two bytes give one replacement and 0x41 is then decoded as 'A'.
      i += k;
      continue;
    }
    block[m++] = wchar_t(c);
    i += extra + 1;
  }
  // Appends what the last, partly filled block still holds.
  out.append(block, m);
  return Convert::kOk;
}

Convert EncodeUtf8(const wchar_t* src, size_t n, std::string& out, bool strict) {
  out.clear();
  out.reserve(n + n / 2);
  for (size_t i = 0; i < n;) {
    // The cast turns a negative wchar_t into a huge number, which the range check below then
    // rejects.
    uint32_t c = static_cast<uint32_t>(src[i]);
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    // Moves i past one unit, or past two for a joined pair, so the loop head has no step of its
    // own.
    c = NextCodePoint(src, n, i);
    if (IsSurrogate(c) || c > 0x10FFFF) {
      if (strict)
        return Convert::kInvalidChars;
      c = kReplacement;
    }
    // Two bytes suffice below 0x800: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. The last
    // byte is written by the line shared by all lengths.
    if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
    } else {
      if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
      } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
      }
      out += char(0x80 | ((c >> 6) & 0x3F));
    }
    out += char(0x80 | (c & 0x3F));
  }
  return Convert::kOk;
}

Convert DecodePage(UINT codePage, const char* src, size_t n, std::wstring& out, bool strict) {
  Converter converter(codePage, true);
  if (!converter.ok())
    return Convert::kUnknownPage;
  iconv_t cd = converter.get();
  std::string own;
  std::string* scratch = ThreadScratch<std::string, 0>();
  // Falls back to the local string when the thread's buffer is already gone, as can happen during
  // exit.
  std::string& bytes = scratch ? *scratch : own;
  bytes.clear();
  bool ok = RunIconv(cd, src, n, bytes, 0, [&](std::string& o, size_t& used, size_t) -> size_t {
    if (strict)
      return 0;
    // Bytes that do not decode become a wide '?', and `used` counts bytes, so it grows by the size
    // of a whole wchar_t.
    wchar_t q = L'?';
    o.resize(std::max(o.size(), used + sizeof(q)));
    memcpy(o.data() + used, &q, sizeof(q));
    used += sizeof(q);
    // Drops any shift state the bad bytes left behind; decoding then tries again just one byte
    // further on, so as little text as possible is lost.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return 1;
  });
  if (!ok)
    return Convert::kInvalidChars;
  // RunIconv counts bytes, so the size is divided by the unit size to get characters.
  out.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  // A buffer over 1 MiB is given up, or one big text would hold that memory for the rest of the
  // thread's life.
  if (bytes.capacity() > (1u << 20))
    std::string().swap(bytes);
  return Convert::kOk;
}

Convert EncodePage(UINT codePage,
                   const wchar_t* src,
                   size_t n,
                   std::string& out,
                   std::string_view defaultChar,
                   bool* usedDefault,
                   bool strict) {
  Converter converter(codePage, false);
  if (!converter.ok())
    return Convert::kUnknownPage;
  iconv_t cd = converter.get();
  // iconv reads code points: join pairs that came through UTF-16 first.
  std::wstring own;
  std::wstring* scratch = ThreadScratch<std::wstring, 1>();
  std::wstring& joined = scratch ? *scratch : own;
  const wchar_t* in = src;
  size_t count = n;
  // Text without surrogates is read straight from src. The first one found makes the whole text be
  // copied with its pairs joined, starting again at index 0.
  for (size_t i = 0; i < n; ++i) {
    if (IsSurrogate(static_cast<uint32_t>(src[i]))) {
      joined.clear();
      for (size_t j = 0; j < n;)
        joined += wchar_t(NextCodePoint(src, n, j));
      in = joined.data();
      count = joined.size();
      break;
    }
  }
  out.clear();
  bool ok = RunIconv(cd, reinterpret_cast<const char*>(in), count * sizeof(wchar_t), out, 0,
                     [&](std::string& o, size_t& used, size_t) -> size_t {
                       if (strict)
                         return 0;
                       // A joined pair is one unit by now, so a character the page lacks yields
                       // one default, not two. An empty defaultChar drops the character.
                       o.resize(std::max(o.size(), used + defaultChar.size()));
                       memcpy(o.data() + used, defaultChar.data(), defaultChar.size());
                       used += defaultChar.size();
                       // Only ever set to true, so the caller must start it at false.
                       if (usedDefault)
                         *usedDefault = true;
                       // Skips exactly one input unit, since the input is wchar_t and iconv counts
                       // bytes.
                       return sizeof(wchar_t);
                     });
  if (joined.capacity() > (1u << 20))
    std::wstring().swap(joined);
  return ok ? Convert::kOk : Convert::kInvalidChars;
}

}  // namespace win::detail

using win::detail::Convert;

namespace {

// Whole result in hand: copy it out with the Win32 size rules.
template <class Ch>
int CopyResult(const std::basic_string<Ch>& r, Ch* dst, int capacity) {
  // The length goes back as an int, so anything larger has no valid return value.
  if (r.size() > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  int n = static_cast<int>(r.size());
  // A capacity of 0 asks for the needed size; dst is not touched and may be null.
  if (capacity == 0)
    return n;
  // The part that fits is still written, but the call returns 0: 5 characters into room for 3
  // copies 3 and fails with ERROR_INSUFFICIENT_BUFFER.
  if (n > capacity) {
    memcpy(dst, r.data(), static_cast<size_t>(capacity) * sizeof(Ch));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(dst, r.data(), static_cast<size_t>(n) * sizeof(Ch));
  return n;
}

// These pages accept a smaller set of flags in MultiByteToWideChar.
bool IsUtfLike(UINT cp) {
  return cp == CP_UTF8 || cp == CP_UTF7 || cp == 54936;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage,
                        DWORD dwFlags,
                        LPCCH lpMultiByteStr,
                        int cbMultiByte,
                        LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  // Resolved before the flag checks, so those judge the real page and not CP_ACP.
  UINT cp = win::detail::ResolveCodePage(CodePage);
  // For the UTF-like pages only MB_ERR_INVALID_CHARS may be set. Other pages take the four lowest
  // flag bits, but not precomposed and composite together.
  if (IsUtfLike(cp) ? (dwFlags & ~DWORD(MB_ERR_INVALID_CHARS)) != 0
                    : (dwFlags & ~DWORD(0xF)) != 0 ||
                          (dwFlags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE))
    return Fail(ERROR_INVALID_FLAGS);
  // Refused before a converter is looked up, so the answer does not depend on what iconv offers
  // under such a number.
  if (cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == CP_SYMBOL)
    return Fail(ERROR_INVALID_PARAMETER);
  // With -1 the terminator is converted and counted: "ab" gives n = 3 and a result of 3. With an
  // explicit length no terminator is added.
  size_t n = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  std::wstring own;
  std::wstring* scratch = win::detail::ThreadScratch<std::wstring, 2>();
  std::wstring& result = scratch ? *scratch : own;
  Convert c = cp == CP_UTF8 ? win::detail::DecodeUtf8(lpMultiByteStr, n, result, strict)
                            : win::detail::DecodePage(cp, lpMultiByteStr, n, result, strict);
  if (c == Convert::kUnknownPage)
    return Fail(ERROR_INVALID_PARAMETER);
  if (c == Convert::kInvalidChars)
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  int r = CopyResult(result, lpWideCharStr, cchWideChar);
  if (result.capacity() > (1u << 20))
    std::wstring().swap(result);
  return r;
}

int WideCharToMultiByte(UINT CodePage,
                        DWORD dwFlags,
                        LPCWCH lpWideCharStr,
                        int cchWideChar,
                        LPSTR lpMultiByteStr,
                        int cbMultiByte,
                        LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr))
    return Fail(ERROR_INVALID_PARAMETER);
  UINT cp = win::detail::ResolveCodePage(CodePage);
  const DWORD known = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
  // UTF-8 may ask for strict conversion, UTF-7 takes no flags at all, and neither accepts the
  // default-character arguments.
  if (cp == CP_UTF8 || cp == CP_UTF7) {
    if ((dwFlags & ~DWORD(WC_ERR_INVALID_CHARS)) != 0 || (cp == CP_UTF7 && dwFlags != 0))
      return Fail(ERROR_INVALID_FLAGS);
    if (lpDefaultChar || lpUsedDefaultChar)
      return Fail(ERROR_INVALID_PARAMETER);
  } else if ((dwFlags & ~(known | (cp == 54936 ? DWORD(WC_ERR_INVALID_CHARS) : 0))) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  if (cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == CP_SYMBOL)
    return Fail(ERROR_INVALID_PARAMETER);
  size_t n = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  std::string own;
  std::string* scratch = win::detail::ThreadScratch<std::string, 3>();
  std::string& result = scratch ? *scratch : own;
  Convert c;
  bool used = false;
  if (cp == CP_UTF8) {
    c = win::detail::EncodeUtf8(lpWideCharStr, n, result, strict);
  } else {
    std::string_view def = "?";
    // A default character has at most two bytes, so no more are read and a one-byte default ends
    // at its terminator.
    if (lpDefaultChar)
      def = std::string_view(lpDefaultChar, strnlen(lpDefaultChar, 2));
    c = win::detail::EncodePage(cp, lpWideCharStr, n, result, def, &used, strict);
  }
  if (c == Convert::kUnknownPage)
    return Fail(ERROR_INVALID_PARAMETER);
  if (c == Convert::kInvalidChars)
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  // Written once the conversion has succeeded and before the copy, so a size query or a buffer
  // that is too small reports it as well.
  if (lpUsedDefaultChar)
    *lpUsedDefaultChar = used ? TRUE : FALSE;
  int r = CopyResult(result, lpMultiByteStr, cbMultiByte);
  if (result.capacity() > (1u << 20))
    std::string().swap(result);
  return r;
}

namespace win {

std::wstring MultiByteToWide(std::string_view text, UINT codePage) {
  std::wstring out;
  if (text.empty())
    return out;
  UINT cp = detail::ResolveCodePage(codePage);
  Convert c = cp == CP_UTF8 ? detail::DecodeUtf8(text.data(), text.size(), out, false)
                            : detail::DecodePage(cp, text.data(), text.size(), out, false);
  // With strict off invalid input is replaced, so the failure left is a page that has no
  // converter; the caller gets an empty string and no last error is set here.
  if (c != Convert::kOk)
    out.clear();
  return out;
}

std::string WideToMultiByte(std::wstring_view text, UINT codePage) {
  std::string out;
  if (text.empty())
    return out;
  UINT cp = detail::ResolveCodePage(codePage);
  // Passes no usedDefault pointer, so callers cannot tell a '?' put in for a missing character
  // from one in the text.
  Convert c = cp == CP_UTF8 ? detail::EncodeUtf8(text.data(), text.size(), out, false)
                            : detail::EncodePage(cp, text.data(), text.size(), out, "?", nullptr, false);
  if (c != Convert::kOk)
    out.clear();
  return out;
}

}  // namespace win
