// Serialised data objects and arrays from outside bytes: whatever loads serialises again to the same bytes.
#include <Common/NVData.h>

#include <cstdlib>
#include <cstring>

namespace {

template <class T>
void Check(T* target, const uint8_t* data, size_t size) {
  if (FAILED(target->Load(data, static_cast<DWORD>(size))))
    return;
  INVBuffer* bytes = nullptr;
  if (FAILED(target->Serialize(&bytes)))
    std::abort();
  if (bytes->GetSize() != size || std::memcmp(bytes->GetData(), data, size) != 0)
    std::abort();
  bytes->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  INVData* object = nullptr;
  Util::Data::CreateNVData(&object);
  Check(object, data, size);
  object->Release();
  INVArray* array = nullptr;
  Util::Data::CreateNVArray(&array);
  Check(array, data, size);
  array->Release();
  return 0;
}
