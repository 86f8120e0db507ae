#pragma once
// Where the client is installed, as the setup records it for the current user.
#include <string>

namespace vocorabs {

// HKEY_CURRENT_USER "SOFTWARE\Norvane\Vocora" value "Path" (a string of at most 511 characters), or false when
// it is missing, empty, of another type or longer.
bool ReadInstallLocation(std::wstring* path);
// The launcher of an install location: the location and "/Vocora".
std::wstring LauncherFile(const std::wstring& location);

}  // namespace vocorabs
