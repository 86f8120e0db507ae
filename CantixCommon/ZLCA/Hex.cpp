/*
 * Turns bytes into upper-case hexadecimal digits and back, replacing the text in place. The
 * CString forms narrow to a byte string, call the byte versions and widen the result again.
 */
#include <CantixCommon/StrConv.h>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Takes digits of either case; -1 marks anything else.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

namespace ZL {

void Encode16(std::string& text) {
  std::string out(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 15];
  }
  text.swap(out);
}

void Decode16(std::string& text) {
  // Two digits make one byte, so an odd last character is dropped.
  std::string out(text.size() / 2, '\0');
  int high = 0, low = 0;  // a non-digit keeps the previous pair's nibble
  for (size_t i = 0; i < out.size(); ++i) {
    const int h = HexValue(text[2 * i]), l = HexValue(text[2 * i + 1]);
    // "41G2" decodes to "AB": the second pair keeps high nibble 4 and takes low 2.
    if (h >= 0) high = h;
    if (l >= 0) low = l;
    out[i] = static_cast<char>((high << 4) | low);
  }
  text.swap(out);
}

}  // namespace ZL

namespace melodex {

std::string ByteToHexPair(char b) {
  // The unsigned cast comes before the shift; a negative char would index outside the digit table.
  const auto v = static_cast<unsigned char>(b);
  return std::string{kHexDigits[v >> 4], kHexDigits[v & 15]};
}

}  // namespace melodex

namespace ZL {

void Encode16(CString& text) {
  std::string bytes;
  bytes.reserve(text.GetLength());
  // Only the low byte of each character is encoded: U+4E2D gives "2D".
  for (wchar_t ch : text.str()) bytes.push_back(static_cast<char>(ch & 0xFF));
  Encode16(bytes);
  text = CString(std::wstring(bytes.begin(), bytes.end()));
}

void Decode16(CString& text) {
  std::string chars;
  chars.reserve(text.GetLength());
  for (wchar_t ch : text.str()) chars.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');  // '?' is no digit
  Decode16(chars);
  std::wstring out;
  out.reserve(chars.size());
  // Each decoded byte becomes one wide character; going through unsigned char makes 0xE9 U+00E9
  // instead of a sign-extended value.
  for (char c : chars) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  text = CString(out);
}

}  // namespace ZL
