#pragma once
// Boot and exit of the UI engine ("Common.dll") as the client and the updater run them, on the thread they
// declared as the engine's main and logic thread (Util::Misc::SetMainAndLogicThreadId). Inline, so that the
// updater, which does not link the client library, uses the same code; a caller links the engine.
//
// InitSkinEngine, in order: the core center from "Common.dll" of the program folder; the platform with the UI
// package "Vocora.tpc" of the program folder; "sysroot:" remounted at Util::FS::GetParentDir of
// Util::Sys::GetExeDir with trailing separators trimmed (the engine's program folder ends in a separator, so this
// is the program folder itself), then the engine's file system; its string tables, core and element-engine
// configurations; Util::Core::CreateObject as the factory of objects that layouts name by class id. A step that fails
// throws its text (a const wchar_t*, see below), with the last error telling why and *center holding what was made so
// far (null before the core center) for the caller to give to ExitSkinEngine.
//
// The common controls (the tooltip class) are registered first. The program folder is not put in front of PATH:
// libraries are loaded by path, never searched for.
#include <Common/Boot.h>
#include <Common/FS.h>
#include <Common/NVString.h>
#include <win/com.h>
#include <win/commctrl.h>

#include <string>

inline void InitSkinEngine(INVCoreCenter** center) {
  *center = nullptr;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  const std::wstring exeDir = Util::Sys::GetExeDir().GetString();
  IClassFactory* factory = nullptr;
  if (SUCCEEDED(win::GetClassObjectFromFile((exeDir + L"Common.dll").c_str(), CLSID_NVCoreCenter, IID_IClassFactory,
                                            reinterpret_cast<void**>(&factory)))) {
    factory->CreateInstance(nullptr, IID_INVCoreCenter, reinterpret_cast<void**>(center));
    factory->Release();
  }
  if (!*center)
    throw L"InitCoreCenter faild!";
  if (FAILED((*center)->InitPlatform((exeDir + L"Vocora.tpc").c_str())))
    throw L"InitPlatform faild!";
  std::wstring root = Util::FS::GetParentDir(exeDir.c_str()).GetString();
  while (!root.empty() && (root.back() == L'\\' || root.back() == L'/'))
    root.pop_back();
  FS::RemoveFileSystem(L"sysroot:");
  if (!FS::AddFileSystem(NVFS_TYPE_OSFOLDER, root.c_str(), L"sysroot:") || FAILED((*center)->InitPlatformFileSystem()))
    throw L"InitPlatformFileSystem faild!";
  if (FAILED((*center)->InitPlatformI18NConfig()))
    throw L"InitPlatformI18NConfig faild!";
  if (FAILED((*center)->InitPlatformCoreConfig()))
    throw L"InitPlatformCoreConfig faild!";
  if (FAILED((*center)->InitPlatformHBConfig()))
    throw L"InitPlatformHBConfig faild!";
  (*center)->SetCustomObjectFactory(Util::Core::CreateObject);
}

// The exit hooks of the engine, then the core center shut down and released (*center becomes null). Safe after
// a boot that stopped half-way, and with a null center.
inline void ExitSkinEngine(INVCoreCenter** center) {
  Util::Misc::OnExitCoreCenter();
  Util::Misc::OnExitWinMain();
  Util::Misc::OnUninitCom();
  if (center && *center) {
    (*center)->Shutdown();
    (*center)->Release();
    *center = nullptr;
  }
}
