#include "ChromiumEngine.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CantixCommon/Log.h>
#include <jrclient/Switches.h>
#include <win/file.h>
#include <win/gdi.h>
#include <win/private.h>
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

// The cache folder given to the page host, when it is (or can be made) a private folder of ours; else "" (and a
// line in the log): the profile holds the session's cookies.
std::string UsableProfileFolder(const std::string& path) {
  if (path.empty())
    return {};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return {};
  struct stat st;
  // A folder of ours that nobody else could write to is only tightened (earlier versions left some 0755).
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
      chmod(path.c_str(), 0700) == 0 && win::IsPrivateFolder(path))
    return path;
  melodex::WriteLog(melodex::kLogError, L"jrclient: the profile folder %s is refused (not a private folder of this "
                    L"user); a fresh one is taken", win::Utf8ToWide(path).c_str());
  return {};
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
  std::string given = !cachePath.empty() && cachePath[0] == '/' ? TrimSeparators(cachePath) : std::string();
  std::lock_guard<std::mutex> guard(g_groupsLock);
  auto key = std::make_pair(given, groupId);
  std::shared_ptr<ChromiumProcess> existing = Groups()[key].lock();
  if (existing && existing->alive() && !existing->crashed())
    return existing;
  // The crashed process still serves its other pages and holds its profile: the new one gets a folder of its
  // own. Without a cache folder every process gets a fresh one, removed with it.
  std::string dataDir = existing && existing->alive() ? std::string() : UsableProfileFolder(given);
  bool removeDataDir = dataDir.empty();
  if (removeDataDir) {
    dataDir = win::MakeFreshPrivateFolder("jrclient-");
    if (dataDir.empty()) {
      melodex::WriteLog(melodex::kLogError, L"jrclient: no private profile folder can be made");
      return nullptr;
    }
  }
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
