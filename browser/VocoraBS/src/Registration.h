#pragma once
// The module's registration under HKEY_CLASSES_ROOT: the AppID, the class with both ProgIDs and the type-library
// key, all naming this module's file.
#include <win/types.h>

namespace vocorabs {

HRESULT RegisterServer();
// Removes every key RegisterServer writes; keys already gone are no failure.
HRESULT UnregisterServer();

}  // namespace vocorabs
