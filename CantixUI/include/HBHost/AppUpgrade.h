#pragma once
// Programs the client starts from its own program folder: the updater and a new launcher. Each is started with
// an argument vector (never a shell) and not waited for.
#include <win/types.h>

#include <string>

// Starts the updater "VocoraUp": type 0 with "/manual", 1 with "/force", followed by "guid=" (the device id),
// "ver=" and "build_ver=" (this client's version and build) and "hWnd=" (the main window). S_OK when it was
// started, E_INVALIDARG for another type, E_FAIL when it cannot be started.
HRESULT CallAppUpgrade(int type);

// Starts `program` of the program folder with `arguments` (a Windows command-line tail); FALSE when it cannot be
// started.
BOOL StartProgramBesideClient(const wchar_t* program, const std::wstring& arguments);
// Tests put fakes of the programs into a folder of their own; empty: the program folder again.
void SetClientProgramFolderForTesting(const std::wstring& folder);
