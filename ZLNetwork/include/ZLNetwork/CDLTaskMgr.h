#pragma once
// The one object of the library that owns every running task: downloads, CGI requests and raw TCP connections.
// Callers (the command entry, on any thread) queue the commands that create, stop or remove tasks; the manager's
// worker thread runs them in queue order. Look-ups answer at once on the caller's thread. It keeps the effective
// proxy and routes CGI and TCP notifications to the CDownload that registered for them.
//
// One per process, made on first use (Instance); Quit stops the worker (bounded by the worker's own pass) and
// there is no second start. Each table, the queue and the registry has its own lock.
#include <ZLNetwork/EngineParts.h>
#include <ZLNetwork/ITaskNotifier.h>
#include <ZLNetwork/StreamParam.h>
#include <ZLNetwork/Thread.h>
#include <ZLNetwork/mtshared_ptr.h>
#include <ZLNetwork/scoped_lock.h>

#include <atomic>
#include <list>
#include <map>
#include <string>

namespace ZLNetwork {

class ITaskCallback;

class CDLTaskMgr : public ITaskNotifier {
 public:
  enum Result : int {
    kOk = 0,
    kNoTask = 4,
    kNotRunning = 5,
    kNoHttpLibrary = 6,
    kSameUrl = 10,
    kNoAddress = 408,
  };
  enum CommandKind : int {
    kCmdNewCgi = 1,
    kCmdRemoveCgi = 2,
    kCmdNewDownload = 4,
    kCmdStop = 5,
    kCmdResume = 6,
    kCmdRemove = 7,
    kCmdTcpConnect = 9,
    kCmdTcpClose = 11,
  };

  static CDLTaskMgr* Instance();

  CDLTaskMgr();
  virtual ~CDLTaskMgr();
  CDLTaskMgr(const CDLTaskMgr&) = delete;
  CDLTaskMgr& operator=(const CDLTaskMgr&) = delete;

  int Init();
  int Quit();
  // The engine's start (CDownload::StartEngine): the transport is made on the calling thread and the worker
  // warms up (EngineParts::warmTransport, then `client` when given) before it takes a command. 5 when not
  // initialized.
  int WarmUp(void (*client)() = nullptr);
  bool IsInitialized() const { return m_initialized; }

  void RegisterCallback(uint32_t requester, ITaskCallback* callback);
  void UnregisterCallback(uint32_t requester);
  // True while the requester is registered with exactly this callback.
  bool IsLiveReceiver(uint32_t requester, ITaskCallback* callback);
  // Routes a CGI or TCP notification: dropped for an unregistered requester; OnTaskNotify2 on this thread after
  // UseNotify2; else a copy posted to the notification window.
  void NotifyTask(uint32_t requester, StreamParam& notification) override;

  int QueueDownload(ITaskCallback* callback, const DLRequest& request, uint32_t* id);
  int QueueStop(uint32_t id);
  int QueueResume(uint32_t id);
  int RemoveTask(uint32_t id);
  int ReadTask(uint32_t id, int64_t offset, char* buffer, int length, int* count);
  uint32_t FindTaskByID(uint32_t id, DLTaskInfo* info);
  uint32_t FindTaskByUrl(const std::string& url, DLTaskInfo* info);
  int FindTaskIp(uint32_t id, uint32_t* ip, uint16_t* port);
  void SetCacheDir(const std::string& folder, int32_t size);
  void GetCacheDir(std::string* folder, int32_t* size);

  int QueueCgi(ITaskCallback* callback, const CgiRequest& request, uint32_t* id);
  int RemoveCgi(uint32_t id);
  uint32_t CgiFindTaskByID(uint32_t id);

  int QueueTcpConnect(ITaskCallback* callback, const TcpRequest& request, uint32_t* id);
  int TcpSend(uint32_t id, const std::vector<char>& data);
  int QueueTcpClose(uint32_t id);
  int FindTaskTcpIp(uint32_t id, uint32_t* ip, uint16_t* port);

