/*
 * Turns calls from any thread into commands that one worker thread runs in order, creating and
 * driving download, CGI and TCP tasks through the factories in EngineParts. The public calls
 * append to m_queue and set m_wake; ThreadProc takes the whole queue and RunCommand passes each
 * entry to its Do method. Lookups, ReadTask and TcpSend skip the queue and reach the task tables
 * on the caller's thread. The download, CGI and TCP tables, the queue, the callback registry and
 * the proxy data each have their own lock. The worker also works out the proxy that new download
 * and CGI tasks are given.
 */
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CDLFS.h>
#include "dlfile/CDLRetryTimer.h"
#include <ZLNetwork/CDLTaskMgr.h>
#include <ZLNetwork/CMsgWndMainThread.h>
#include <ZLNetwork/ITaskCallback.h>
#include <ZLNetwork/ProcessInstance.h>
#include <ZLNetwork/ResolveHost.h>

#include <CantixCommon/Log.h>

#include <algorithm>
#include <cctype>

#include <win/clock.h>
#include <win/net.h>
#include <win/sync.h>
#include <win/text.h>

#include "SystemProxy.h"

namespace ZLNetwork {
namespace {

// Incremented before use, so the first CGI id is 1 and the first TCP id 100001. Ids start above 0
// because CgiFindTaskByID returns 0 for an unknown task.
std::atomic<uint32_t> s_cgiId{0};
std::atomic<uint32_t> s_tcpId{100000};

// Resolves a proxy server's name (network byte order).
uint32_t ResolveProxyHost(const std::string& host) {
  return ResolveHost(host, IsIPAddressText(host));
}

}  // namespace

CDLTaskMgr* CDLTaskMgr::Instance() {
  return fund::ProcessInstance<CDLTaskMgr>::Get();
}

CDLTaskMgr::CDLTaskMgr() {
  // A process that exits without Quit destroys its tasks with this manager's static; their destructors use the
  // piece store and the retry timer, which must therefore be made first (they are destroyed after it).
  CDLFS::Instance();
  CDLRetryTimer::Instance();
  // The first Instance call thus already starts the worker; a later Init returns at once while the
  // manager is initialized.
  Init();
}

CDLTaskMgr::~CDLTaskMgr() {
  // Process exit without Quit: the worker still ends before the tables go.
  m_running = false;
  if (m_wake)
    SetEvent(m_wake);
  delete m_thread;
  m_thread = nullptr;
  // The event goes last, because the worker waits on it until it has ended.
  if (m_wake)
    CloseHandle(m_wake);
}

int CDLTaskMgr::Init() {
  if (m_initialized)
    return kOk;
  // The system proxy is read from this platform's settings; there is no HTTP library to load, so the engine is
  // never disabled for the lack of one (result 6 is not given).
  {
    Hold hold(m_proxyLock);
    m_proxy.type = kProxyDirect;
  }
  // Auto-reset and not signalled at first. A SetEvent made while the worker is busy stays pending
  // until its next wait, so no wake-up is lost; several may merge into one, which does no harm
  // because the worker takes the whole queue each time.
  m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Set before the thread starts, since the loop in ThreadProc tests it straight away.
  m_running = true;
  m_thread = new fund::Thread<fund::BindMember0<CDLTaskMgr>>(this, &CDLTaskMgr::ThreadProc);
  if (!m_wake || !m_thread->start())
    m_running = false;
  m_initialized = true;
  return kOk;
}

// The order matters: the worker is stopped first so that it adds no more tasks, then the queue and
// the tables are emptied, and the cache is cleaned only after the tables have let go of their
// tasks.
int CDLTaskMgr::Quit() {
  // The flag goes first: a worker woken by the event must see it.
  m_running = false;
  if (m_wake)
    SetEvent(m_wake);
  // A receiver that quits from inside a notification on the worker cannot wait for the worker itself.
  if (m_thread && GetCurrentThreadId() != m_workerId) {
    delete m_thread;
    m_thread = nullptr;
  }
  {
    Hold hold(m_queueLock);
    m_queue.clear();
  }
  // The tables are swapped into these locals under their locks and cleared afterwards with no lock
  // held, so a task's destructor can reach back into the manager without meeting a lock that this
  // thread holds.
  std::map<uint32_t, DLTaskPtr> downloads;
  std::map<uint32_t, CgiTaskPtr> cgis;
  std::map<uint32_t, TcpTaskPtr> tcps;
  std::list<DLTaskPtr> retired;
  {
    Hold hold(m_downloadLock);
    downloads.swap(m_downloads);
    retired.swap(m_retired);
  }
  {
    Hold hold(m_cgiLock);
    cgis.swap(m_cgis);
  }
  {
    Hold hold(m_tcpLock);
    tcps.swap(m_tcps);
  }
  downloads.clear();
  cgis.clear();
  tcps.clear();
  retired.clear();
  {
    Hold hold(m_proxyLock);
    m_proxy.type = kProxyDirect;
  }
  // The exchange lets only the first of several Quit calls clean the cache.
  bool wasInitialized = m_initialized.exchange(false);
  if (wasInitialized) {
    std::string folder;
    int32_t size = 0;
    GetCacheDir(&folder, &size);
    EngineParts parts = GetEngineParts();
    if (parts.cleanCache)
      parts.cleanCache(folder, size);
  }
  CMsgWndMainThread::Instance().Destroy();
  return kOk;
}

// A second registration for the same requester replaces the first.
void CDLTaskMgr::RegisterCallback(uint32_t requester, ITaskCallback* callback) {
  Hold hold(m_registryLock);
  m_registry[requester] = callback;
}

void CDLTaskMgr::UnregisterCallback(uint32_t requester) {
  // Waits for a running OnTaskNotify2 of any requester (they run under this lock), so a deleted receiver is
  // never called afterwards.
  Hold hold(m_registryLock);
  m_registry.erase(requester);
}

// Both the id and the pointer must match: if the requester has since registered another receiver,
// the old pointer no longer counts as live. The answer holds only for the moment of the call, as
// the lock is released on return.
bool CDLTaskMgr::IsLiveReceiver(uint32_t requester, ITaskCallback* callback) {
  Hold hold(m_registryLock);
  auto it = m_registry.find(requester);
  return it != m_registry.end() && it->second == callback;
}

// The notification is dropped if the requester is not registered. With m_notify2 set, the receiver
// runs on this thread and under the registry lock, so a slow receiver holds up notifications and
// registrations of every other requester.
void CDLTaskMgr::NotifyTask(uint32_t requester, StreamParam& notification) {
  Hold hold(m_registryLock);
  auto it = m_registry.find(requester);
  if (it == m_registry.end())
    return;
  ITaskCallback* callback = it->second;
  if (m_notify2) {
    melodex::WriteLog(2, L"[MelodexServiceHttp] TaskCallback: Call OnTaskNotify2");
    if (callback) {
      // The receiver works on a copy, so whatever it does to the bytes leaves the notification as
      // it was. An empty notification arrives as a null pointer with length 0.
      std::vector<char> bytes(notification.data(), notification.data() + notification.size());
      callback->OnTaskNotify2(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
    }
    return;
  }
  melodex::WriteLog(2, L"[MelodexServiceHttp] TaskCallback: Call OnTaskNotify");
  CMsgWndMainThread::Instance().Post(callback, requester, notification);
}

int CDLTaskMgr::Queue(Command&& command) {
  // Kind and id are copied out first because the command is moved into the queue below.
  int kind = command.kind;
  uint32_t id = command.id;
  {
    Hold hold(m_queueLock);
    m_queue.push_back(std::move(command));
  }
  if (kind == kCmdNewDownload)
    melodex::WriteLog(2, L"ZLDL: [%u] [dl queue] queue dl task", id);
  else if (kind == kCmdNewCgi)
    melodex::WriteLog(2, L"ZLDL: [%u] [cgi queue] queue cgi task", id);
  else if (kind == kCmdTcpConnect)
    melodex::WriteLog(2, L"ZLDL: [%u] [tcp queue] queue tcp task", id);
  // Set after the command is in the queue and the lock is released, so the woken worker finds the
  // command and need not wait for this thread.
  SetEvent(m_wake);
  if (kind == kCmdNewDownload || kind == kCmdNewCgi || kind == kCmdTcpConnect)
    StartTransport();
  return kOk;
}

// The plain load keeps later calls cheap; the exchange lets exactly one of several simultaneous
// callers go on.
void CDLTaskMgr::StartTransport() {
  // Made here, on the caller's thread, rather than by the worker's first task: the transport's threads then get
  // a processor while the worker wakes for the command, not one after the other (each new thread of a busy
  // machine may wait milliseconds for its first turn).
  if (m_transportStarted.load(std::memory_order_relaxed) || m_transportStarted.exchange(true))
    return;
  // The flag is already raised here, so a later call does not try again: startTransport must be in
  // the engine parts before the first task or warm-up.
  EngineParts parts = GetEngineParts();
  if (parts.startTransport)
    parts.startTransport();
}

int CDLTaskMgr::WarmUp(void (*client)()) {
  if (!m_initialized)
    return kNotRunning;
  // Stored before the flag is raised, because the worker clears the flag first and then fetches
  // the function. A null argument leaves an earlier function in place.
  if (client)
    m_clientWarmUp = client;
  m_warmUp = true;
  SetEvent(m_wake);
  // On the starting thread, as a first task's command does: the transport's threads get going while the worker
  // wakes.
  StartTransport();
  return kOk;
}

void CDLTaskMgr::DoWarmUp() {
  EngineParts parts = GetEngineParts();
  if (m_running && parts.warmTransport)
    parts.warmTransport();
  // Taken out by exchange, so each function that was set runs at most once. m_running is tested
  // again before the call since a Quit may have come during the transport's warm-up.
  void (*client)() = m_clientWarmUp.exchange(nullptr);
  if (m_running && client)
    client();
}

// kOk means only that the command was queued. An unknown id is noticed later on the worker, where
// RunCommand drops the result.
int CDLTaskMgr::QueueForTask(int kind, uint32_t id) {
  if (!m_initialized)
    return kNotRunning;
  Command c;
  c.kind = kind;
  c.id = id;
  return Queue(std::move(c));
}

int CDLTaskMgr::QueueDownload(ITaskCallback* callback, const DLRequest& request, uint32_t* id) {
  if (!m_initialized)
    return kNotRunning;
  Command c;
  c.kind = kCmdNewDownload;
  c.callback = callback;
  c.download = request;
  // The caller's id is filled in before the command is queued, so it is already valid if the
  // worker starts the task and notifies at once.
  c.id = ++m_downloadId;
  *id = c.id;
  return Queue(std::move(c));
}

int CDLTaskMgr::QueueStop(uint32_t id) {
  return QueueForTask(kCmdStop, id);
}

int CDLTaskMgr::QueueResume(uint32_t id) {
  return QueueForTask(kCmdResume, id);
}

// Handles both places where the download may be: a start still in the queue is deleted, and a task
// already in the table is muted here and removed by the worker. For a start deleted from the queue
// no task is found, so the answer is kNoTask.
int CDLTaskMgr::RemoveTask(uint32_t id) {
  if (!m_initialized)
    return kNotRunning;
  {
    Hold hold(m_queueLock);
    m_queue.remove_if([id](const Command& c) { return c.kind == kCmdNewDownload && c.id == id; });
  }
  // The answer is taken before the remove order is queued: once queued, the worker may erase the task at once
  // and a running download would be answered 4.
  DLTaskPtr task = FindDownload(id);
  if (task.get())
    task->Mute();
  {
    Hold hold(m_queueLock);
    Command c;
    // Queued even if no task was found: the worker may already have taken the start command in its
    // current pass, and this one then runs after it.
    c.kind = kCmdRemove;
    c.id = id;
    m_queue.push_back(std::move(c));
  }
  SetEvent(m_wake);
  return task.get() ? kOk : kNoTask;
}

// Runs on the caller's thread. The counted pointer keeps the task alive during the read even if
// the worker removes it from the table meanwhile.
int CDLTaskMgr::ReadTask(uint32_t id, int64_t offset, char* buffer, int length, int* count) {
  if (!m_initialized)
    return kNotRunning;
  DLTaskPtr task = FindDownload(id);
  if (!task.get())
    return kNoTask;
  return task->Read(offset, buffer, length, count);
}

// Returns a counted copy, or an empty pointer for an unknown id, so that callers can use the task
// after the table lock is released.
CDLTaskMgr::DLTaskPtr CDLTaskMgr::FindDownload(uint32_t id) {
  Hold hold(m_downloadLock);
  auto it = m_downloads.find(id);
  return it == m_downloads.end() ? DLTaskPtr() : it->second;
}

uint32_t CDLTaskMgr::FindTaskByID(uint32_t id, DLTaskInfo* info) {
  DLTaskPtr task = FindDownload(id);
  if (!task.get())
    return 0;
  task->GetInfo(info);
  return id;
}

// Compares the whole URL exactly. The map is ordered by id, so the lowest id wins among equal
// URLs; with no match the result is 0 and info is not touched.
uint32_t CDLTaskMgr::FindTaskByUrl(const std::string& url, DLTaskInfo* info) {
  Hold hold(m_downloadLock);
  for (auto& [id, task] : m_downloads) {
    DLTaskInfo found;
    task->GetInfo(&found);
    if (found.url == url) {
      *info = found;
      return id;
    }
  }
  return 0;
}

int CDLTaskMgr::FindTaskIp(uint32_t id, uint32_t* ip, uint16_t* port) {
  DLTaskPtr task = FindDownload(id);
  if (!task.get())
    return kNoAddress;
  task->GetQueryAddress(ip, port);
  return kOk;
}

// A download task receives the folder when it is created, so a change reaches only downloads
// started later. Quit cleans the folder that was set last.
void CDLTaskMgr::SetCacheDir(const std::string& folder, int32_t size) {
  Hold hold(m_downloadLock);
  m_cacheDir = folder;
  m_cacheSize = size;
}

// Folder and size are read under one lock, so they belong to the same SetCacheDir call.
void CDLTaskMgr::GetCacheDir(std::string* folder, int32_t* size) {
  Hold hold(m_downloadLock);
  *folder = m_cacheDir;
  *size = m_cacheSize;
}

int CDLTaskMgr::QueueCgi(ITaskCallback* callback, const CgiRequest& request, uint32_t* id) {
  if (!m_initialized)
    return kNotRunning;
  Command c;
  c.kind = kCmdNewCgi;
  c.callback = callback;
  c.cgi = request;
  c.id = ++s_cgiId;
  *id = c.id;
  return Queue(std::move(c));
}

int CDLTaskMgr::RemoveCgi(uint32_t id) {
  if (!m_initialized)
    return kNotRunning;
  {
    Hold hold(m_queueLock);
    // A request that has not been taken by the worker is dropped here and never starts. The remove
    // command is queued in any case, for a request that the worker already has; the answer is kOk
    // whether or not the id is known.
    m_queue.remove_if([id](const Command& c) { return c.kind == kCmdNewCgi && c.id == id; });
    Command c;
    c.kind = kCmdRemoveCgi;
    c.id = id;
    m_queue.push_back(std::move(c));
  }
  SetEvent(m_wake);
  return kOk;
}

// The queue is searched as well, so a request still waiting for the worker counts as known. The
// two locks are taken one after the other, not together.
uint32_t CDLTaskMgr::CgiFindTaskByID(uint32_t id) {
  {
    Hold hold(m_queueLock);
    for (const Command& c : m_queue)
      if (c.id == id)
        return id;
  }
  Hold hold(m_cgiLock);
  return m_cgis.count(id) ? id : 0;
}

int CDLTaskMgr::QueueTcpConnect(ITaskCallback* callback, const TcpRequest& request, uint32_t* id) {
  if (!m_initialized)
    return kNotRunning;
  Command c;
  c.kind = kCmdTcpConnect;
  c.callback = callback;
  c.tcp = request;
  c.id = ++s_tcpId;
  *id = c.id;
  return Queue(std::move(c));
}

// Sends on the caller's thread and not through the queue. Until the worker has run the connect
// command the task is not in the table, and a send gets kNoTask.
int CDLTaskMgr::TcpSend(uint32_t id, const std::vector<char>& data) {
  if (!m_initialized)
    return kNotRunning;
  return TcpSendNow(id, data);
}

int CDLTaskMgr::QueueTcpClose(uint32_t id) {
  return QueueForTask(kCmdTcpClose, id);
}

int CDLTaskMgr::FindTaskTcpIp(uint32_t id, uint32_t* ip, uint16_t* port) {
  Hold hold(m_tcpLock);
  auto it = m_tcps.find(id);
  if (it == m_tcps.end())
    return kNoAddress;
  it->second->GetAddress(ip, port);
  return kOk;
}

// Only stores the setting; RefreshProxy puts it into effect. That happens before the first
// command, and later on an idle pass once more than 60 seconds have gone by since the last timed
// refresh.
void CDLTaskMgr::SetProxySetting(const ProxySetting& setting) {
  Hold hold(m_proxyLock);
  m_setting = setting;
}

// The next download gets base + 1.
void CDLTaskMgr::SetDownloadIdBase(uint32_t base) {
  m_downloadId = base;
}

// With per-URL detection on, this does not show the detected proxy, which ProxyForUrl gives only
// to its caller.
ProxyInfo CDLTaskMgr::GetEffectiveProxy() {
  Hold hold(m_proxyLock);
  return m_proxy;
}

void CDLTaskMgr::ThreadProc(void*) {
  // Lets Quit recognise a call made from the worker itself, which must not wait for its own end.
  m_workerId = GetCurrentThreadId();
  // No reply is read on this thread: no owner is called back beneath a command (it may stop or remove its task
  // from there), and the commands behind a CGI start wait for no reply. Reading here would save no wake-up: the
  // result goes on to another thread anyway.
  CConnectionMgr::ServingQueue serving;
  uint64_t refreshed = win::NowMs();
  bool first = true;
  while (m_running) {
    // The timeout wakes an idle worker every 5 seconds so that it can look at the age of the proxy
    // data.
    WaitForSingleObject(m_wake, 5000);
    if (!m_running)
      break;
    if (m_warmUp.exchange(false)) {
      DoWarmUp();
      // A wake for the warm-up alone leaves the first proxy refresh to the first command: the hosts set their
      // proxy mode after the engine's start.
      Hold hold(m_queueLock);
      if (m_queue.empty())
        continue;
    }
    if (first) {
      first = false;
      // Comes before the queue is taken, so the first task already sees the host's proxy setting.
      RefreshProxy();
    }
    // The whole queue is moved out under the lock and run without it, so callers and receivers can
    // queue more commands meanwhile; those wait for the next pass.
    std::list<Command> pass;
    {
      Hold hold(m_queueLock);
      pass.swap(m_queue);
    }
    if (pass.empty()) {
      // Reached only when no command was waiting, so a busy worker puts the refresh off until it
      // is idle.
      if (win::NowMs() - refreshed > 60000) {
        refreshed = win::NowMs();
        RefreshProxy();
      }
      continue;
    }
    melodex::WriteLog(2, L"ZLDL: [dl queue] thisQueue size=%d", static_cast<int>(pass.size()));
    // A pass once taken runs to its end: m_running is not tested between commands, so a Quit from
    // another thread waits for the rest of the pass.
    for (const Command& c : pass) {
      melodex::WriteLog(2, L"ZLDL: [%u] [dl queue] do task, cmd=%d", c.id, c.kind);
      RunCommand(c);
      melodex::WriteLog(2, L"ZLDL: [%u] [dl queue] task end, cmd=%d", c.id, c.kind);
    }
  }
}

// The results of the Do methods are dropped, so a caller learns of a failure here only through a
// notification, not through a return value.
void CDLTaskMgr::RunCommand(const Command& c) {
  switch (c.kind) {
    case kCmdNewCgi:
      DoNewCgi(c.cgi, c.callback, c.id);
      break;
    case kCmdRemoveCgi:
      DoRemoveCgi(c.id);
      break;
    case kCmdNewDownload:
      DoNewDownload(c.download, c.callback, c.id);
      break;
    case kCmdStop:
      DoStop(c.id);
      break;
    case kCmdResume:
      DoResume(c.id);
      break;
    case kCmdRemove:
      DoRemove(c.id);
      break;
    case kCmdTcpConnect:
      DoTcpConnect(c.tcp, c.callback, c.id);
      break;
    case kCmdTcpClose:
      DoTcpClose(c.id);
      break;
    default:
      break;
  }
}

void CDLTaskMgr::NotifyRefused(ITaskCallback* callback, uint32_t requester, uint32_t id) {
  if (!callback)
    return;
  // The receiver reads these fields by position, so their order and types are part of the
  // contract. The message goes straight to the given callback without a look into the registry.
  StreamParam n;
  n << id << static_cast<int32_t>(3) << static_cast<int32_t>(kSameUrl) << std::string("same url, do noting")
    << static_cast<int32_t>(0);
  CMsgWndMainThread::Instance().Post(callback, requester, n);
}

// First settles the new request with running downloads of the same URL, then creates, registers
// and starts its task. The outcome depends on the read, ranged and scrambled flags of the request
// and on whether the existing task is scrambled.
int CDLTaskMgr::DoNewDownload(const DLRequest& original, ITaskCallback* callback, uint32_t id) {
  if (!m_initialized)
    return kNotRunning;
  DLRequest request = original;
  const bool read = request.flags & kDLReadMode;
  const bool ranged = request.flags & kDLRanged;
  const bool scrambled = request.flags & kDLScrambled;
  const bool byName = request.flags & kDLMatchByFileName;
  std::string cacheDir;
  {
    Hold hold(m_downloadLock);
    cacheDir = m_cacheDir;
    for (auto& [taskId, task] : m_downloads) {
      if (!task->IsSameUrl(request, byName))
        continue;
      DLTaskInfo info;
      task->GetInfo(&info);
      const bool taskScrambled = info.flags & kDLScrambled;
      // A ranged read leaves existing tasks alone. Any other read deals with the first match only:
      // a scrambled task is stopped, while for a plain one the request is marked and that task
      // goes on.
      if (read) {
        if (ranged)
          continue;
        if (taskScrambled) {
          melodex::WriteLog(2, L"ZLDL: [%u] same url, stop encrypt task", id);
          task->ExternalStop();
        } else {
          melodex::WriteLog(2, L"ZLDL: [%u] same url, no encrypt, NewTask4Exist", id);
          request.newTaskForExisting = 1;
        }
        break;
      }
      // Outside read mode a scrambled request gives way to any task with the same URL, whether
      // that one is scrambled or not.
      if (scrambled) {
        melodex::WriteLog(2, L"ZLDL: [%u] same url, do noting", id);
        // The caller already holds this id: it gets a final notification rather than silence.
        NotifyRefused(callback, request.requester, id);
        return kSameUrl;
      }
      // A plain request leaves scrambled tasks running and stops every plain one, so the loop goes
      // on after a match.
      if (taskScrambled)
        continue;
      melodex::WriteLog(2, L"ZLDL: [%u] same url, no encrypt, stop", id);
      task->ExternalStop();
    }
  }
  EngineParts parts = GetEngineParts();
  IDLTask* made = parts.createDownload ? parts.createDownload(callback, id, cacheDir) : nullptr;
  if (!made) {
    melodex::WriteLog(4, L"ZLDL: [%u] no download task available", id);
    return kNotRunning;
  }
  DLTaskPtr task(made);
  {
    // Entered in the table before Start, so that a receiver notified during the start can already
    // find the task by its id.
    Hold hold(m_downloadLock);
    m_downloads[id] = task;
  }
  task->SetProxy(ProxyForUrl(request.url));
  return task->Start(request);
}

// Returns the shared proxy, or with per-URL detection the one found for this URL. After one failed
// detection m_detectFailed stops further attempts, and later tasks connect directly instead of
// repeating the lookup.
ProxyInfo CDLTaskMgr::ProxyForUrl(const std::string& url) {
  ProxyInfo copy;
  bool detect = false;
  {
    Hold hold(m_proxyLock);
    copy = m_proxy;
    if (m_autoDetect) {
      if (m_detectFailed)
        m_proxy.type = kProxyDirect;
      else
        detect = true;
    }
  }
  if (!detect)
    return copy;
  // Detection and name resolution can take time, so both run without the proxy lock.
  SystemProxy found;
  if (DetectSystemProxy(DetectionUrl(url), &found)) {
    copy.ip = ResolveProxyHost(found.host);
    // Kept in network byte order, like the address: 8080 is stored as the bytes 1F 90. User and
    // password stay those of the shared proxy.
    copy.port = htons(found.port);
    copy.type = found.kind == 3 ? kProxyHttp : found.kind == 2 ? kProxySocks4 : kProxyDirect;
    return copy;
  }
  melodex::WriteLog(4, L"Failed to GetAutoDetectIEProxy, use proxy directly");
  Hold hold(m_proxyLock);
  m_detectFailed = true;
  m_proxy.type = kProxyDirect;
  return copy;
}

// Cuts a plain HTTP URL down to scheme and host in lower case. An HTTPS URL does not contain the
// searched text and comes back unchanged, as does one with no slash after the host.
std::string CDLTaskMgr::DetectionUrl(const std::string& url) {
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t scheme = lower.find("http://");
  if (scheme == std::string::npos)
    return url;
  // The 7 skips the scheme with its two slashes, so the slash found is the one that begins the
  // path.
  size_t slash = lower.find('/', scheme + 7);
  if (slash == std::string::npos)
    return url;
  return lower.substr(0, slash);
}

int CDLTaskMgr::DoStop(uint32_t id) {
  if (!m_initialized)
    return kNotRunning;
  DLTaskPtr task = FindDownload(id);
  return task.get() ? task->ExternalStop() : kNoTask;
}

int CDLTaskMgr::DoResume(uint32_t id) {
  if (!m_initialized)
    return kNotRunning;
  DLTaskPtr task = FindDownload(id);
  return task.get() ? task->ExternalResume() : kNoTask;
}

// Stops the task and moves it from the table to m_retired, which keeps it alive for a while after
// its removal.
int CDLTaskMgr::DoRemove(uint32_t id) {
  if (!m_initialized)
    return kNotRunning;
  DLTaskPtr task = FindDownload(id);
  if (!task.get())
    return kNoTask;
  int result = task->ExternalStop();
  std::list<DLTaskPtr> dropped;
  {
    Hold hold(m_downloadLock);
    m_retired.push_back(task);
    m_downloads.erase(id);
    // When the list reaches 51 the oldest 25 are moved out and 26 stay, so it holds at most 50
    // between calls.
    if (m_retired.size() > 50)
      for (int i = 0; i < 25; ++i) {
        dropped.push_back(m_retired.front());
        m_retired.pop_front();
      }
  }
  return result;  // the dropped tasks are released here, outside the lock
}

size_t CDLTaskMgr::RetiredCount() {
  Hold hold(m_downloadLock);
  return m_retired.size();
}

int CDLTaskMgr::DoNewCgi(const CgiRequest& request, ITaskCallback* callback, uint32_t id) {
  CgiTaskPtr task;
  {
    Hold hold(m_cgiLock);
    EngineParts parts = GetEngineParts();
    ICgiTask* made = parts.createCgi ? parts.createCgi(callback, id) : nullptr;
    if (!made) {
      melodex::WriteLog(4, L"ZLDL: [%u] no cgi task available", id);
      return kNotRunning;
    }
    task = CgiTaskPtr(made);
    // In the table before Start, so a receiver called from there can look the request up.
    m_cgis[id] = task;
  }
  task->SetProxy(ProxyForUrl(request.url));
  melodex::WriteLog(2, L"ZLDL: [%u] [cgi queue] begin request cgi task", id);
  // Without the task lock: Start delivers a refused request's result itself, and a receiver may look up tasks
  // from there.
  return task->Start(request);
}

int CDLTaskMgr::DoRemoveCgi(uint32_t id) {
  Hold hold(m_cgiLock);
  auto it = m_cgis.find(id);
  if (it == m_cgis.end())
    return kNoTask;
  int result = it->second->Stop();
  // Erased only if Stop returned 0; otherwise the task stays in the table and a later remove can
  // try again.
  if (result == 0)
    m_cgis.erase(it);
  return result;
}

// The task enters the table before Connect, so sends and address lookups can find it while it is
// still connecting. No proxy is set here, unlike for downloads and CGI requests.
int CDLTaskMgr::DoTcpConnect(const TcpRequest& request, ITaskCallback* callback, uint32_t id) {
  EngineParts parts = GetEngineParts();
  ITcpTask* made = parts.createTcp ? parts.createTcp(callback, id) : nullptr;
  if (!made) {
    melodex::WriteLog(4, L"ZLDL: [%u] no tcp task available", id);
    return kNotRunning;
  }
  TcpTaskPtr task(made);
  {
    Hold hold(m_tcpLock);
    m_tcps[id] = task;
  }
  return task->Connect(request);
}

// The task is called outside the table lock: a send or close reaches the timer set and the notifier, from
// which a receiver (after UseNotify2) may come back with another TCP command.
int CDLTaskMgr::TcpSendNow(uint32_t id, const std::vector<char>& data) {
  TcpTaskPtr task;
  {
    Hold hold(m_tcpLock);
    auto it = m_tcps.find(id);
    if (it == m_tcps.end()) {
      melodex::WriteLog(4, L"ZLDL: [%u] task not found", id);
      return kNoTask;
    }
    task = it->second;
  }
  int result = task->Send(data);
  if (result != 0) {
    melodex::WriteLog(4, L"ZLDL: [%u] task Send Error", id);
    TcpTaskPtr gone;  // released after the lock
    Hold hold(m_tcpLock);
    auto it = m_tcps.find(id);
    // The lock was released during Send, so another thread may have erased this id meanwhile.
    // Comparing the pointers makes sure that only the task that failed is taken out.
    if (it != m_tcps.end() && it->second.get() == task.get()) {
      gone = it->second;
      m_tcps.erase(it);
    }
  }
  return result;
}

// Removes the task only if Close returned 0; with another result it stays in the table and can be
// closed again.
int CDLTaskMgr::DoTcpClose(uint32_t id) {
  TcpTaskPtr task;
  {
    Hold hold(m_tcpLock);
    auto it = m_tcps.find(id);
    if (it == m_tcps.end())
      return kNoTask;
    task = it->second;
  }
  int result = task->Close();
  if (result == 0) {
    // Declared before the lock holder and so destroyed after it, because locals go in reverse
    // order; the table's reference is dropped with the lock already free.
    TcpTaskPtr gone;
    Hold hold(m_tcpLock);
    auto it = m_tcps.find(id);
    if (it != m_tcps.end() && it->second.get() == task.get()) {
      gone = it->second;
      m_tcps.erase(it);
    }
  }
  return result;
}

// Works on a copy of the setting, because resolving a name may block and callers of
// GetEffectiveProxy would wait. A setting changed meanwhile is picked up by the next refresh.
void CDLTaskMgr::RefreshProxy() {
  ProxySetting setting;
  {
    Hold hold(m_proxyLock);
    setting = m_setting;
  }
  ProxyInfo fresh;
  fresh.type = kProxyDirect;
  fresh.ip = ResolveProxyHost(setting.host);
  fresh.port = htons(static_cast<uint16_t>(setting.port));
  fresh.user = setting.user;
  fresh.password = setting.password;
  bool autoDetect = false;
  switch (setting.mode) {
    case 1:
      fresh.type = kProxySocks5;
      break;
    case 2:
      fresh.type = kProxySocks4;
      break;
    case 3:
      fresh.type = kProxyHttp;
      break;
    // Uses the system's settings. If they call for a choice per URL, fresh stays direct and
    // ProxyForUrl detects later; otherwise the parsed list replaces fresh as a whole, including
    // user and password. If they cannot be read, the connection is direct.
    case 5: {
      std::string list;
      bool perUrl = false;
      if (ReadSystemProxyList(&list, &perUrl)) {
        if (perUrl)
          autoDetect = true;
        else
          fresh = ParseProxyList(list);
      }
      break;
    }
    default:
      break;
  }
  // Both values are set under one lock, since ProxyForUrl reads them together.
  Hold hold(m_proxyLock);
  m_proxy = fresh;
  m_autoDetect = autoDetect;
}

// The first entry that is not for HTTPS or FTP decides. In "ftp=a:21;http=b:8080" the first is
// skipped and the second gives an HTTP proxy on host b, port 8080. If the deciding entry is
// malformed the result is direct, and later entries are not tried.
ProxyInfo CDLTaskMgr::ParseProxyList(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (true) {
    size_t end = list.find(';', start);
    // The last entry has no semicolon after it, so npos takes the rest. An empty list yields one
    // empty entry, which ends in a direct connection below.
    entries.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  ProxyInfo result;
  result.type = kProxyDirect;
  // Each entry is a copy, because its prefix is cut off in the loop.
  for (std::string entry : entries) {
    int type = 0;
    if (entry.find("http=") != std::string::npos) {
      type = kProxyHttp;
      entry.erase(0, 5);
    } else if (entry.find("socks=") != std::string::npos) {
      type = kProxySocks4;
      entry.erase(0, 6);
    } else if (entry.find("https=") == std::string::npos && entry.find("ftp=") == std::string::npos) {
      // An entry without a scheme, such as "b:8080", is taken as an HTTP proxy.
      type = kProxyHttp;
    } else {
      continue;
    }
    if (entry.empty())
      return result;
    size_t colon = entry.find(':');
    if (colon == std::string::npos)
      return result;
    const std::string digits = entry.substr(colon + 1);
    char* end = nullptr;
    long port = strtol(digits.c_str(), &end, 10);
    // Accepts 2 to 65534, so the cast to 16 bits below loses nothing. Text that does not begin
    // with a number gives 0 and is refused here too.
    if (digits.empty() || port < 2 || port > 65534)
      return result;
    std::string host = entry.substr(0, colon);
    result.type = type;
    result.ip = ResolveProxyHost(host);
    result.port = htons(static_cast<uint16_t>(port));
    return result;
  }
  return result;
}

}  // namespace ZLNetwork
