#pragma once
// Internal: what the queue, window, screen and cross-process parts of the window code share.
//
// Lock order: the window table lock may be held when the kernel lock is taken, never the reverse.
// Queue state lives under the kernel lock, so MsgWaitForMultipleObjects can wait on a queue like on any
// kernel object. No lock is held while a window procedure runs.
#include <win/surface.h>
#include <win/window.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/KernelObject.h"

namespace win::detail {

// A message sent to a window of another thread (or another process) and not yet answered.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool started = false;  // taken by the receiver (under the kernel lock)
  bool done = false;     // answered (under the kernel lock)
  // WM_COPYDATA travels as a copy, so a sender that timed out cannot leave the receiver a dangling block.
  std::vector<BYTE> data;
  COPYDATASTRUCT copy{};
  // Called once, outside every lock, with the answer (a remote sender's reply on its socket).
  std::function<void(LRESULT)> onReply;
  // When set, serving the message runs this on the receiving thread instead of a window procedure.
  std::function<void()> run;
};
using SentPtr = std::shared_ptr<SentMessage>;

// A posted message; `drop` frees the record it carries when it is dropped undelivered.
struct PostedMessage : MSG {
  win::PostedRecordDrop drop = nullptr;
};

struct QueueTimer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  uint64_t due;
  TIMERPROC proc;
};

struct MessageFilter {
  bool anyWindow = true;
  bool threadOnly = false;  // hWnd == (HWND)-1: messages posted to the thread only
  std::vector<HWND> windows;
  UINT min = 0;
  UINT max = 0;
  bool Matches(HWND hwnd, UINT msg) const;
};

// One per thread, made on first use; ends with the thread. Everything below is guarded by KernelLock().
class MessageQueue : public KernelObject {
 public:
  explicit MessageQueue(DWORD threadId) : tid(threadId) {}
  bool IsSignaled(DWORD tid) override;
  // Under KernelLock(): is input of `mask` (QS_*) there for `filter`?
  bool HasInput(UINT mask, const MessageFilter& filter);
  uint64_t NextTimerDue(const MessageFilter& filter) const;
  bool IsHung() const;

  const DWORD tid;
  bool alive = true;
  std::deque<PostedMessage> posted;
  std::deque<SentPtr> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<QueueTimer> timers;
  bool timersChanged = false;
  // Windows of this thread with a part to repaint, in the order they were first invalidated (client coordinates).
  std::vector<std::pair<HWND, RECT>> updates;
  bool waiting = false;      // the owner sits in a message wait
  uint64_t lastActive = 0;   // when the owner last looked at its queue
  UINT waitMask = 0;         // what the owner's current wait wakes for
  MessageFilter waitFilter;
};
using QueuePtr = std::shared_ptr<MessageQueue>;

// ---- queue (MessageQueue.cpp) ----
QueuePtr CurrentQueue();
QueuePtr FindQueue(DWORD tid);
// Drops the posted messages and timers of a window that is gone.
void ForgetWindowInQueue(const QueuePtr& queue, HWND hwnd);
// Hands a sent message to the queue of the window's owner; false when that thread has ended.
bool QueueSentMessage(const QueuePtr& queue, const SentPtr& message);
bool QueuePostedMessage(const QueuePtr& queue, const MSG& msg, win::PostedRecordDrop drop = nullptr);
// Answers a sent message (once); runs its onReply.
void ReplySent(const SentPtr& message, LRESULT result);
// Waits until `until` is signalled or the deadline passes (UINT64_MAX: none), serving the sends made to the
// calling thread meanwhile unless `serve` is false. Returns true when `until` was signalled.
bool WaitServingSends(KernelObject* until, bool serve, uint64_t deadlineMs);
// Runs `run` on the thread of `hwnd` where it serves sent messages (asynchronously, in order with the sends made
// to it); false when the window or its thread is gone.
bool RunOnWindowThread(HWND hwnd, std::function<void()> run);
// Posts input as a device would: the message carries `pt` (screen) and `time`, and the recorded cursor position
// becomes `pt` first.
bool PostInputMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT pt, DWORD time);

// ---- painting (Paint.cpp) ----
// The window is gone: its surface goes too.
void DropWindowSurface(HWND hwnd);
// DefWindowProcW's move loop for a press on HTCAPTION at the screen point (MoveLoop.cpp).
void RunSystemMoveLoop(HWND hwnd, POINT start);
// Input state of the calling thread that a retrieved message changes (key state, Input.cpp).
void NoteRetrievedMessage(const MSG& msg);
// The window that has the mouse capture of thread `tid` (null when none).
HWND CaptureOfThread(DWORD tid);
// The pixels of `part` (clipped to the surface) copied into `dst` at the same offsets (`dstStride` bytes a row,
// room for the whole surface); false when the window has no surface. `info` gets the surface's state.
bool CopyWindowSurface(HWND hwnd, const RECT& part, BYTE* dst, int dstStride, win::SurfaceInfo* info);

// ---- windows (Window.cpp) ----
bool WindowOwner(HWND hwnd, DWORD* tid, QueuePtr* queue);
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
std::vector<HWND> WindowAndDescendants(HWND hwnd);
std::vector<HWND> TopLevelWindows();
// The thread ended: its windows go away without their procedures being called.
void DropThreadWindows(DWORD tid);
bool IsLocalWindowHandle(HWND hwnd);
// The window's rectangle on the screen; for a minimised window the one it returns to.
bool NormalWindowRect(HWND hwnd, RECT* rect);
// A top-level window that may be shown (not a child, not message-only, not being destroyed).
bool IsShowableTopLevel(HWND hwnd);
// A window placed in a window of another process: that parent and the rectangle in its client coordinates.
bool ForeignPlacement(HWND hwnd, HWND* parent, RECT* inParent);
// The window lost the keyboard to another program: it is no longer the foreground or active window.
void ForgetActivation(HWND hwnd);
// The window that has the keyboard focus of thread `tid` (null when none).
HWND FocusOfThread(DWORD tid);

// A socket as a kernel object, signalled while it has something to read (or its peer has gone): a thread can
// wait for another process's answer and serve the messages sent to it meanwhile (WaitServingSends).
class ReadableSocket : public KernelObject {
 public:
  explicit ReadableSocket(int fd) : fd_(fd) {}
  bool IsSignaled(DWORD) override;
  bool IsPolled() const override { return true; }

 private:
  int fd_;
};

// ---- other processes (RemoteWindow.cpp) ----
bool IsRemoteHandle(HWND hwnd);
void PublishWindow(HWND hwnd, const std::wstring& className, const std::wstring& title, bool messageOnly,
                   DWORD tid);
void RepublishTitle(HWND hwnd, const std::wstring& title);
void UnpublishWindow(HWND hwnd);
// Next window of another process after `after` (null: the first) matching class and title (null: any).
HWND FindRemoteWindow(const wchar_t* className, const wchar_t* title, bool messageOnly, HWND after);
bool RemoteIsWindow(HWND hwnd);
DWORD RemoteThreadProcessId(HWND hwnd, DWORD* pid);
BOOL RemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs, LRESULT* result);
BOOL RemotePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The rectangle on the screen of a window of another process, answered by that process.
BOOL RemoteWindowRect(HWND hwnd, RECT* rect);
// `child` (published) sits in `parent`, a window of another process: when that goes, `child` is destroyed on its
// own thread (checked about once a second).
void WatchForeignParent(HWND child, HWND parent);
// The X window that shows a window of another process (0 when none does).
unsigned long RemotePresentedXWindow(HWND hwnd);

// ---- screen (VirtualScreen.cpp) ----
POINT CursorPos();

}  // namespace win::detail
