// Query values from outside through both URL decoders; the first byte picks the decoder.
#include <cstdint>
#include <string>

#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Inputs reach the decoders as wide text read from bytes (UTF-8 of a request, or page 936 of an old reply).
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  CStringW text = (data[0] & 1) ? ZL::utf82t(bytes) : ZL::a2t(bytes);
  CStringW copy = text;
  if (data[0] & 2) {
    melodex::UTF8URLDecode(text);
    melodex::UTF8URLEncode(copy);
    melodex::UTF8URLDecode(copy);
  } else {
    melodex::URLDecode(text);
    melodex::URLEncode(copy);
    melodex::URLDecode(copy);
  }
  return 0;
}
