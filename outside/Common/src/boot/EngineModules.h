#pragma once
// Modules that the boot starts (the element engine "HB"): started in the order they registered, stopped in the
// reverse order. Any thread.
#include <Common/Boot.h>

#include <mutex>
#include <string>
#include <vector>

namespace nvcommon {

class EngineModules {
 public:
  static EngineModules& Instance();
  void Register(const std::wstring& name, PFNNVMODULEINIT init, PFNNVMODULEEXIT exit);
  // Starts the modules not started yet; the first failure stops there (*failed names it).
  HRESULT StartAll(INVCore* core, std::wstring* failed);
  void StopAll();

 private:
  struct Module {
    std::wstring name;
    PFNNVMODULEINIT init;
    PFNNVMODULEEXIT exit;
    bool started;
  };
  std::mutex lock_;
  std::vector<Module> modules_;
};

}  // namespace nvcommon
