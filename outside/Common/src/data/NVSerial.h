#pragma once
// Writer and reader of the serialised layout of data objects and arrays (Common/NVData.h).
#include <Common/NVData.h>

namespace nvcommon {

HRESULT SerializeData(INVData* data, INVBuffer** bytes);
HRESULT SerializeArray(INVArray* array, INVBuffer** bytes);
// Fill `data` / `array` (emptied first) only when the whole input is well formed.
HRESULT LoadData(INVData* data, const void* bytes, DWORD size);
HRESULT LoadArray(INVArray* array, const void* bytes, DWORD size);

}  // namespace nvcommon