  // Written by the command entry; a new setting takes effect at the next proxy refresh.
  void SetProxySetting(const ProxySetting& setting);
  void SetCommonConfig(int32_t value) { m_commonConfig = value; }
  int32_t GetCommonConfig() const { return m_commonConfig; }
  void UseNotify2() { m_notify2 = true; }
  // The download id counter: the next download gets base + 1.
  void SetDownloadIdBase(uint32_t base);

  ProxyInfo GetEffectiveProxy();
  // Parses a proxy list of the system settings ("http=h:p;socks=h:p;..."): the first usable entry, or direct.
  static ProxyInfo ParseProxyList(const std::string& list);
  // The text that per-URL proxy detection is asked about: scheme, host and port of an "http://" URL.
  static std::string DetectionUrl(const std::string& url);
  // Downloads kept after a remove (for tests).
  size_t RetiredCount();

 private:
  struct Command {
    int kind = 0;
    ITaskCallback* callback = nullptr;
    uint32_t id = 0;
    CgiRequest cgi;
    DLRequest download;
    TcpRequest tcp;
  };
  typedef fund::mtshared_ptr<IDLTask> DLTaskPtr;
  typedef fund::mtshared_ptr<ICgiTask> CgiTaskPtr;
  typedef fund::mtshared_ptr<ITcpTask> TcpTaskPtr;
  typedef fund::lock::scoped_lock<fund::lock::critical_section> Hold;

  int Queue(Command&& command);
  // Starts the transport (EngineParts::startTransport) once, before the first task that needs it.
  void StartTransport();
  // A command about one task that carries nothing but its id.
  int QueueForTask(int kind, uint32_t id);
  void ThreadProc(void*);
  void RunCommand(const Command& command);
  int DoNewDownload(const DLRequest& request, ITaskCallback* callback, uint32_t id);
  int DoStop(uint32_t id);
  int DoResume(uint32_t id);
  int DoRemove(uint32_t id);
  int DoNewCgi(const CgiRequest& request, ITaskCallback* callback, uint32_t id);
  int DoRemoveCgi(uint32_t id);
  int DoTcpConnect(const TcpRequest& request, ITaskCallback* callback, uint32_t id);
  int DoTcpClose(uint32_t id);
  int TcpSendNow(uint32_t id, const std::vector<char>& data);
  void RefreshProxy();
  void DoWarmUp();
  bool ReadSystemProxyConfig();
  // Step 4 of a new download: the proxy for this URL, per URL when the settings ask for detection.
  ProxyInfo ProxyForUrl(const std::string& url);
  DLTaskPtr FindDownload(uint32_t id);
  // Posts the final notification of a download that the same-URL rules refused.
  void NotifyRefused(ITaskCallback* callback, uint32_t requester, uint32_t id);

  std::map<uint32_t, DLTaskPtr> m_downloads;
  std::map<uint32_t, CgiTaskPtr> m_cgis;
  std::map<uint32_t, TcpTaskPtr> m_tcps;
  std::list<DLTaskPtr> m_retired;
  std::atomic<uint32_t> m_downloadId{0};
  std::string m_cacheDir;
  int32_t m_cacheSize = 0;
  fund::lock::critical_section m_downloadLock, m_cgiLock, m_tcpLock, m_queueLock;
  fund::lock::critical_section m_proxyLock;
  ProxyInfo m_proxy;
  bool m_autoDetect = false;
  bool m_detectFailed = false;
  ProxySetting m_setting;
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_running{false};
  fund::Thread<fund::BindMember0<CDLTaskMgr>>* m_thread = nullptr;
  HANDLE m_wake = nullptr;
  std::list<Command> m_queue;
  std::map<uint32_t, ITaskCallback*> m_registry;
  fund::lock::critical_section m_registryLock;
  std::atomic<int32_t> m_commonConfig{0};
  std::atomic<bool> m_notify2{false};
  std::atomic<DWORD> m_workerId{0};
  std::atomic<bool> m_transportStarted{false};
  std::atomic<bool> m_warmUp{false};
  std::atomic<void (*)()> m_clientWarmUp{nullptr};
};

}  // namespace ZLNetwork
