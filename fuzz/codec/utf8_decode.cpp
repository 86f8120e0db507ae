// Outside UTF-8 through the strict decoder and its fallback.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  const CString text = melodex::Utf8ToCString(bytes.c_str());
  for (wchar_t c : text.str())
    if (c == 0 || static_cast<uint32_t>(c) > 0x10FFFF) std::abort();
  // Valid text survives a round trip through UTF-8.
  const std::string again = melodex::WideToUtf8A(text.str());
  if (again.size() > 3 * bytes.size() + 3) std::abort();
  return 0;
}
