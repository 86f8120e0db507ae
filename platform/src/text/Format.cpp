// The printf family with Windows meanings. The format is parsed here; glibc's snprintf only ever sees one
// numeric conversion that we rebuilt ourselves ("%-08.3llx"), so no Windows meaning reaches it.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <type_traits>

#include <win/text.h>

namespace {

// Turns printf-style formats with Windows rules into text, for wide and narrow callers alike. The
// public functions go through Run, which copies the va_list and has Engine parse the format once
// from left to right, appending each piece to a growing string; Whole, Bounded and Legacy then fit
// that string into the caller's buffer by their own size rules. The list travels by reference
// inside this struct, since va_list may be an array type that decays when passed, and each
// helper's va_arg must move the one list on.
struct Args {
  va_list ap;
};

// Only kLongLong, kI64 and kPtr make AppendInteger read 64 bits, and kHH and kH narrow the value;
// the rest read a plain 32-bit int. For characters and strings, kH means narrow while kLong and
// kWide mean wide.
enum class Size { kNone, kHH, kH, kLong, kLongLong, kI32, kI64, kPtr, kLongDouble, kWide };

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  Size size = Size::kNone;
};

template <class Ch>
bool IsDigit(Ch c) {
  return c >= '0' && c <= '9';
}

// Reads a decimal count; false on overflow.
template <class Ch>
bool ReadCount(const Ch*& f, int& value) {
  // v is at most INT_MAX before each step, so a long long holds the next product and the check
  // comes in time. With no digits the result is 0, which is why "%.f" means precision 0.
  long long v = 0;
  while (IsDigit(*f)) {
    v = v * 10 + (*f++ - '0');
    if (v > INT_MAX)
      return false;
  }
  value = static_cast<int>(v);
  return true;
}

// Rebuilds the numeric conversion for snprintf, with width and precision already resolved.
std::string CSpec(const Spec& s, const char* length, char conv) {
  std::string f = "%";
  if (s.left)
    f += '-';
  if (s.plus)
    f += '+';
  if (s.space)
    f += ' ';
  if (s.alt)
    f += '#';
  if (s.zero)
    f += '0';
  if (s.width > 0)
    f += std::to_string(s.width);
  if (s.precision >= 0) {
    f += '.';
    f += std::to_string(s.precision);
  }
  f += length;
  f += conv;
  return f;
}

// Appends narrow ASCII characters one for one. (A wide string's append of a char range builds a temporary
// string first, which allocates beyond three characters.)
template <class Ch>
void AppendAscii(std::basic_string<Ch>& out, const char* begin, const char* end) {
  if constexpr (std::is_same_v<Ch, char>) {
    out.append(begin, end);
  } else {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(end - begin));
    Ch* to = &out[at];
    while (begin != end)
      *to++ = static_cast<Ch>(static_cast<unsigned char>(*begin++));
  }
}

