#pragma once
// The argument checks every INVFile member makes, in one place.
#include <win/types.h>

namespace nvcommon {

// E_UNEXPECTED for a closed file, E_POINTER for a missing buffer, E_ACCESSDENIED for an access the open mode
// does not give; else S_OK.
inline HRESULT CheckIo(bool open, const void* buffer, bool allowed) {
  if (!open)
    return E_UNEXPECTED;
  if (!buffer)
    return E_POINTER;
  if (!allowed)
    return E_ACCESSDENIED;
  return S_OK;
}

}  // namespace nvcommon
