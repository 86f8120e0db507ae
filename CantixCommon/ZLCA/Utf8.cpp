/*
 * Converts text between wide characters, UTF-8, the ANSI code page and GBK, and percent-encodes or
 * decodes it in place. Both encoders turn the text into bytes first and then escape byte by byte,
 * so there is a UTF-8 pair and a GBK pair. Decoding runs the other way: plus signs become blanks,
 * the text becomes bytes, escapes collapse and the bytes are widened again. Text encoded by one
 * pair must be decoded by the same pair.
 */
#include <CantixCommon/UrlEncoding.h>

#include <cstdint>
#include <cstring>

namespace melodex {

// Stops at the first unit it cannot encode and returns what came before, so a bad unit shortens
// the text and is not reported.
std::string WideToUtf8A(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 3 + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size()) break;  // a high surrogate last ends the text
      const uint32_t d = static_cast<uint32_t>(text[i + 1]);
      if (d < 0xDC00 || d > 0xDFFF) break;  // unpaired: the conversion stops here
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
      ++i;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
      break;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string WideToUtf8A(const wchar_t* text) { return text ? WideToUtf8A(std::wstring(text)) : std::string(); }

}  // namespace melodex

#include <memory>

#include <CantixCommon/CZLStrCvt.h>
#include <CantixCommon/StrConv.h>
#include <win/text.h>

namespace melodex {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string PercentDecode(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // An escape needs two hex digits; a cut-off or malformed one such as %4 or %zz is copied as it
    // stands.
    if (in[i] == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::string ToGbk(const CStringW& text) {
  std::unique_ptr<char[]> bytes = CZLStrCvt::W2Gbk(text.GetString());
  // A null result becomes an empty string, so callers cannot tell it from empty text.
  return bytes ? std::string(bytes.get()) : std::string();
}

}  // namespace

std::string WideToAnsiA(const wchar_t* text) {
  if (!text || !*text) return std::string();
  return win::WideToMultiByte(text, CP_ACP);
}

CString AnsiToCString(const char* text) {
  if (!text || !*text) return CString();
  return CString(win::MultiByteToWide(text, CP_ACP));
}

void UTF8URLEncode(CStringW& text) {
  const std::string bytes = WideToUtf8A(text.str());
  std::wstring out;
  out.reserve(bytes.size() * 3);
  // A zero byte must not reach strchr, which would match its terminator and let the byte through
  // unescaped.
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == ' ') {
      out += L"%20";
    } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
               (b && std::strchr("-_.!*'()", b))) {
      out.push_back(b);
    } else {
      // U+4E2D is E4 B8 AD in UTF-8 and becomes %E4%B8%AD.
      out.push_back(L'%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  text = CStringW(out);
}

void UTF8URLDecode(CStringW& text) {
  if (text.IsEmpty()) return;
  // This has to come before the escapes are decoded, or a plus that arrived as %2B would turn into
  // a blank too.
  text.Replace(L'+', L' ');
  const std::string bytes = PercentDecode(WideToUtf8A(text.str()));
  text = Utf8ToCString(bytes.c_str());
}

void URLEncode(CStringW& text) {
  const std::string bytes = ToGbk(text);
  std::wstring out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // A blank becomes a plus here, while a literal plus is escaped in the last branch, so
    // URLDecode can tell them apart.
    if (b == ' ') {
      out.push_back(L'+');
    } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
               b == '-' || b == '.' || b == '_') {
      out.push_back(b);
    } else {
      out.push_back(L'%');
      const std::string pair = ByteToHexPair(ch);
      out.append(pair.begin(), pair.end());
    }
  }
  text = CStringW(out);
}

void URLDecode(CStringW& text) {
  text.Replace(L'+', L' ');
  const std::string bytes = PercentDecode(ToGbk(text));
  std::unique_ptr<wchar_t[]> wide = CZLStrCvt::Gbk2W(bytes.c_str());
  text = wide ? CStringW(wide.get()) : CStringW();
}

}  // namespace melodex
