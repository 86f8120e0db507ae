/*
 * Holds the table of functions through which the engine creates its tasks and starts, warms and
 * stops its transport, reporter and file store. Defaults fills it with the built-in classes;
 * SetEngineParts swaps the whole table and GetEngineParts hands out a copy, both under one lock.
 */
#include <ZLNetwork/CCgiTask.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CDLFS.h>
#include <ZLNetwork/CDLTask.h>
#include <ZLNetwork/CDLTaskMgr.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/CReporter.h>
#include <ZLNetwork/CTcpTask.h>
#include <ZLNetwork/EngineParts.h>

#include <mutex>

namespace ZLNetwork {
namespace {

// The CGI task as the task manager runs it: it reports through the manager and delivers its failures too.
class CgiTaskPart : public ICgiTask {
 public:
  explicit CgiTaskPart(uint32_t id) : m_task(CDLTaskMgr::Instance(), id) {}
  void SetProxy(const ProxyInfo& proxy) override { m_task.m_proxy = proxy; }
  int Start(const CgiRequest& request) override { return m_task.Start(request, true); }
  int Stop() override { return m_task.Stop(); }

 private:
  CCgiTask m_task;
};

EngineParts Defaults() {
  EngineParts parts;
  parts.createCgi = [](ITaskCallback*, uint32_t id) -> ICgiTask* { return new CgiTaskPart(id); };
  // The callback argument is ignored here and for CGI tasks, since both report to the manager.
  // Download tasks below get the callback directly.
  parts.createTcp = [](ITaskCallback*, uint32_t id) -> ITcpTask* { return new CTcpTask(CDLTaskMgr::Instance(), id); };
  // Called only for its effect of bringing the manager into being; the result is dropped.
  parts.startTransport = [] { CConnectionMgr::Instance(); };
  parts.warmTransport = [] {
    GetUserAgentInputs();
    WarmUpCgiRoad();
  };
  parts.stopTransport = [] { CConnectionMgr::Instance()->Stop(); };
  parts.createDownload = [](ITaskCallback* callback, uint32_t id, const std::string& cacheDir) -> IDLTask* {
    return new CDLTask(callback, id, cacheDir);
  };
  parts.cachedSize = [](const std::string& url, const std::string& cacheDir) {
    return CDLTask::GetCachedSize(url, cacheDir);
  };
  parts.stopFileStore = [] { CDLFS::Instance()->Stop(); };
  parts.cleanCache = [](const std::string& folder, int32_t limit) {
    CDLCache cache;
    cache.m_folder = folder;
    cache.m_limit = limit;
    cache.Clean();
  };
  parts.setUserInfo = [](int32_t version, int32_t uin, const std::string& guid) {
    CReporter::Instance()->SetUserInfo(static_cast<uint32_t>(version), static_cast<uint32_t>(uin), guid);
  };
  parts.stopReporter = [] { CReporter::Instance()->Stop(); };
  return parts;
}

// Allocated and not freed, so the lock and the table stay usable by threads still running at
// process exit.
std::mutex& PartsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Returns a bare reference, so use it only with PartsLock held.
EngineParts& Parts() {
  static EngineParts* parts = new EngineParts(Defaults());
  return *parts;
}

}  // namespace

void SetEngineParts(const EngineParts& parts) {
  std::lock_guard<std::mutex> hold(PartsLock());
  // Replaces every entry, including with empty ones. To change a single function, start from
  // GetEngineParts and pass the altered copy.
  Parts() = parts;
}

EngineParts GetEngineParts() {
  std::lock_guard<std::mutex> hold(PartsLock());
  // Copied out under the lock; a caller holding an older copy keeps calling the older functions
  // after a swap.
  return Parts();
}

}  // namespace ZLNetwork
