#include <CantixCommon/UrlEncoding.h>

#include <cstdint>

namespace melodex {

std::string WideToUtf8A(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 3 + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size()) break;  // a high surrogate last ends the text
      const uint32_t d = static_cast<uint32_t>(text[i + 1]);
      if (d < 0xDC00 || d > 0xDFFF) break;  // unpaired: the conversion stops here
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
