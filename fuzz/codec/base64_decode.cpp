// Base64 text from outside: the decoded size must fit the room Base64decode_len promised and follow from the
// count of leading alphabet characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CantixCommon/Base64.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int room = melodex::DecodeBase64_len(text);
  std::vector<char> out(static_cast<size_t>(room));  // exact: ASan catches any write past it
  const int n = melodex::DecodeBase64(text, out.data());
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t k = 0;
  while (k < text.size() && text[k] && std::strchr(kAlphabet, text[k])) ++k;
  const size_t expected = k / 4 * 3 + (k % 4 > 1 ? k % 4 - 1 : 0);
  if (n < 0 || n >= room || static_cast<size_t>(n) != expected) std::abort();
  return 0;
}
