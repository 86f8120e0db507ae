#pragma once
// The host classes behind the interfaces of ZLNetworkWrapper.h. Each host owns one engine object (CDownload)
// whose callback is the host itself; requests come from any thread, notifications arrive on the notification
// window's thread. Every callback map has its own re-entrant lock, held while a callback runs, so a callback may
// start new requests on the same host.
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/ITaskCallback.h>
#include <ZLNetwork/StreamParam.h>
#include <ZLNetwork/ZLNetworkWrapper.h>

#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPCritSec.h>

#include <atomic>
#include <map>

namespace ZLNetwork {

class CZLNetworkWrapper : public ITaskCallback {
 public:
  CZLNetworkWrapper();
  CZLNetworkWrapper(const CZLNetworkWrapper&) = delete;
  CZLNetworkWrapper& operator=(const CZLNetworkWrapper&) = delete;

  void OnTaskNotify(StreamParam& notification) override = 0;
  void OnTaskNotify2(char* data, int length) override {}
  virtual ~CZLNetworkWrapper();

 protected:
  typedef CZLPAutoLock<CZLPCritSec> Hold;

  // Each keeps the callback already registered under the id (and logs the broken invariant).
  void AddCgiCallback(int id, CZLNetworkCgiCallback* callback);
  void AddDLCallback(int id, CZLNetworkDLCallback* callback);
  void AddPostCallback(int id, CZLNetworkPostCallback* callback);
  void RemoveCgiCallback(int id);
  void RemoveDLCallback(int id);
  void RemovePostCallback(int id);

  // SetProxy with the system's settings; the download host also fixes the cache folder.
  void InitEngine();
  // Sends one command; an empty answer without an engine.
  StreamParam Send(StreamParam& command);
  // FindTaskIp, shared by every host.
  int TaskIp(int hTask, int* ip, uint16_t* port);

  std::map<int, CZLNetworkCgiCallback*> m_cgiCallbacks;
  CZLPCritSec m_cgiLock;
  std::map<int, CZLNetworkDLCallback*> m_dlCallbacks;
  CZLPCritSec m_dlLock;
  std::map<int, CZLNetworkPostCallback*> m_postCallbacks;
  CZLPCritSec m_postLock;
  CDownload* m_pDownload = nullptr;
};

class CZLNetworkCgi : public IZLNetworkCgi, public CZLNetworkWrapper {
 public:
  CZLNetworkCgi();
  ~CZLNetworkCgi() override;
  void OnTaskNotify(StreamParam& notification) override;
  int StopZLDLDownload(int hDownloadTask) override;
  int GetTaskIP(int hTask, int* ip, uint16_t* port) override { return TaskIp(hTask, ip, port); }
  int Get(CZLNetworkCgiCallback* callback, CStringW url, CStringW headers, int reportFlags) override;

 private:
  // The engine's answer to the last command; a request may be sent from one thread while a completion on the
  // notification thread stops its task.
  std::atomic<int> m_lastResult{0};
};

class CZLNetworkPost : public IZLNetworkPost, public CZLNetworkWrapper {
 public:
  CZLNetworkPost();
  ~CZLNetworkPost() override;
  void OnTaskNotify(StreamParam& notification) override;
  int StopZLDLDownload(int hDownloadTask) override;
  int GetTaskIP(int hTask, int* ip, uint16_t* port) override { return TaskIp(hTask, ip, port); }
  int Post(CZLNetworkPostCallback* callback, CStringW url, CStringW body, CStringW headers,
           int reportFlags) override;

 private:
  // The engine's answer to the last command; a request may be sent from one thread while a completion on the
  // notification thread stops its task.
  std::atomic<int> m_lastResult{0};
};

class CZLNetworkDL : public IZLNetworkDL, public CZLNetworkWrapper {
 public:
  CZLNetworkDL();
  ~CZLNetworkDL() override;
  void OnTaskNotify(StreamParam& notification) override;
  int StopZLDLDownload(int hDownloadTask) override;
  int GetTaskIP(int hTask, int* ip, uint16_t* port) override { return TaskIp(hTask, ip, port); }
  int Download(CZLNetworkDLCallback* callback, CStringW url, CStringW savePath, int flags, CStringW,
               CStringW) override;

 private:
  // The engine's answer to the last command; a request may be sent from one thread while a completion on the
  // notification thread stops its task.
  std::atomic<int> m_lastResult{0};
};

class CZLNetworkDLAndRead : public IZLNetworkDLAndRead, public CZLNetworkWrapper {
 public:
  CZLNetworkDLAndRead();
  ~CZLNetworkDLAndRead() override;
  void OnTaskNotify(StreamParam& notification) override;
  int StopZLDLDownload(int hDownloadTask) override;
  int GetTaskIP(int hTask, int* ip, uint16_t* port) override { return TaskIp(hTask, ip, port); }
  int Download(CZLNetworkDLCallback* callback, CStringW url, CStringW savePath, int flags, CStringW,
               CStringW) override;
  int Read(int hTask, int offset, void* buffer, int length, int* bytesRead) override;

 private:
  // The engine's answer to the last command; a request may be sent from one thread while a completion on the
  // notification thread stops its task.
  std::atomic<int> m_lastResult{0};
};

// The shared steps of the hosts' code.
namespace hosts {

// Kind 3 of a download: (ret, bIsCache, HTTP status of result 108 or 0).
struct DLCompletion {
  int ret = 0;
  int isCache = 0;
  int httpStatus = 0;
};
DLCompletion ReadDLCompletion(StreamParam& n);
// "Assert failed!! File:%s, line:%d, operation:<what>" at level 4.
void LogAssert(const wchar_t* file, int line, const wchar_t* what);
// The first int of an answer (0 when it has none).
int FirstInt(StreamParam answer);

// Kinds 1 (file size) and 2 (progress) of a task notification, passed on alike by every host; false for the
// other kinds, which each host reads in its own way.
template <class Callback>
bool NotifySizeOrProgress(Callback* callback, int32_t kind, int32_t id, StreamParam& n) {
  if (kind == 1) {
    int64_t size = 0;
    n >> size;
    callback->OnTaskNotifyFileSize(size, id);
    return true;
  }
  if (kind == 2) {
    int64_t total = 0, received = 0;
    n >> total >> received;
    callback->OnTaskNotifyProgress(total, received, id);
    return true;
  }
  return false;
}

}  // namespace hosts

}  // namespace ZLNetwork
