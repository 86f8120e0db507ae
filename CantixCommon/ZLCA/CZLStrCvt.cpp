/*
 * Converts zero-terminated text between a code page and wide characters without losing what the
 * page cannot hold. ToPage writes such a character as a decimal reference like "&#3585;", and
 * ToWide turns references back into characters after decoding. Both convert into a scratch buffer
 * first, because the references change the length, and then copy to an exact array the caller
 * owns. Null input or a failed conversion is logged and gives a null pointer.
 */
#include <CantixCommon/CZLStrCvt.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include <CantixCommon/CAutoMemBuf.h>
#include <CantixCommon/Log.h>
#include <win/text.h>

namespace {

void Guard(int line, const wchar_t* what) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"ZLStrCvt", line,
                    what);
}

bool IsGbkLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// Resolves "&#NNN;" references of 1-65535; a high and a low surrogate reference in a row make one character.
std::wstring ResolveReferences(const std::wstring& in) {
  std::wstring out;
  out.reserve(in.size());
  auto parse = [&in](size_t at, uint32_t& value, size_t& end) {
    if (at + 2 > in.size() || in[at] != L'&' || in[at + 1] != L'#') return false;
    value = 0;
    size_t i = at + 2;
    for (; i < in.size() && in[i] >= L'0' && in[i] <= L'9'; ++i) {
      value = value * 10 + static_cast<uint32_t>(in[i] - L'0');
      // Checked after each digit, so a long run of digits is refused before the 32-bit value can
      // overflow.
      if (value > 65535) return false;
    }
    // Needs at least one digit, a closing semicolon and a value other than 0, which would end the
    // string early.
    if (i == at + 2 || i >= in.size() || in[i] != L';' || value == 0) return false;
    end = i + 1;
    return true;
  };
  for (size_t i = 0; i < in.size();) {
    uint32_t value, low;
    size_t end, end2;
    if (!parse(i, value, end)) {
      out.push_back(in[i++]);  // a broken reference stays as it is
      continue;
    }
    if (value >= 0xD800 && value <= 0xDBFF && parse(end, low, end2) && low >= 0xDC00 && low <= 0xDFFF) {
      // References 55357 and 56832 give 0x10000 + (61 << 10) + 512 = 0x1F600. A surrogate without
      // its partner is passed on alone.
      out.push_back(static_cast<wchar_t>(0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00)));
      i = end2;
    } else {
      out.push_back(static_cast<wchar_t>(value));
      i = end;
    }
  }
  return out;
}

std::unique_ptr<wchar_t[]> ToWide(const char* text, UINT codePage) {
  if (!text) {
    Guard(__LINE__, L"pstr");
    return nullptr;
  }
  const size_t length = std::strlen(text);
  if (length + 1 >= 0x3FFFFFFF) {
    Guard(__LINE__, L"INT_MAX/2 > nCvtLen");
    return nullptr;
  }
  CAutoMemBuf scratch;
  auto* wide = reinterpret_cast<wchar_t*>(scratch.AllocBuf(static_cast<int>((length + 1) * sizeof(wchar_t))));
  if (!wide) {
    Guard(__LINE__, L"pwstrCvt");
    return nullptr;
  }
  // The length includes the terminator, so n is at least 1 even for empty text, and n - 1 below is
  // the real length.
  const int n = MultiByteToWideChar(codePage, 0, text, static_cast<int>(length + 1), wide,
                                    static_cast<int>(length + 1));
  if (n == 0) {
    Guard(__LINE__, L"nNewLen != 0");
    return nullptr;
  }
  const std::wstring resolved = ResolveReferences(std::wstring(wide, static_cast<size_t>(n) - 1));
  auto result = std::make_unique<wchar_t[]>(resolved.size() + 1);
  std::wmemcpy(result.get(), resolved.c_str(), resolved.size() + 1);
  return result;
}

std::unique_ptr<char[]> ToPage(const wchar_t* text, UINT codePage, DWORD flags) {
  if (!text) {
    Guard(__LINE__, L"pwstr");
    return nullptr;
  }
  const size_t length = std::wcslen(text);
  // Keeps the later 2 * length + 2 within int.
  if (length >= INT_MAX / 8) {
    Guard(__LINE__, L"pDestStr");
    return nullptr;
  }
  CAutoMemBuf scratch;
  // Room for two bytes per wide character, plus the terminator.
  char* dest = scratch.AllocBuf(static_cast<int>(2 * length + 2));
  if (!dest) {
    Guard(__LINE__, L"pDestStr");
    return nullptr;
  }
  BOOL usedDefault = FALSE;
  // usedDefault reports whether any character was replaced by "?". A "?" already in the source
  // does not set it, so plain text skips the repair below.
  const int n = WideCharToMultiByte(codePage, flags, text, static_cast<int>(length + 1), dest,
                                    static_cast<int>(2 * length + 2), "?", &usedDefault);
  if (n <= 0) {
    Guard(__LINE__, L"nRet > 0");
    return nullptr;
  }
  std::string out(dest, static_cast<size_t>(n) - 1);
  if (usedDefault) {
    // Walk the converted characters beside the source: a "?" standing for another character becomes its
    // reference. On the wire each UTF-16 unit is one reference.
    std::string fixed;
    size_t pos = 0;
    for (size_t i = 0; i < length && pos < out.size(); ++i) {
      const auto b = static_cast<unsigned char>(out[pos]);
      // A lead byte starts a two-byte character that came from one source character, so the output
      // moves by 2 and the source by 1. Losing this step would pair later "?" bytes with the wrong
      // characters.
      if (IsGbkLead(b) && pos + 1 < out.size()) {
        fixed.append(out, pos, 2);
        pos += 2;
        continue;
      }
      const uint32_t c = static_cast<uint32_t>(text[i]);
      if (b == '?' && c != L'?') {
        if (c > 0xFFFF && c <= 0x10FFFF) {
          // 0x1F600 is split into 0xD83D and 0xDE00, written as "&#55357;&#56832;", the form
          // ResolveReferences joins again.
          fixed += "&#" + std::to_string(0xD800 + ((c - 0x10000) >> 10)) + ";";
          fixed += "&#" + std::to_string(0xDC00 + ((c - 0x10000) & 0x3FF)) + ";";
        } else {
          fixed += "&#" + std::to_string(c) + ";";
        }
        // A pair held in two wide characters was converted as one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
          const uint32_t d = static_cast<uint32_t>(text[i + 1]);
          if (d >= 0xDC00 && d <= 0xDFFF) {
            fixed += "&#" + std::to_string(d) + ";";
            ++i;
          }
        }
      } else {
        fixed.push_back(out[pos]);
      }
      ++pos;
    }
    fixed.append(out, pos, std::string::npos);
    out.swap(fixed);
  }
  auto result = std::make_unique<char[]>(out.size() + 1);
  std::memcpy(result.get(), out.c_str(), out.size() + 1);
  return result;
}

}  // namespace

std::unique_ptr<wchar_t[]> CZLStrCvt::Gbk2W(const char* text) { return ToWide(text, 936); }
std::unique_ptr<wchar_t[]> CZLStrCvt::Gbk2W2(const char* text) { return ToWide(text, CP_ACP); }
// Without this flag the system may pick a similar-looking character and not report a replacement,
// so no reference would be written.
std::unique_ptr<char[]> CZLStrCvt::W2Gbk(const wchar_t* text) { return ToPage(text, 936, WC_NO_BEST_FIT_CHARS); }
std::unique_ptr<char[]> CZLStrCvt::W2Gbk2(const wchar_t* text) { return ToPage(text, CP_ACP, 0); }