template <class Ch, class V>
void AppendC(std::basic_string<Ch>& out, const std::string& cspec, V value) {
  char small[128];
  // The first try prints to the stack. snprintf returns the full length without the terminator, so
  // 127 characters still fit and 128 do not; 1e300 under %f needs 308 and is printed a second time
  // into a heap string of 309.
  int n = snprintf(small, sizeof(small), cspec.c_str(), value);
  if (n < 0)
    return;
  if (static_cast<size_t>(n) < sizeof(small)) {
    AppendAscii(out, small, small + n);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  snprintf(big.data(), big.size(), cspec.c_str(), value);
  AppendAscii(out, big.data(), big.data() + n);
}

template <class Ch>
void Pad(std::basic_string<Ch>& out, const Spec& s, size_t length, bool before) {
  // Called once before and once after the text; comparing left with before lets just one of the
  // two calls fill. Width 6 with 4 characters adds 2.
  if (s.width <= 0 || static_cast<size_t>(s.width) <= length || s.left == before)
    return;
  // Zeros apply to right-aligned text too, so "%05s" of "ab" gives "000ab".
  out.append(static_cast<size_t>(s.width) - length, (s.zero && !s.left) ? Ch('0') : Ch(' '));
}

template <class Ch>
void AppendPadded(std::basic_string<Ch>& out, const Spec& s, const Ch* text, size_t length) {
  Pad(out, s, length, true);
  out.append(text, length);
  Pad(out, s, length, false);
}

// Cuts narrow CP_ACP (936) text to at most max bytes without splitting a double-byte character.
size_t CutAnsi(const std::string& t, size_t max) {
  // A byte from 0x81 to 0xFE with another behind it is taken as a pair. With two such pairs and
  // max 3, the first brings i to 2 and the second would reach 4, so 2 is returned.
  size_t i = 0;
  while (i < t.size()) {
    unsigned char b = static_cast<unsigned char>(t[i]);
    size_t step = (b >= 0x81 && b <= 0xFE && i + 1 < t.size()) ? 2 : 1;
    if (i + step > max)
      break;
    i += step;
  }
  return i;
}

template <class Ch>
void AppendString(std::basic_string<Ch>& out, const Spec& s, const void* arg, bool wideArg) {
  size_t prec = s.precision < 0 ? SIZE_MAX : static_cast<size_t>(s.precision);
  // Null prints as "(null)" in the argument's own width, and precision and width still apply to
  // it.
  if (!arg)
    arg = wideArg ? static_cast<const void*>(L"(null)") : static_cast<const void*>("(null)");
  if constexpr (std::is_same_v<Ch, wchar_t>) {
    if (wideArg) {
      const wchar_t* w = static_cast<const wchar_t*>(arg);
      AppendPadded(out, s, w, wcsnlen(w, prec));
    } else {
      const char* a = static_cast<const char*>(arg);
      // A wide character takes at most two bytes of 936.
      size_t bytes = strnlen(a, prec > SIZE_MAX / 2 ? SIZE_MAX : prec * 2);
      // ASCII is the same in 936, one character a byte: when the characters taken are ASCII they are widened
      // in one pass without the code-page converter.
      size_t n = std::min(bytes, prec);
      // Remembered because the padding and widening below assume one character per byte; if a byte
      // proves not to be ASCII, both are cut off again and the decoded text is padded afresh.
      size_t start = out.size();
      Pad(out, s, n, true);
      size_t at = out.size();
      out.resize(at + n);
      wchar_t* to = &out[at];
      unsigned high = 0;
      for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(a[i]);
        high |= b;
        to[i] = b;
      }
      if (!(high & 0x80)) {
        Pad(out, s, n, false);
        return;
      }
      out.resize(start);
      std::wstring w = win::MultiByteToWide(std::string_view(a, bytes), CP_ACP);
      // The byte window can decode to more than prec characters: with precision 2, one pair
      // followed by "ab" gives 3, cut to 2.
      AppendPadded(out, s, w.data(), std::min(w.size(), prec));
    }
  } else {
    if (!wideArg) {
      const char* a = static_cast<const char*>(arg);
      AppendPadded(out, s, a, strnlen(a, prec));
    } else {
      const wchar_t* w = static_cast<const wchar_t*>(arg);
      // No more than prec wide characters are converted; CutAnsi then applies the limit in bytes,
      // so "%.3S" with two double-byte characters prints only the first.
      std::string a = win::WideToMultiByte(std::wstring_view(w, wcsnlen(w, prec)), CP_ACP);
      AppendPadded(out, s, a.data(), CutAnsi(a, prec));
    }
  }
}

template <class Ch>
void AppendChar(std::basic_string<Ch>& out, const Spec& s, unsigned value, bool wideArg) {
  if constexpr (std::is_same_v<Ch, wchar_t>) {
    wchar_t c = static_cast<wchar_t>(value);
    if (!wideArg) {
      unsigned char b = static_cast<unsigned char>(value);
      c = b;
      if (b >= 0x80) {
        std::wstring w = win::MultiByteToWide(std::string_view(reinterpret_cast<const char*>(&b), 1), CP_ACP);
        c = w.empty() ? L'?' : w[0];
      }
    }
    // The length is passed as 1 rather than measured, so a zero character is written and counted
    // like any other.
    AppendPadded(out, s, &c, 1);
  } else {
    if (!wideArg) {
      char c = static_cast<char>(value);
      AppendPadded(out, s, &c, 1);
    } else {
      wchar_t w = static_cast<wchar_t>(value);
      std::string a = value < 0x80 ? std::string(1, char(value)) : win::WideToMultiByte(std::wstring_view(&w, 1));
      AppendPadded(out, s, a.data(), a.size());
    }
  }
}

