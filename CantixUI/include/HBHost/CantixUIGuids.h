#pragma once
// Class ids of the client library's COM classes. The UI core's and its interface's are the getters' (declared
// with them); the host's and the shell host's are the library's own. Their ProgIDs name them in the registry
// when the library registers itself.
#include "CantixInterface_Common.h"

// The UI-engine host (IHBHost), made once by the UI core from this library's file.
inline constexpr GUID CLSID_CantixHBHost = win::GuidFromLiteral("{5D1B7C3E-9A24-4F86-B3E0-7C2A4D6E8F15}");
// The shell host (IShellHost: tray icon and notices), made once by the UI core from this library's file.
inline constexpr GUID CLSID_CantixShellHost = win::GuidFromLiteral("{A6E2D4F1-3B5C-4E97-8D20-1F3C5B7A9E46}");

inline constexpr wchar_t kProgIdCantixUICore[] = L"CantixUI.CantixUICore.1";
inline constexpr wchar_t kProgIdCantixHBHost[] = L"CantixUI.HBHost.1";
inline constexpr wchar_t kProgIdCantixShellHost[] = L"CantixUI.ShellHost.1";
