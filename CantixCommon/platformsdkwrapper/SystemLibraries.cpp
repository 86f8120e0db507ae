#include "platformsdkwrapper/ModuleCache.h"
#include "platformsdkwrapper/SystemFunctions.h"

namespace melodex::sdk {
namespace {

template <class F>
FARPROC Fn(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

// The system libraries as they stand on this system. A library listed with no function "loads" but has
// nothing to give: its calls take the failure path, as a call of a function the system does not have.
const std::map<std::wstring, BuiltinLibrary>& Libraries() {
  static const auto* libraries = new std::map<std::wstring, BuiltinLibrary>{
      {L"Version.dll",
       {{{"GetFileVersionInfoSizeW", Fn(&sysdll::GetFileVersionInfoSizeW)},
         {"GetFileVersionInfoW", Fn(&sysdll::GetFileVersionInfoW)},
         {"VerQueryValueW", Fn(&sysdll::VerQueryValueW)}}}},
      {L"PSAPI.dll",
       {{{"EnumProcessModules", Fn(&sysdll::EnumProcessModules)},
         {"EnumProcesses", Fn(&sysdll::EnumProcesses)},
         {"GetModuleFileNameExW", Fn(&sysdll::GetModuleFileNameExW)},
         {"GetModuleBaseNameW", Fn(&sysdll::GetModuleBaseNameW)}}}},
      {L"COMCTL32.DLL", {{{"InitCommonControlsEx", Fn(&sysdll::InitCommonControlsEx)}}}},
      {L"msimg32.dll", {}},
      {L"iphlpapi.dll", {}},
      {L"WINMM.dll", {}},
      {L"WININET.dll", {}},
      {L"SETUPAPI.dll", {}},
      {L"CFGMGR32.dll", {}},
      {L"Shlwapi.dll", {}},
  };
  return *libraries;
}

}  // namespace

const BuiltinLibrary* FindBuiltinLibrary(const std::wstring& name) {
  auto it = Libraries().find(name);
  return it == Libraries().end() ? nullptr : &it->second;
}

}  // namespace melodex::sdk
