#pragma once
// What the HTML browser host writes under HKEY_CLASSES_ROOT so that COM can start it for its clients: its AppID,
// both classes with their ProgIDs and server values, and its type library's key.
#include <string>

#include <win/com.h>

namespace melodex {

inline constexpr GUID kHtmlBrowserAppId = win::GuidFromLiteral("{5195F549-6594-43E8-952B-0AA15E5F4B1B}");
inline constexpr GUID kHtmlBrowserLibId = win::GuidFromLiteral("{725D6537-7552-40A1-BFF5-0E479A31CF00}");

// add: writes the keys with "LocalServer32" = `exe` quoted (so a folder with spaces starts it whole); else
// removes them, and what is already gone counts as removed. E_FAIL when a key cannot be written or removed.
// The server module's per-user switches land here too: HKEY_CLASSES_ROOT is the one store of classes that
// activation reads on this platform, so both forms write the same keys.
HRESULT RegisterHtmlBrowserServer(bool add, const std::wstring& exe);

}  // namespace melodex
