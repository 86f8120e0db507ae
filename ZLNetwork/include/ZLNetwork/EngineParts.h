#pragma once
// The task kinds the download task manager runs, as the manager sees them, and the plug points through which the
// rest of the library joins the engine: the download task, the CGI task, the transport, the statistics reporter
// and the file store each install their part (an adapter over their class) before the first command. A part that
// is not installed is skipped: its commands create nothing and its shutdown step does nothing.
#include <ZLNetwork/CCgiTask.h>
#include <ZLNetwork/DLRequest.h>
#include <ZLNetwork/ProxyInfo.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace ZLNetwork {

class ITaskCallback;

// One resumable download. Called by the manager's worker (Start, stops, resume, same-URL test) and by callers'
// threads (Mute, Read, GetInfo, GetQueryAddress); the task does its own locking.
class IDLTask {
 public:
  virtual ~IDLTask() = default;
  virtual void SetProxy(const ProxyInfo& proxy) = 0;
  virtual int Start(const DLRequest& request) = 0;
  // 9 when no final notification was posted yet, else 0.
  virtual int ExternalStop() = 0;
  virtual int ExternalResume() = 0;
  // No notification is posted afterwards.
  virtual void Mute() = 0;
  virtual int Read(int64_t offset, char* buffer, int length, int* count) = 0;
  virtual bool IsSameUrl(const DLRequest& request, bool byFileName) = 0;
  virtual void GetInfo(DLTaskInfo* out) = 0;
  // Leaves the outputs alone when the task has no size-query connection. Network byte order.
  virtual void GetQueryAddress(uint32_t* ip, uint16_t* port) = 0;
};

// One CGI request; it reports through CDLTaskMgr::NotifyTask with the request's requester id.
class ICgiTask {
 public:
  virtual ~ICgiTask() = default;
  virtual void SetProxy(const ProxyInfo& proxy) = 0;
  virtual int Start(const CgiRequest& request) = 0;
  // 0 when the request could be ended at once (the manager drops it), 9 otherwise.
  virtual int Stop() = 0;
};

// One raw TCP connection; it reports through CDLTaskMgr::NotifyTask.
class ITcpTask {
 public:
  virtual ~ITcpTask() = default;
  virtual int Connect(const TcpRequest& request) = 0;
  virtual int Send(const std::vector<char>& data) = 0;
  virtual int Close() = 0;
  // Leaves the outputs alone without a connection. Network byte order.
  virtual void GetAddress(uint32_t* ip, uint16_t* port) = 0;
};

struct EngineParts {
  std::function<IDLTask*(ITaskCallback* callback, uint32_t id, const std::string& cacheDir)> createDownload;
  std::function<ICgiTask*(ITaskCallback* callback, uint32_t id)> createCgi;
  std::function<ITcpTask*(ITaskCallback* callback, uint32_t id)> createTcp;
  // Bytes of the URL already held in the cache folder (command CacheSize).
  std::function<int64_t(const std::string& url, const std::string& cacheDir)> cachedSize;
  // Statistics reporter: version, user number, device guid.
  std::function<void(int32_t version, int32_t uin, const std::string& guid)> setUserInfo;
  // Starts the transport's threads; the task manager calls it once, at the engine's start or with the first
  // command that makes a task, whichever comes first.
  std::function<void()> startTransport;
  // What a first request would otherwise do for the first time on its way (the User-Agent's inputs fetched,
  // WarmUpCgiRoad); run by the engine's start.
  std::function<void()> warmTransport;
  // Shutdown steps of Quit, in this order around the task manager's own: transport first, then (after the
  // manager) the reporter and the file store.
  std::function<void()> stopTransport;
  std::function<void()> stopReporter;
  std::function<void()> stopFileStore;
  // Run by the task manager's Quit with the cache folder and limit (megabytes) that SetDownloadCacheDir stored.
  std::function<void(const std::string& cacheDir, int32_t limit)> cleanCache;
};

// A CGI request's road run once without I/O (its command written and read, its URL split, a reply's head and
// completion read, the load average looked at), so that the first request finds that code, and the library
// calls it makes, ready. Sends, logs and writes nothing.
void WarmUpCgiRoad();

// Installs the parts (replacing what was there). Call before the first command; tests call it per process.
// Installed at start: the CGI task (CCgiTask), the TCP task (CTcpTask), the download task (CDLTask) with its
// cache-size query, file-store stop and cache clean-up, the transport's start and shutdown (CConnectionMgr::Instance,
// CConnectionMgr::Stop) and the statistics reporter's user information and shutdown (CReporter).
void SetEngineParts(const EngineParts& parts);
// A copy of the installed parts.
EngineParts GetEngineParts();

}  // namespace ZLNetwork
