// Store file bytes as they come from disk (first byte 0), or a plain text enciphered first so that the JSON
// reader sees it (first byte 1).
#include <CantixCommon/Tea.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/CConfigInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    std::string cipher(melodex::TeaPaddedLength(bytes.size()), '\0');
    unsigned char key[melodex::kDataFileKeySize];
    melodex::GetDataFileKey(key);
    size_t n = 0;
    melodex::TeaEncryptPadded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key,
                              reinterpret_cast<unsigned char*>(cipher.data()), &n);
    bytes = cipher;
  }
  CConfigInfo::DomainMap domains;
  if (CConfigInfo::DecodeFile(bytes, domains)) {
    CConfigInfo::DomainMap again;
    CConfigInfo::DecodeFile(CConfigInfo::EncodeFile(domains), again);
  }
  return 0;
}
