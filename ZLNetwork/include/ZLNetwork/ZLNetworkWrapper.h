#pragma once
// The four process-wide host objects through which other deliverables use the download engine (CGI GET, POST,
// download, download-and-read), their small interfaces and the callback bases a caller passes with each request.
//
// A host turns a request into an engine command on the caller's thread and remembers which callback belongs to
// the task id that comes back; the engine's notifications arrive on the notification window's thread (the thread
// that loaded the library, which must run a message loop), where the host calls the callback with the map's lock
// held. Callback objects are not owned: a caller keeps its callback alive until the completion has arrived or it
// called StopZLDLDownload for the task. Hosts are created and destroyed on one thread (no lock on that).
#include <stdint.h>

#include <win/cstring.h>
#include <win/types.h>

namespace ZLNetwork {

// A slot that is not overridden does nothing.
class CZLNetworkCgiCallback {
 public:
  virtual void OnTaskNotifyFileSize(int64_t contentLength, int hTask) {}
  virtual void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) {}
  // `strDownloadData` is the reply body; empty when `ret` is not 0.
  virtual void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {}

 protected:
  ~CZLNetworkCgiCallback() = default;
};

class CZLNetworkPostCallback {
 public:
  virtual void OnTaskNotifyFileSize(int64_t contentLength, int hTask) {}
  virtual void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) {}
  virtual void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {}

 protected:
  ~CZLNetworkPostCallback() = default;
};

class CZLNetworkDLCallback {
 public:
  virtual void OnTaskNotifyFileSize(int64_t fileSize, int hTask) {}
  virtual void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) {}
  // `bIsCache` 1: the file was complete on disk already. `nHttpErrorCode`: the HTTP status of result 108.
  virtual void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {}

 protected:
  ~CZLNetworkDLCallback() = default;
};

// Callers never delete through the interfaces.
class IZLNetworkCommon {
 public:
  IZLNetworkCommon() = default;
  IZLNetworkCommon(const IZLNetworkCommon&) = default;
  IZLNetworkCommon& operator=(const IZLNetworkCommon&) { return *this; }

  virtual int StopZLDLDownload(int hDownloadTask) = 0;
  // Address of the task's size-query connection (network byte order); E_FAIL without an engine.
  virtual int GetTaskIP(int hTask, int* ip, uint16_t* port) = 0;

 protected:
  ~IZLNetworkCommon() = default;
};

class IZLNetworkCgi : public IZLNetworkCommon {
 public:
  // Returns the task id, 0 when the request was not taken.
  virtual int Get(CZLNetworkCgiCallback* callback, CStringW url, CStringW headers, int reportFlags) = 0;

 protected:
  ~IZLNetworkCgi() = default;
};

class IZLNetworkPost : public IZLNetworkCommon {
 public:
  // The body travels in code page 936 as form data. Returns the task id, 0 when the request was not taken.
  virtual int Post(CZLNetworkPostCallback* callback, CStringW url, CStringW body, CStringW headers,
                   int reportFlags) = 0;

 protected:
  ~IZLNetworkPost() = default;
};

class IZLNetworkDL : public IZLNetworkCommon {
 public:
  // The last two strings are not used. Returns the task id, 0 when the engine refused.
  virtual int Download(CZLNetworkDLCallback* callback, CStringW url, CStringW savePath, int flags, CStringW,
                       CStringW) = 0;

 protected:
  ~IZLNetworkDL() = default;
};

class IZLNetworkDLAndRead : public IZLNetworkCommon {
 public:
  virtual int Download(CZLNetworkDLCallback* callback, CStringW url, CStringW savePath, int flags, CStringW,
                       CStringW) = 0;
  // Bytes of a running or finished download; any thread. The offset travels as an unsigned 32-bit value.
  virtual int Read(int hTask, int offset, void* buffer, int length, int* bytesRead) = 0;

 protected:
  ~IZLNetworkDLAndRead() = default;
};

}  // namespace ZLNetwork

extern "C" {
// Each builds its process-wide host on the first call and stores it in *out; nonzero when there is one.
int CreateZLNetworkCgiHost(ZLNetwork::IZLNetworkCgi** out);
void DestroyZLNetworkCgiHost();
int CreateZLNetworkPostHost(ZLNetwork::IZLNetworkPost** out);
void DestroyZLNetworkPostHost();
int CreateZLNetworkDLHost(ZLNetwork::IZLNetworkDL** out);
void DestroyZLNetworkDLHost();
int CreateZLNetworkDLAndReadHost(ZLNetwork::IZLNetworkDLAndRead** out);
void DestroyZLNetworkDLAndReadHost();
// Ends all engine work for the rest of the process; the hosts stay but their commands do nothing.
void ZLNetworkQuit();
}
