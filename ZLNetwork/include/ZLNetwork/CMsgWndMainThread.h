#pragma once
// The engine's hidden window on the thread that loaded the library: task notifications are posted to it as
// message 6581 and handed to the receiver's OnTaskNotify when that thread's message loop dispatches them.
//
// The load-time initialisation notes the loading thread; the window is made there on that thread's first use of
// the engine (the client's start, CDownload::StartEngine, or a CDownload made on it), or on any thread that calls
// Create(). Every posted record is remembered until its message is handled, so a message whose record this
// process did not post (another process may post to the window) is ignored, and Quit frees what is still queued.
// A record names its requester: when that CDownload is gone (unregistered from the task manager) the
// notification is dropped instead of calling a deleted receiver.
#include <stdint.h>

#include <mutex>
#include <set>

#include <win/window.h>

class StreamParam;

namespace ZLNetwork {

class ITaskCallback;

const UINT kNotifyMessage = 6581;

class CMsgWndMainThread {
 public:
  // The two pointers of the message's record, plus the requester whose registration keeps the callback valid.
  struct Record {
    ITaskCallback* callback;
    StreamParam* notification;
    uint32_t requester;
  };

  static CMsgWndMainThread& Instance();

  // Makes the window on the calling thread unless there is one (or the engine has quit). True when there is one.
  bool Create();
  // Create() when the caller is the thread that loaded the library (every CDownload calls it).
  void CreateOnLoadingThread();
  // Refuses every later post and frees what is still queued; the window itself is destroyed on its own thread.
  void Destroy();
  HWND Handle();

  // Posts a copy of the notification; false (and nothing kept) when the window is gone or never made.
  bool Post(ITaskCallback* callback, uint32_t requester, const StreamParam& notification);

 private:
  CMsgWndMainThread() = default;
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnNotify(LPARAM lParam);
  // Takes the record out of the posted set; false when this process did not post it (or Quit freed it).
  bool Claim(Record* record);

  std::mutex m_lock;
  HWND m_hwnd = nullptr;
  bool m_closed = false;
  std::set<Record*> m_posted;
};

}  // namespace ZLNetwork
