// The factories of data objects and buffers.
#include <Common/NVData.h>

#include "data/NVArray.h"
#include "data/NVBuffer.h"
#include "data/NVData.h"

namespace Util::Data {

// The caller owns the new object and ends it with Release. FALSE means a null target only; a
// failed allocation throws.
BOOL CreateNVData(INVData** data) {
  if (!data)
    return FALSE;
  *data = new nvcommon::NVData;
  return TRUE;
}

BOOL CreateNVBuffer(INVBuffer** buffer) {
  if (!buffer)
    return FALSE;
  *buffer = new nvcommon::NVBuffer;
  return TRUE;
}

BOOL CreateNVArray(INVArray** array) {
  if (!array)
    return FALSE;
  *array = new nvcommon::NVArray;
  return TRUE;
}

}  // namespace Util::Data
