/*
 * Converts text between wide strings and UTF-8, and hashes a login key to a 31-bit number.
 */
#include <protocol/ProtocolText.h>

#include <string_view>

#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <win/text.h>

namespace ProtocolBase {

std::string CStringWToUtf8(const CStringW& text) {
  return melodex::WideToUtf8A(text.GetString());
}

void Utf8ToCStringW(int length, CStringW& out, const char* utf8) {
  if (!utf8 || length == 0) {
    out.Empty();
    return;
  }
  // A negative length means the text ends at its terminating zero.
  std::string_view bytes = length < 0 ? std::string_view(utf8) : std::string_view(utf8, size_t(length));
  out = CStringW(win::Utf8ToWide(bytes).c_str());
}

uint32_t HashLoginKey(const CStringW& key) {
  uint32_t h = 5381;
  for (unsigned char c : ZL::t2a(key))
    h = h * 33 + c;
  // Clearing the top bit keeps the result within 0 to 2147483647; a single byte 97 gives 5381 * 33
  // + 97 = 177670.
  return h & 0x7fffffff;
}

}  // namespace ProtocolBase
