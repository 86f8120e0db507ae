// XML from outside bytes turned into a data object, which must then serialise and load back.
#include <Common/Convert.h>
#include <Common/NVData.h>
#include <win/text.h>

#include "MemFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemFile file(data, size);
  if (!file.ok())
    return 0;
  INVData* object = nullptr;
  Util::Data::CreateNVData(&object);
  CNVStringW error;
  if (Util::Convert::ConvertXMLToNVData(win::Utf8ToWide(file.path()).c_str(), &error, object, 0)) {
    INVBuffer* bytes = nullptr;
    if (SUCCEEDED(object->Serialize(&bytes))) {
      INVData* back = nullptr;
      Util::Data::CreateNVData(&back);
      if (FAILED(back->Load(bytes->GetData(), bytes->GetSize())))
        __builtin_trap();
      back->Release();
      bytes->Release();
    }
  }
  object->Release();
  return 0;
}
