#pragma once
// Wrappers of libraries that CantixCommon reaches at run time instead of linking them: one interface per library,
// one process-wide object per interface (made on first request, kept for the process). Every wrapped call finds
// the library on first use, looks the function up by name on every call and forwards; a missing library or
// function logs "PlatformSdkWrapper Call Error, dll=%s, Func=%s" ("OwnCall" for the executable's folder) and
// gives the default result (0, E_FAIL, or nothing). Any thread may get, use and release a wrapper.
//
// On this system the "system folder" libraries ("Version.dll", "PSAPI.dll", ...) are tables built into
// CantixCommon that call the platform layer or answer as the library would here; functions without a
// counterpart here (drawing, multimedia, device set-up) are absent and take the failure path. "FaultTrap.dll",
// "orbIOStub.dll" and "jgImage.dll" are looked for only in the executable's folder through LoadLibraryW.
#include <win/commctrl.h>
#include <win/types.h>

struct IUnknown;

// Version resource (our version record, see CantixCommon/VersionInfo.h).
typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

typedef struct tagWAVEOUTCAPSW {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  WCHAR szPname[32];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
} WAVEOUTCAPSW, *LPWAVEOUTCAPSW;

typedef void* HINTERNET;
typedef struct _URL_COMPONENTSW URL_COMPONENTSW, *LPURL_COMPONENTSW;
typedef void* HDEVINFO;
typedef struct _SP_DEVICE_INTERFACE_DATA SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;
typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W SP_DEVICE_INTERFACE_DETAIL_DATA_W,
    *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;
typedef struct _SP_DEVINFO_DATA SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;
typedef DWORD DEVINST;
typedef DWORD* PDEVINST;
typedef DWORD CONFIGRET;

class IInstancePlatFormSdk {
 public:
  // Gives one use back; returns the module's object count after it.
  virtual LONG Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;

 protected:
  ~IInstancePlatFormSdk() = default;
};

namespace melodex {

enum PlatformSdkType : int32_t {
  ePlatformSdk_Version = 0,
  ePlatformSdk_MSImg32 = 1,
  ePlatformSdk_Comctl32 = 2,
  ePlatformSdk_IpHlpApi = 3,
  ePlatformSdk_WinMM = 4,
  ePlatformSdk_WinInet = 5,
  ePlatformSdk_FaultTrap = 6,
  ePlatformSdk_PsApi = 7,
  ePlatformSdk_OrbIOStub = 8,
  ePlatformSdk_JgImage = 9,
  ePlatformSdk_SetupApi = 10,
  ePlatformSdk_CfgMgr32 = 11,
  ePlatformSdk_Shlwapi = 13,
};

class IVersionDll : public IInstancePlatFormSdk {
 public:
  virtual DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) = 0;
  virtual BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD len, LPVOID data) = 0;
  virtual BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT len) = 0;
};

class IMSImg32Dll : public IInstancePlatFormSdk {
 public:
  virtual BOOL TransparentBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc,
                              int wSrc, int hSrc, UINT transparent) = 0;
};

class ICOMCTL32Dll : public IInstancePlatFormSdk {
 public:
  virtual BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) = 0;
};

class IIpHlpApiDll : public IInstancePlatFormSdk {
 public:
  virtual DWORD NotifyAddrChange(PHANDLE handle, void* overlapped) = 0;
};

class IWINMMDll : public IInstancePlatFormSdk {
 public:
  virtual UINT waveOutGetDevCapsW(UINT_PTR device, LPWAVEOUTCAPSW caps, UINT size) = 0;
};

class IWININETDll : public IInstancePlatFormSdk {
 public:
  virtual BOOL InternetSetCookieW(LPCWSTR url, LPCWSTR name, LPCWSTR data) = 0;
  virtual BOOL InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD flags, LPURL_COMPONENTSW components) = 0;
  virtual BOOL InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags) = 0;
  virtual BOOL InternetQueryOptionW(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD length) = 0;
};

class IFaultTrapDll : public IInstancePlatFormSdk {
 public:
  virtual void SetExceptionCatcher(DWORD a, DWORD b, DWORD c) = 0;
};

class IPsApiDll : public IInstancePlatFormSdk {
 public:
  virtual BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, LPDWORD needed) = 0;
  virtual BOOL EnumProcesses(DWORD* ids, DWORD cb, LPDWORD returned) = 0;
  virtual DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) = 0;
  virtual DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) = 0;
};

class IOrbIOStubDll : public IInstancePlatFormSdk {
 public:
  virtual DWORD orbCreateStub(DWORD a, DWORD b) = 0;
  virtual void orbDeleteStub(DWORD a) = 0;
};

class IJgImageDll : public IInstancePlatFormSdk {
 public:
  virtual DWORD jgCreateDecoder(DWORD a) = 0;
  virtual DWORD jgReadImageInfo(DWORD a) = 0;
  virtual DWORD jgReadImageFrame(DWORD a, DWORD b) = 0;
  virtual DWORD jgDestroyDecoder(DWORD a) = 0;
  virtual DWORD jgCreateEncoder(DWORD a) = 0;
  virtual DWORD jgWriteImageFrame(DWORD a) = 0;
  virtual void jgDestroyEncoder(DWORD a) = 0;
};

class ISetupApiDll : public IInstancePlatFormSdk {
 public:
  virtual CONFIGRET CM_Get_Device_IDW(DEVINST devInst, LPWSTR buffer, ULONG length, ULONG flags) = 0;
  virtual CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) = 0;
  virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
  virtual BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA data, const GUID* guid, DWORD index,
                                           PSP_DEVICE_INTERFACE_DATA iface) = 0;
  virtual HDEVINFO SetupDiGetClassDevsW(const GUID* guid, LPCWSTR enumerator, HWND parent, DWORD flags) = 0;
  virtual BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA iface,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                                PDWORD required, PSP_DEVINFO_DATA data) = 0;
};

class ICfgMgr32Dll : public IInstancePlatFormSdk {
 public:
  virtual CONFIGRET CM_Get_Device_IDW(DEVINST devInst, LPWSTR buffer, ULONG length, ULONG flags) = 0;
};

class IShlwapiDll : public IInstancePlatFormSdk {
 public:
  virtual HRESULT IUnknown_QueryService(IUnknown* site, const GUID& service, const GUID& iid, void** out) = 0;
};

// The wrapper of `type`, counted as one use (give it back with Release); null, with two log lines, for 12 and
// values outside 0..13.
void* CreatePltfrmSdkItf(PlatformSdkType type);

}  // namespace melodex
