#pragma once
// The window icon from a picture of the UI package: there are no icon resources on this system, so the client's
// windows show the package's own artwork through the presenter (_NET_WM_ICON).
#include <win/types.h>

#include <vector>

// The picture at the platform path as premultiplied B G R A rows, top-down (what win::SetWindowIcon takes);
// false when it cannot be read or is not 32 bits.
bool ReadPackageIcon(LPCWSTR picture, std::vector<BYTE>* pixels, SIZE* size);
// Shows that picture as the window's icon; FALSE when it cannot be read or the window takes none.
BOOL SetPackageWindowIcon(HWND hwnd, LPCWSTR picture);
