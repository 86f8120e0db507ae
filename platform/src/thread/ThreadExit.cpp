#include "thread/ThreadExit.h"

#include <vector>

namespace win::detail {
namespace {

// The destructor of a thread_local runs when its thread ends, for threads of any origin.
struct ExitHooks {
  std::vector<std::function<void()>> hooks;
  ~ExitHooks() { Run(); }
  void Run() {
    while (!hooks.empty()) {
      auto hook = std::move(hooks.back());
      hooks.pop_back();
      hook();
    }
  }
};

thread_local ExitHooks t_hooks;

}  // namespace

void AtThreadExit(std::function<void()> hook) {
  t_hooks.hooks.push_back(std::move(hook));
}

void RunThreadExitHooks() {
  t_hooks.Run();
}

}  // namespace win::detail
