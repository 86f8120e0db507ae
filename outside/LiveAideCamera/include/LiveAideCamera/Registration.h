#pragma once
// Registers the camera service in the current user's HKEY_CLASSES_ROOT, as an install does: its class id's
// InprocServer32 names "LiveAideCamera.dll" (the library beside the program). Header-only, so that an installer
// or a test seed registers it without loading it.
#include <string>

#include <win/com.h>
#include <win/registry.h>

#include <LiveAideCamera/ILiveAideCameraService.h>

namespace liveaide {

inline bool RegisterCameraService(const wchar_t* library = kLiveAideCameraLibrary) {
  wchar_t clsid[VOCORA_GUID_STRING_CHARS] = {};
  if (!StringFromGUID2(CLSID_LiveAideCameraService, clsid, VOCORA_GUID_STRING_CHARS))
    return false;
  const std::wstring path = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring value = library;
  const LSTATUS rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

inline bool UnregisterCameraService() {
  wchar_t clsid[VOCORA_GUID_STRING_CHARS] = {};
  if (!StringFromGUID2(CLSID_LiveAideCameraService, clsid, VOCORA_GUID_STRING_CHARS))
    return false;
  return RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + clsid).c_str()) == ERROR_SUCCESS;
}

}  // namespace liveaide
