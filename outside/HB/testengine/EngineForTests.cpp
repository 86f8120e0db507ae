// The engine booted for tests and benchmarks (HB/TestDriver.h): no test framework needed here.
#include <Common/Boot.h>
#include <Common/FS.h>
#include <HB/TestDriver.h>
#include <win/thread.h>

namespace hb::test {
namespace {

std::wstring ExeDir() {
  return Util::Sys::GetExeDir().GetString();
}

}  // namespace

// ---- the engine ---------------------------------------------------------------------------------------------------

EngineForTests::EngineForTests(const std::wstring& package) {
  // Boots the engine on the calling thread, which becomes both main and logic thread. Nothing is
  // thrown: a failure leaves its reason in `error_` and ends the boot there.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), GetCurrentThreadId());
  IClassFactory* factory = nullptr;
  std::wstring common = ExeDir() + L"Common.dll";
  // The class factory is taken straight from the library beside the executable, so no COM
  // registration is needed.
  if (FAILED(win::GetClassObjectFromFile(common.c_str(), CLSID_NVCoreCenter, IID_IClassFactory,
                                         reinterpret_cast<void**>(&factory))) ||
      !factory) {
    error_ = L"no core center in " + common;
    return;
  }
  factory->CreateInstance(nullptr, IID_INVCoreCenter, reinterpret_cast<void**>(&center_));
  factory->Release();
  if (!center_) {
    error_ = L"no core center";
    return;
  }
  std::wstring path = package.empty() ? ExeDir() + L"Vocora.tpc" : package;
  // Keeps the first failure and returns whether all is well so far. The && chain below stops at
  // the first false, so no step runs on top of a failed one.
  auto step = [&](HRESULT hr, const wchar_t* name) {
    if (error_.empty() && FAILED(hr))
      error_ = std::wstring(name) + L": " + Util::Boot::GetLastBootError();
    return error_.empty();
  };
  step(center_->InitPlatform(path.c_str()), L"InitPlatform") &&
      step(center_->InitPlatformFileSystem(), L"InitPlatformFileSystem") &&
      step(center_->InitPlatformI18NConfig(), L"InitPlatformI18NConfig") &&
      step(center_->InitPlatformCoreConfig(), L"InitPlatformCoreConfig") &&
      step(center_->InitPlatformHBConfig(), L"InitPlatformHBConfig") &&
      step(center_->SetCustomObjectFactory(Util::Core::CreateObject), L"SetCustomObjectFactory");
}

EngineForTests::~EngineForTests() {
  Util::Misc::OnExitCoreCenter();
  Util::Misc::OnExitWinMain();
  Util::Misc::OnUninitCom();
  // Null when the boot failed early. Its release has to come before CoUninitialize, which ends COM
  // on this thread.
  if (center_) {
    center_->Shutdown();
    center_->Release();
  }
  CoUninitialize();
}

}  // namespace hb::test
