#pragma once
// Internal: BSTR helpers shared by the automation sources.
#include <win/oleauto.h>

namespace win::detail {
// A copy with the same length prefix (a byte-length BSTR stays one); null for null.
BSTR CopyBstr(BSTR src);
// A new BSTR of a's characters followed by len characters of b (zeros when b is null).
BSTR ConcatBstr(BSTR a, const wchar_t* b, UINT len);
}  // namespace win::detail
