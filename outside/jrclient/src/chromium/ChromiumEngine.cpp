#include "ChromiumEngine.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CantixCommon/Log.h>
#include <jrclient/Switches.h>
#include <win/file.h>
#include <win/gdi.h>
#include <win/text.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "../ClassObject.h"
#include "ChromiumPageHost.h"
#include "ChromiumProcess.h"

namespace jrclient {

namespace {

constexpr unsigned kStartTimeoutMs = 30000;

std::mutex g_groupsLock;
std::map<std::pair<std::string, UINT>, std::weak_ptr<ChromiumProcess>>& Groups() {
  static auto* groups = new std::map<std::pair<std::string, UINT>, std::weak_ptr<ChromiumProcess>>;
  return *groups;
}

const int g_addressInThisLibrary = 0;

std::string HelperBesideLibrary() {
  Dl_info info{};
  if (!dladdr(&g_addressInThisLibrary, &info) || !info.dli_fname)
    return "";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash) + "/jrclient";
}

std::string TrimSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// The switch as a log line shows it: the values of passed switches may name a proxy with its credentials.
std::wstring Shown(const std::string& sw) {
  size_t eq = sw.find('=');
  if (eq == std::string::npos)
    return win::Utf8ToWide(sw);
  return win::Utf8ToWide(sw.substr(0, eq + 1)) +
         win::FormatW(L"(%u characters)", static_cast<unsigned>(sw.size() - eq - 1));
}

}  // namespace

IJRClassObject* ChromiumClassObject() {
  static ClassObject* object = new ClassObject([]() -> IWebPageHost* { return new ChromiumPageHost; },
                                               [] {
                                                 // Frames are decoded with the drawing layer's codecs.
                                                 static ULONG_PTR token = 0;
                                                 Gdiplus::GdiplusStartupInput input;
                                                 Gdiplus::GdiplusStartup(&token, &input, nullptr);
                                               });
  return object;
}

std::shared_ptr<ChromiumProcess> AcquireGroup(const std::wstring& helper,
                                              const std::vector<std::wstring>& switches,
                                              UINT groupId) {
  std::string cachePath;
  std::vector<std::string> passed;
  for (const std::wstring& wide : switches) {
    std::string sw = win::WideToUtf8(wide);
    switch (ClassifySwitch(sw)) {
      case SwitchUse::kPass:
        passed.push_back(sw);
        break;
      case SwitchUse::kEngine:
        if (sw.rfind("--cache_path=", 0) == 0)
          cachePath = win::ToNativePath(wide.substr(13));
        break;
      case SwitchUse::kLogOnly:
        melodex::WriteLog(melodex::kLogDebug, L"jrclient: switch %s has no effect here", Shown(sw).c_str());
        break;
      case SwitchUse::kDrop:
        melodex::WriteLog(melodex::kLogInfo, L"jrclient: unknown switch %s dropped", Shown(sw).c_str());
        break;
    }
  }
  bool removeDataDir = false;
  std::string dataDir;
  if (!cachePath.empty() && cachePath[0] == '/') {
    dataDir = TrimSeparators(cachePath);
  } else {
    // No cache folder given: a fresh folder of this process, removed with its engine process.
    std::error_code ec;
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    dataDir = TrimSeparators(temp.empty() ? "/tmp" : temp) +
              win::FormatA("/jrclient-%u-%u", static_cast<unsigned>(getpid()), groupId);
    removeDataDir = true;
  }
  std::lock_guard<std::mutex> guard(g_groupsLock);
  auto key = std::make_pair(dataDir, groupId);
  std::shared_ptr<ChromiumProcess> existing = Groups()[key].lock();
  if (existing && existing->alive() && !existing->crashed())
    return existing;
  static unsigned restarts = 0;
  if (existing && existing->alive()) {
    // The crashed process still serves its other pages and holds its profile: the new one gets a folder of
    // its own beside it.
    dataDir += win::FormatA("-restart%u", ++restarts);
    removeDataDir = true;
  }
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  chmod(dataDir.c_str(), 0700);
  std::string helperPath = helper.empty() ? HelperBesideLibrary() : win::ToNativePath(helper);
  melodex::WriteLog(melodex::kLogInfo, L"jrclient: starting the engine process of group %u with %u switches", groupId,
                    static_cast<unsigned>(passed.size()));
  std::shared_ptr<ChromiumProcess> process =
      ChromiumProcess::Start(helperPath, dataDir, removeDataDir, passed, kStartTimeoutMs);
  if (process)
    Groups()[key] = process;
  return process;
}

}  // namespace jrclient