// The common integer forms (no precision, '+', ' ' or '#'; decimal or hexadecimal) without snprintf, which costs
// more than the rest of a short log line. Gives what snprintf gives for them.
template <class Ch>
bool AppendPlainInteger(std::basic_string<Ch>& out, const Spec& s, char conv, bool negative,
                        unsigned long long magnitude) {
  // These cases go back to the caller, which then uses snprintf; nothing has been appended yet, so
  // no text is doubled.
  if (s.plus || s.space || s.alt || s.precision >= 0 || conv == 'o')
    return false;
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  if (conv == 'x' || conv == 'X') {
    const char* hex = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    do {
      *--p = hex[magnitude & 15];
      magnitude >>= 4;
    } while (magnitude);
  } else {
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
  }
  // -42 in width 6 has length 3 and fill 3: blanks go before the sign ("   -42"), zeros between
  // sign and digits ("-00042"), and left alignment puts blanks last and ignores the zero flag.
  size_t length = static_cast<size_t>(end - p) + (negative ? 1 : 0);
  size_t fill = s.width > 0 && static_cast<size_t>(s.width) > length ? static_cast<size_t>(s.width) - length : 0;
  if (fill && !s.left && !s.zero)
    out.append(fill, Ch(' '));
  if (negative)
    out += Ch('-');
  if (fill && !s.left && s.zero)
    out.append(fill, Ch('0'));
  AppendAscii(out, p, end);
  if (fill && s.left)
    out.append(fill, Ch(' '));
  return true;
}

template <class Ch>
void AppendInteger(std::basic_string<Ch>& out, const Spec& s, char conv, Args& a) {
  bool isSigned = conv == 'd' || conv == 'i';
  char c = conv == 'i' ? 'd' : conv;
  long long sv = 0;
  unsigned long long uv = 0;
  // Each case reads the argument at its promoted type and widens it to 64 bits, so one path prints
  // all sizes. A 64-bit argument needs ll, I64 or a pointer-sized prefix; with plain l only an int
  // is read.
  switch (s.size) {
    case Size::kLongLong:
    case Size::kI64:
    case Size::kPtr:
      if (isSigned)
        sv = va_arg(a.ap, long long);
      else
        uv = va_arg(a.ap, unsigned long long);
      break;
    // char and short arrive as int, so the cast cuts them back: 300 under %hhd prints 44.
    case Size::kHH:
      if (isSigned)
        sv = static_cast<signed char>(va_arg(a.ap, int));
      else
        uv = static_cast<unsigned char>(va_arg(a.ap, unsigned));
      break;
    case Size::kH:
      if (isSigned)
        sv = static_cast<short>(va_arg(a.ap, int));
      else
        uv = static_cast<unsigned short>(va_arg(a.ap, unsigned));
      break;
    default:  // int, and long / I32 which are 32-bit as on Windows
      // An unsigned int is zero-extended, so -1 under %x prints ffffffff and not sixteen digits.
      if (isSigned)
        sv = va_arg(a.ap, int);
      else
        uv = va_arg(a.ap, unsigned);
      break;
  }
  bool negative = isSigned && sv < 0;
  // Negating as unsigned also works for the smallest long long, whose magnitude does not fit the
  // signed type.
  unsigned long long magnitude =
      !isSigned ? uv : negative ? 0ull - static_cast<unsigned long long>(sv) : static_cast<unsigned long long>(sv);
  if (AppendPlainInteger(out, s, c, negative, magnitude))
    return;
  std::string cspec = CSpec(s, "ll", c);
  if (isSigned)
    AppendC(out, cspec, sv);
  else
    AppendC(out, cspec, uv);
}

