// Pack order lists from outside text: lines "<key><path>" read for a few keys.
#include <win/text.h>

#include "MemFile.h"
#include "RdbConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemFile file(data, size);
  if (!file.ok())
    return 0;
  const std::wstring path = win::Utf8ToWide(file.path());
  for (const wchar_t* key : {L"resource\\ui.rdb", L"a", L"<"}) {
    for (const std::wstring& item : rdb::ReadPackOrderList(path, key))
      if (item.find(L'/') != std::wstring::npos)
        __builtin_trap();
  }
  return 0;
}
