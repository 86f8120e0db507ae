// Plug-in descriptions from outside bytes: the XML form ("plugin.tpc") and the data forms ("plugin.tpc.nvd",
// "pluginlist.tpc.nvd") as the registrar reads their "plugin" elements.
#include <Common/NVData.h>

#include <string>

#include "Registrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  INVData* record = nullptr;
  Util::Data::CreateNVData(&record);
  registrar::RecordFromXml(std::string(reinterpret_cast<const char*>(data), size), record);
  INVData* description = nullptr;
  Util::Data::CreateNVData(&description);
  if (SUCCEEDED(description->Load(data, static_cast<DWORD>(size)))) {
    INVArray* plugins = nullptr;
    INVData* first = nullptr;
    if (SUCCEEDED(description->GetArray(L"plugin", &plugins)) && SUCCEEDED(plugins->GetAt(0, &first))) {
      registrar::RecordFromElement(first, record);
      first->Release();
    }
    if (plugins)
      plugins->Release();
  }
  description->Release();
  record->Release();
  return 0;
}
