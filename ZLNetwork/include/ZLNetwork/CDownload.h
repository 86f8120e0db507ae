#pragma once
// The command entry of the download engine: every request arrives as a StreamParam whose first int is a command
// code (0-24, enum Command) and is answered at once; later results come back as notifications to the callback
// the object was built with. Any thread may call DownloadControl; objects are made and deleted on one thread
// (normally the one that loaded the library, where notifications are handled). Quit (24) ends the engine for
// the rest of the process.
#include <ZLNetwork/CDownloadPure.h>
#include <stdint.h>

namespace ZLNetwork {

class CDownload : public CDownloadPure {
 public:
  enum Command : int32_t {
    kDownload = 0,
    kStop = 1,
    kResume = 2,
    kRemove = 3,
    kRead = 4,
    kSetProxy = 5,
    kSetTaskBaseID = 6,
    kSetDownloadCacheDir = 7,
    kFindTaskByID = 8,
    kFindTaskByUrl = 9,
    kCacheSize = 10,
    kFindTaskIp = 11,
    kCgiGet = 12,
    kCgiPost = 13,
    kCgiRemove = 14,
    kCgiFindTaskByID = 15,
    kTcpConnect = 16,
    kTcpSend = 17,
    kTcpClose = 18,
    kFindTaskTcpIp = 19,
    kSetUserInfo = 20,
    kSetCommonConfig = 21,
    kEncryptAFile = 22,
    kUseNotify2 = 23,
    kQuit = 24,
  };

  // Takes a sequence id and registers (id, callback) with the task manager, unless the engine has quit.
  explicit CDownload(ITaskCallback* callback);
  // Unregisters: notifications of CGI, TCP and download tasks this object started are dropped from then on.
  ~CDownload() override;

  StreamParam DownloadControl(StreamParam request) override;
  // The same for raw command bytes (the answer is not returned; out and outLength are left alone). Read (4)
  // carries buffer addresses and is refused here: it is only taken from in-process DownloadControl calls.
  void DownloadControl2(char* command, int length, char** out, int& outLength) override;

  uint32_t SequenceId() const { return m_sequence; }
  static bool IsQuitting();
  // The client's start-up, on the thread that loaded the library: the notification window, the task manager and
  // the transport are made, and (on the manager's worker, while the caller goes on) the engine warms up: the
  // User-Agent's inputs fetched and a CGI request's road run once without I/O, then `clientWarmUp` (the
  // client's own part of a reply, when given) called, before the first request, which would otherwise pay for
  // them. Does nothing after Quit.
  static void StartEngine(void (*clientWarmUp)() = nullptr);

 private:
  StreamParam Run(int32_t code, StreamParam& request);

  ITaskCallback* m_callback;
  uint32_t m_sequence = 0;
};

}  // namespace ZLNetwork

extern "C" {
// A new engine object for the callback (null when memory runs out).
ZLNetwork::CDownload* CreateZLNetWork(ZLNetwork::ITaskCallback* callback);
// Deletes it; null is allowed.
void ReleaseZLNetWork(ZLNetwork::CDownload* download);
}