template <class Ch>
void AppendFloat(std::basic_string<Ch>& out, const Spec& s, char conv, Args& a) {
  // long double is passed in its own way, so the L prefix must govern both the read and the
  // rebuilt conversion.
  if (s.size == Size::kLongDouble)
    AppendC(out, CSpec(s, "L", conv), va_arg(a.ap, long double));
  else
    AppendC(out, CSpec(s, "", conv), va_arg(a.ap, double));
}

template <class Ch>
void AppendPointer(std::basic_string<Ch>& out, const Spec& s, Args& a) {
  // Prints all digits of the pointer in upper case without "0x": with 8-byte pointers, 0x1A2B
  // becomes 0000000000001A2B. Precision has no effect, and extra width is filled with blanks.
  constexpr size_t kDigits = 2 * sizeof(void*);
  uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(a.ap, void*));
  Ch digits[kDigits];
  for (size_t i = kDigits; i-- > 0; value >>= 4)
    digits[i] = static_cast<Ch>("0123456789ABCDEF"[value & 15]);
  Spec padding = s;
  padding.zero = false;
  AppendPadded(out, padding, digits, kDigits);
}

// Formats into out; false for a malformed or refused format (out then holds a partial result).
template <class Ch>
bool Engine(std::basic_string<Ch>& out, const Ch* f, Args& a) {
  if (!f)
    return false;
  constexpr bool kWideFormat = std::is_same_v<Ch, wchar_t>;
  while (*f) {
    if (*f != '%') {
      const Ch* run = f;
      while (*f && *f != '%')
        ++f;
      out.append(run, f);
      continue;
    }
    ++f;
    if (*f == '%') {
      out += Ch('%');
      ++f;
      continue;
    }
    Spec s;
    // Flags may come in any order and repeat. A '0' here is always a flag, so "%08d" sets zero and
    // then reads width 8.
    for (bool flags = true; flags;) {
      switch (*f) {
        case '-':
          s.left = true;
          ++f;
          break;
        case '+':
          s.plus = true;
          ++f;
          break;
        case ' ':
          s.space = true;
          ++f;
          break;
        case '#':
          s.alt = true;
          ++f;
          break;
        case '0':
          s.zero = true;
          ++f;
          break;
        default:
          flags = false;
          break;
      }
    }
    if (*f == '*') {
      // A starred width is taken from the list before the value it belongs to. A negative one
      // means left alignment; INT_MIN has no positive counterpart and becomes INT_MAX.
      int w = va_arg(a.ap, int);
      if (w < 0) {
        s.left = true;
        w = w == INT_MIN ? INT_MAX : -w;
      }
      s.width = w;
      ++f;
    } else if (!ReadCount(f, s.width)) {
      return false;
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        int p = va_arg(a.ap, int);
        s.precision = p < 0 ? -1 : p;
        ++f;
      } else if (!ReadCount(f, s.precision)) {
        return false;
      }
    }
    switch (*f) {
      case 'h':
        s.size = f[1] == 'h' ? Size::kHH : Size::kH;
        f += f[1] == 'h' ? 2 : 1;
        break;
      case 'l':
        s.size = f[1] == 'l' ? Size::kLongLong : Size::kLong;
        f += f[1] == 'l' ? 2 : 1;
        break;
      case 'L':
        s.size = Size::kLongDouble;
        ++f;
        break;
      case 'w':
        s.size = Size::kWide;
        ++f;
        break;
      case 'z':
      case 't':
      case 'j':
        s.size = Size::kPtr;
        ++f;
        break;
      case 'I':
        if (f[1] == '6' && f[2] == '4') {
          s.size = Size::kI64;
          f += 3;
        } else if (f[1] == '3' && f[2] == '2') {
          s.size = Size::kI32;
          f += 3;
        } else {
          s.size = Size::kPtr;
          ++f;
        }
        break;
      default:
        break;
    }
    Ch conv = *f;
    // The format ended inside a conversion, as in "100%" or "%5l".
    if (!conv)
      return false;
    ++f;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        AppendInteger(out, s, static_cast<char>(conv), a);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        AppendFloat(out, s, static_cast<char>(conv), a);
        break;
      case 'p':
        AppendPointer(out, s, a);
        break;
      case 'c':
      case 'C': {
        // h and l or w decide outright. Otherwise the lower-case letter follows the format's own
        // width and the upper-case one takes the opposite: %c is wide in a wide format, %C narrow,
        // and the reverse in a narrow format.
        bool wide = s.size == Size::kH                               ? false
                    : s.size == Size::kLong || s.size == Size::kWide ? true
                                                                     : (conv == 'c') == kWideFormat;
        AppendChar(out, s, va_arg(a.ap, unsigned), wide);
        break;
      }
      case 's':
      case 'S': {
        bool wide = s.size == Size::kH                               ? false
                    : s.size == Size::kLong || s.size == Size::kWide ? true
                                                                     : (conv == 's') == kWideFormat;
        AppendString(out, s, va_arg(a.ap, const void*), wide);
        break;
      }
      default:  // %n (writes through an argument: refused) and anything unknown
        return false;
    }
  }
  return true;
}

