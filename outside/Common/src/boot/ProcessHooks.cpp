// The process hooks around the engine: thread ids, the exit steps and the RDO cache.
#include <Common/Boot.h>
#include <win/file.h>
#include <win/text.h>

#include <atomic>

#include "boot/Engine.h"
#include "fs/PureFileCache.h"
#include "timer/TimerService.h"

namespace Util::Misc {
namespace {

std::atomic<DWORD> g_main{0};
std::atomic<DWORD> g_logic{0};

}  // namespace

void SetMainAndLogicThreadId(DWORD mainThreadId, DWORD logicThreadId) {
  // Without a logic thread id the main thread takes that part too: (7, 0) stores 7 and 7, (7, 9)
  // stores 7 and 9.
  DWORD logic = logicThreadId ? logicThreadId : mainThreadId;
  g_main.store(mainThreadId);
  g_logic.store(logic);
  nvcommon::TimerService::Instance().SetLogicThread(logic);
}

// Either pointer may be null. The ids are two separate atomics, so a read during a change can pair
// a new one with an old one.
void GetMainAndLogicThreadId(DWORD* mainThreadId, DWORD* logicThreadId) {
  if (mainThreadId)
    *mainThreadId = g_main.load();
  if (logicThreadId)
    *logicThreadId = g_logic.load();
}

// Keeps the package and the mounts, which go in Engine::Shutdown.
void OnExitCoreCenter() {
  nvcommon::Engine::Instance().ExitCoreCenter();
}

void OnExitWinMain() {
  nvcommon::TimerService::Instance().Shutdown();
}

void OnUninitCom() {
  CoFreeUnusedLibraries();
}

void ClearDeadQueue() {
  nvcommon::TimerService::Instance().Clear();
}

}  // namespace Util::Misc

namespace Util::Boot {

BOOL InitRDOCache(LPCWSTR folder, DWORD key) {
  if (folder == nullptr || *folder == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = win::ToNativePath(folder);
  // The slash is added only where it is absent: native folder "/data" with key 42 gives
  // "/data/RDOCache/42".
  if (native.back() != '/')
    native.push_back('/');
  return nvcommon::PureFileCache::Instance().SetFolder(native + "RDOCache/" + std::to_string(key)) ? TRUE : FALSE;
}

void UnInitRDOCache() {
  nvcommon::PureFileCache::Instance().SetFolder(std::string());
}

}  // namespace Util::Boot
