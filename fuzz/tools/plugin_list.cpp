// "pluginList.db" from outside bytes: deciphered and loaded as the list, both as the file stands and as the
// plain serialised list enciphered with the list key (so the loader sees every input, not only what deciphers).
#include <Common/NVData.h>

#include <vector>

#include "Registrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  INVArray* list = nullptr;
  Util::Data::CreateNVArray(&list);
  registrar::DecodePluginList(data, size, registrar::kDefaultListKey, list);
  INVArray* plain = nullptr;
  Util::Data::CreateNVArray(&plain);
  if (SUCCEEDED(plain->Load(data, static_cast<DWORD>(size)))) {
    std::vector<uint8_t> file;
    if (registrar::EncodePluginList(plain, registrar::kDefaultListKey, &file)) {
      registrar::DecodePluginList(file.data(), file.size(), registrar::kDefaultListKey, list);
      if (list->GetCount() != plain->GetCount())
        __builtin_trap();
    }
  }
  plain->Release();
  list->Release();
  return 0;
}