template <class Ch>
bool Run(std::basic_string<Ch>& out, const Ch* format, va_list args) {
  Args a;
  // Working on a copy leaves the caller's list as it was, so the caller still ends it with its own
  // va_end.
  va_copy(a.ap, args);
  bool ok = Engine(out, format, a);
  va_end(a.ap);
  // out is only appended to and may hold a partial result now, so callers check the return value
  // before using it.
  if (!ok)
    errno = EINVAL;
  return ok;
}

int Length(size_t n) {
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// All or nothing: a result that does not fit with its terminator leaves an empty string, ERANGE
// and -1. The text is built apart from buffer, so arguments may point into buffer.
template <class Ch>
int Whole(Ch* buffer, size_t size, const Ch* format, va_list args) {
  if (!buffer || size == 0 || !format) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<Ch> r;
  if (!Run(r, format, args)) {
    buffer[0] = 0;
    return -1;
  }
  if (r.size() >= size) {
    buffer[0] = 0;
    errno = ERANGE;
    return -1;
  }
  memcpy(buffer, r.data(), r.size() * sizeof(Ch));
  buffer[r.size()] = 0;
  return Length(r.size());
}

// Writes a prefix when that is allowed and then returns -1. For "abcdef" and size 5, _TRUNCATE
// stores "abcd" and count 3 stores "abc", both with -1; count 5 leaves no place for a terminator,
// so the result must fit whole, and buffer is emptied with ERANGE.
template <class Ch>
int Bounded(Ch* buffer, size_t size, size_t count, const Ch* format, va_list args) {
  if (!buffer || size == 0 || !format) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<Ch> r;
  if (!Run(r, format, args)) {
    buffer[0] = 0;
    return -1;
  }
  size_t limit;
  if (count == _TRUNCATE) {
    limit = size - 1;
  } else if (count < size) {
    limit = count;
  } else {
    if (r.size() >= size) {
      buffer[0] = 0;
      errno = ERANGE;
      return -1;
    }
    limit = r.size();
  }
  size_t n = std::min(r.size(), limit);
  memcpy(buffer, r.data(), n * sizeof(Ch));
  buffer[n] = 0;
  return r.size() > limit ? -1 : Length(n);
}

// Adds a terminator only if room is left: with count 3, "ab" is terminated, "abc" returns 3
// without one, and "abcd" stores "abc" and returns -1. Callers must allow for the missing
// terminator.
template <class Ch>
int Legacy(Ch* buffer, size_t count, const Ch* format, va_list args) {
  std::basic_string<Ch> r;
  if (!Run(r, format, args))
    return -1;
  if (!buffer && count == 0)
    return Length(r.size());
  if (!buffer) {
    errno = EINVAL;
    return -1;
  }
  size_t n = std::min(r.size(), count);
  memcpy(buffer, r.data(), n * sizeof(Ch));
  if (n < count)
    buffer[n] = 0;
  return r.size() > count ? -1 : Length(n);
}

// wsprintf writes at most 1024 characters with the terminator.
template <class Ch>
int User32(Ch* buffer, const Ch* format, va_list args) {
  if (!buffer)
    return 0;
  int n = Bounded(buffer, 1024, _TRUNCATE, format, args);
  // Bounded reports shortening as -1 but leaves 1023 characters and a terminator, so their count
  // is measured and returned. A refused format leaves an empty string and gives 0.
  return n < 0 ? Length(std::char_traits<Ch>::length(buffer)) : n;
}

template <class Ch>
int Count(const Ch* format, va_list args) {
  std::basic_string<Ch> r;
  return Run(r, format, args) ? Length(r.size()) : -1;
}

}  // namespace

