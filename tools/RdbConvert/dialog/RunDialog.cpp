// The dialog form of RdbConvert: the UI engine booted from "Common.dll" with the UI package beside the program.
#include <Common/Boot.h>
#include <Common/FS.h>
#include <stdio.h>
#include <win/com.h>
#include <win/module.h>
#include <win/text.h>
#include <win/thread.h>

#include "DlgConvertRDB.h"

namespace rdb {

// Gives 1 unless the dialog was created; DoModal's close code is not passed on.
int RunConvertDialog() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), GetCurrentThreadId());
  const std::wstring dir = Util::Sys::GetExeDir().GetString();
  IClassFactory* factory = nullptr;
  INVCoreCenter* center = nullptr;
  // The factory serves for one object and is released at once. If either call fails, center stays
  // null and booted becomes false.
  if (SUCCEEDED(win::GetClassObjectFromFile((dir + L"Common.dll").c_str(), CLSID_NVCoreCenter, IID_IClassFactory,
                                            reinterpret_cast<void**>(&factory))) &&
      factory) {
    factory->CreateInstance(nullptr, IID_INVCoreCenter, reinterpret_cast<void**>(&center));
    factory->Release();
  }
  // The chain stops at the first step that fails, so later steps run only on what earlier ones set
  // up.
  bool booted = center && SUCCEEDED(center->InitPlatform((dir + L"Vocora.tpc").c_str())) &&
                SUCCEEDED(center->InitPlatformFileSystem()) && SUCCEEDED(center->InitPlatformI18NConfig()) &&
                SUCCEEDED(center->InitPlatformCoreConfig()) && SUCCEEDED(center->InitPlatformHBConfig()) &&
                SUCCEEDED(center->SetCustomObjectFactory(Util::Core::CreateObject));
  int code = 1;
  if (!booted) {
    fprintf(stderr, "the UI engine cannot start: %s\n", win::WideToUtf8(Util::Boot::GetLastBootError()).c_str());
  } else {
    // This scope destroys the dialog, with its window and listener, before the engine shuts down.
    CDlgConvertRDB dialog;
    if (dialog.Create()) {
      dialog.DoModal();
      code = 0;
    }
  }
  Util::Misc::OnExitCoreCenter();
  Util::Misc::OnExitWinMain();
  Util::Misc::OnUninitCom();
  // Shutdown needs a live object, and the last reference goes before CoUninitialize closes the
  // apartment.
  if (center) {
    center->Shutdown();
    center->Release();
  }
  CoUninitialize();
  return code;
}

}  // namespace rdb
