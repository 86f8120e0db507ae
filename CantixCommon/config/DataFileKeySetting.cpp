/*
 * Takes the data file key from the current user's registry, once per process, and passes it to
 * SetDataFileKey; a missing value changes nothing.
 */
#include "config/DataFileKeySetting.h"

#include <CantixCommon/Tea.h>
#include <win/registry.h>
#include <win/text.h>

#include <mutex>

namespace melodex {

void LoadDataFileKeySetting() {
  static std::once_flag once;
  std::call_once(once, [] {
    BYTE data[256] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora", L"DataFileKey",
                       RRF_RT_REG_SZ | RRF_RT_REG_BINARY, &type, data, &size) != ERROR_SUCCESS)
      return;
    std::string key;
    if (type == REG_BINARY)
      key.assign(reinterpret_cast<const char*>(data), size);
    else
      key = win::WideToUtf8(reinterpret_cast<const wchar_t*>(data));
    // The length is counted in bytes, for text after conversion to UTF-8, and a key of another
    // length is ignored.
    if (key.size() == kDataFileKeySize)
      SetDataFileKey(reinterpret_cast<const unsigned char*>(key.data()));
  });
}

}  // namespace melodex