namespace win {

bool VAppendFormatW(std::wstring& out, const wchar_t* format, va_list args) {
  // Marks where the new text starts, so a refused format leaves out with its former contents.
  // Arguments must not point into out, which may move while it grows.
  size_t at = out.size();
  if (Run(out, format, args))
    return true;
  out.resize(at);
  return false;
}

// A refused format gives an empty string, the same as an empty result; errno is EINVAL after the
// former.
std::wstring VFormatW(const wchar_t* format, va_list args) {
  std::wstring r;
  if (format)
    r.reserve(wcslen(format) + 64);  // one allocation for most results rather than one per doubling
  if (!Run(r, format, args))
    r.clear();
  return r;
}

std::wstring FormatW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring r = VFormatW(format, args);
  va_end(args);
  return r;
}

std::string VFormatA(const char* format, va_list args) {
  std::string r;
  if (!Run(r, format, args))
    r.clear();
  return r;
}

std::string FormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string r = VFormatA(format, args);
  va_end(args);
  return r;
}

}  // namespace win

// Must be the whole body of a function whose last named parameter is called format: it declares
// args and result and ends with the return. The result is stored first so that va_end runs before
// leaving.
#define VOCORA_VARIADIC(call) \
  va_list args;               \
  va_start(args, format);     \
  int result = call;          \
  va_end(args);               \
  return result

int vswprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, va_list args) {
  return Whole(buffer, sizeOfBuffer, format, args);
}
int swprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, ...) {
  VOCORA_VARIADIC(Whole(buffer, sizeOfBuffer, format, args));
}
int _vsnwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, va_list args) {
  return Bounded(buffer, sizeOfBuffer, count, format, args);
}
int _snwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, ...) {
  VOCORA_VARIADIC(Bounded(buffer, sizeOfBuffer, count, format, args));
}
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  return Legacy(buffer, count, format, args);
}
int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
  VOCORA_VARIADIC(Legacy(buffer, count, format, args));
}
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  return User32(buffer, format, args);
}
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  VOCORA_VARIADIC(User32(buffer, format, args));
}
int _vscwprintf(const wchar_t* format, va_list args) {
  return Count(format, args);
}
int _scwprintf(const wchar_t* format, ...) {
  VOCORA_VARIADIC(Count(format, args));
}

// For the narrow functions, sizes, widths and results count bytes, so a double-byte character
// counts as two.
int vsprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, va_list args) {
  return Whole(buffer, sizeOfBuffer, format, args);
}
int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...) {
  VOCORA_VARIADIC(Whole(buffer, sizeOfBuffer, format, args));
}
int _vsnprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, va_list args) {
  return Bounded(buffer, sizeOfBuffer, count, format, args);
}
int _snprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, ...) {
  VOCORA_VARIADIC(Bounded(buffer, sizeOfBuffer, count, format, args));
}
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  return Legacy(buffer, count, format, args);
}
int _snprintf(char* buffer, size_t count, const char* format, ...) {
  VOCORA_VARIADIC(Legacy(buffer, count, format, args));
}
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  return User32(buffer, format, args);
}
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  VOCORA_VARIADIC(User32(buffer, format, args));
}
int _vscprintf(const char* format, va_list args) {
  return Count(format, args);
}
int _scprintf(const char* format, ...) {
  VOCORA_VARIADIC(Count(format, args));
}
