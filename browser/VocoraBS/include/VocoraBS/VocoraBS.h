#pragma once
// The launcher control of the module VocoraBS.so: the class Misc and its scriptable interface IMisc, through which
// pages and the native-messaging host ask whether the client is installed and start it. Callers create it with
// CoCreateInstance(CLSID_Misc, ..., IID_IMisc) once the module is registered.
#include <win/com.h>

inline constexpr GUID LIBID_VocoraBSLib = win::GuidFromLiteral("{1769A39A-180A-4B9A-88F1-BB3B108760FF}");
inline constexpr GUID CLSID_Misc = win::GuidFromLiteral("{6A3240F9-3C5A-4120-B9F5-D1F8B3ED4BC0}");
inline constexpr GUID DIID__IMiscEvents = win::GuidFromLiteral("{DEB02802-7988-4598-A073-82134332DCEF}");
inline constexpr GUID APPID_VocoraBS = win::GuidFromLiteral("{3E1FF1BB-9F8B-477D-87A5-123D95FCF5F4}");

// Dual: the two operations follow IDispatch's slots, and Invoke reaches them by the dispids below.
struct IMisc : public IDispatch {
  // dispid 3. bstrArgs holds the command line handed to the launcher. S_OK when it was started, else E_FAIL.
  STDMETHOD(RunVocora)(VARIANT bstrArgs) = 0;
  // dispid 4. VARIANT_TRUE when the install location is recorded and the launcher file is there. Always S_OK.
  STDMETHOD(IsVocoraInstall)(VARIANT_BOOL* pVal) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IMisc, "{B32648DA-0AEE-43C6-B026-52C0FFF34A2D}")

inline constexpr DISPID DISPID_RunVocora = 3;
inline constexpr DISPID DISPID_IsVocoraInstall = 4;
