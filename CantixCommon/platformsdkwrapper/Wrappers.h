/*
 * Declares one class per wrapped library, each implementing a public interface and obtained
 * through its static GetInstance rather than constructed by callers. A call goes from the
 * interface method to the module cache, which finds the function in a built-in table or a loaded
 * library, or logs it as missing and returns a fallback. Where WrapperSingleton supplies the
 * object, each GetInstance must be paired with one Release, and the object outlives its last
 * Release.
 */
#pragma once
// The wrapper classes: each forwards its calls through the module cache (ModuleCache.h).
#include <CantixCommon/PlatformSdkWrapper.h>

namespace melodex::sdk {

// Call the methods in the order they are declared: the size first, then the data into a buffer of
// that size, then queries on that buffer.
class CVersionDll : public melodex::IVersionDll {
 public:
  static CVersionDll* GetInstance();
  LONG Release() override;
  // Names the module that holds the wrapper code, not Version.dll itself; a built-in library has
  // no handle of its own.
  HMODULE GetModuleInstance() override;
  DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) override;
  BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD len, LPVOID data) override;
  BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT len) override;
};

// The interface is kept although the msimg32.dll table has no functions, so callers must be ready
// for FALSE and draw in another way.
class CMSImg32Dll : public melodex::IMSImg32Dll {
 public:
  static CMSImg32Dll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  BOOL TransparentBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc, int wSrc, int hSrc, UINT transparent) override;
};

// The COMCTL32.DLL table has one entry, which passes the request on to the platform's
// InitCommonControlsEx.
class CComctl32Dll : public melodex::ICOMCTL32Dll {
 public:
  static CComctl32Dll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) override;
};

// The built-in iphlpapi.dll table lists no functions.
class CIpHlpApiDll : public melodex::IIpHlpApiDll {
 public:
  static CIpHlpApiDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  DWORD NotifyAddrChange(PHANDLE handle, void* overlapped) override;
};

class CWINMMDll : public melodex::IWINMMDll {
 public:
  static CWINMMDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  UINT waveOutGetDevCapsW(UINT_PTR device, LPWAVEOUTCAPSW caps, UINT size) override;
};

// Signatures follow the wide-character WinINet functions. With an empty WININET.dll table the
// results are FALSE, and output buffers and lengths keep their old contents.
class CWININETDll : public melodex::IWININETDll {
 public:
  static CWININETDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  BOOL InternetSetCookieW(LPCWSTR url, LPCWSTR name, LPCWSTR data) override;
  BOOL InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD flags, LPURL_COMPONENTSW components) override;
  BOOL InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags) override;
  BOOL InternetQueryOptionW(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD length) override;
};

class CFaultTrapDll : public melodex::IFaultTrapDll {
 public:
  static CFaultTrapDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  void SetExceptionCatcher(DWORD a, DWORD b, DWORD c) override;
};

// EnumProcesses supplies process ids, while the other methods take an open process handle, so the
// caller opens the process in between. The null module that EnumProcessModules stores can be
// passed on to the two name methods, where it stands for the main executable.
class CPsApiDll : public melodex::IPsApiDll {
 public:
  static CPsApiDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, LPDWORD needed) override;
  BOOL EnumProcesses(DWORD* ids, DWORD cb, LPDWORD returned) override;
  DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) override;
  DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) override;
};

// Unlike the system wrappers, this one needs a real file in the program's folder. A failed load is
// remembered, so adding the file later has no effect until the process restarts.
class COrbIOStubDll : public melodex::IOrbIOStubDll {
 public:
  static COrbIOStubDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  // Gives 0 when the library or the function cannot be found.
  DWORD orbCreateStub(DWORD a, DWORD b) override;
  void orbDeleteStub(DWORD a) override;
};

class CJgImageDll : public melodex::IJgImageDll {
 public:
  static CJgImageDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  DWORD jgCreateDecoder(DWORD a) override;
  DWORD jgReadImageInfo(DWORD a) override;
  DWORD jgReadImageFrame(DWORD a, DWORD b) override;
  DWORD jgDestroyDecoder(DWORD a) override;
  DWORD jgCreateEncoder(DWORD a) override;
  DWORD jgWriteImageFrame(DWORD a) override;
  void jgDestroyEncoder(DWORD a) override;
};

// On Windows the set returned by SetupDiGetClassDevsW feeds the enumerate and detail calls and is
// finally given to SetupDiDestroyDeviceInfoList. Here the SETUPAPI.dll table is empty, so the
// first call already gives null.
class CSetupApiDll : public melodex::ISetupApiDll {
 public:
  static CSetupApiDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  CONFIGRET CM_Get_Device_IDW(DEVINST devInst, LPWSTR buffer, ULONG length, ULONG flags) override;
  CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) override;
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
  BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA data, const GUID* guid, DWORD index, PSP_DEVICE_INTERFACE_DATA iface) override;
  HDEVINFO SetupDiGetClassDevsW(const GUID* guid, LPCWSTR enumerator, HWND parent, DWORD flags) override;
  BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA iface, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required, PSP_DEVINFO_DATA data) override;
};

// Declares the same CM_Get_Device_IDW as CSetupApiDll, but as a separate interface with its own
// object and use count.
class CCfgMgr32Dll : public melodex::ICfgMgr32Dll {
 public:
  static CCfgMgr32Dll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  CONFIGRET CM_Get_Device_IDW(DEVINST devInst, LPWSTR buffer, ULONG length, ULONG flags) override;
};

// The Shlwapi.dll table is empty, so the query ends in E_FAIL.
class CShlwapiDll : public melodex::IShlwapiDll {
 public:
  static CShlwapiDll* GetInstance();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  HRESULT IUnknown_QueryService(IUnknown* site, const GUID& service, const GUID& iid, void** out) override;
};

}  // namespace melodex::sdk
