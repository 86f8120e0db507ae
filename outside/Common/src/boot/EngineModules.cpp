/*
 * Keeps a list of named init and exit functions, which Engine::InitHB starts and
 * Engine::ExitCoreCenter stops. They run outside lock_, so they may call back into this class.
 * After a failure the modules before it stay started, and another StartAll resumes with the one
 * that failed.
 */
#include "boot/EngineModules.h"

namespace nvcommon {

EngineModules& EngineModules::Instance() {
  static EngineModules* m = new EngineModules;  // registered from static initialisation
  return *m;
}

void EngineModules::Register(const std::wstring& name, PFNNVMODULEINIT init, PFNNVMODULEEXIT exit) {
  std::lock_guard<std::mutex> g(lock_);
  for (Module& m : modules_) {
    // A known name keeps its place and its started mark; only the functions change.
    if (m.name == name) {
      m.init = init;
      m.exit = exit;
      return;
    }
  }
  modules_.push_back(Module{name, init, exit, false});
}

HRESULT EngineModules::StartAll(INVCore* core, std::wstring* failed) {
  // An index stays valid when an init function registers another module, which is then started in
  // this same pass.
  for (size_t i = 0;; ++i) {
    PFNNVMODULEINIT init;
    std::wstring name;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (i >= modules_.size())
        return S_OK;
      if (modules_[i].started)
        continue;
      init = modules_[i].init;
      name = modules_[i].name;
    }
    HRESULT hr = init ? init(core) : S_OK;
    if (FAILED(hr)) {
      *failed = name;
      return hr;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (i < modules_.size())
      modules_[i].started = true;
  }
}

void EngineModules::StopAll() {
  for (;;) {
    PFNNVMODULEEXIT exit = nullptr;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = modules_.rbegin();
      while (it != modules_.rend() && !it->started)
        ++it;
      if (it == modules_.rend())
        return;
      // Cleared before the exit function runs, so a nested StopAll does not call it twice.
      it->started = false;
      exit = it->exit;
    }
    if (exit)
      exit();
  }
}

}  // namespace nvcommon

namespace Util::Boot {

void RegisterEngineModule(LPCWSTR name, PFNNVMODULEINIT init, PFNNVMODULEEXIT exit) {
  if (name)
    nvcommon::EngineModules::Instance().Register(name, init, exit);
}

}  // namespace Util::Boot
