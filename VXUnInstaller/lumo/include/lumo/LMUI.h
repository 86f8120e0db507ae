#pragma once
// Start-up of lumo on its UI thread, the registry of live frames, the UI-thread dispatcher that deletes closed
// frames after the message that closed them, and the one-step message pump of modal loops.
// Order: CreateAsyncDispatcher(); InitializeUI(); frames ...; UninitializeUI(); DestroyAsyncDispatcher().
#include <deque>
#include <mutex>
#include <vector>

#include "lumo/LMFrame.h"
#include "wtl/MessageLoop.h"
#include "wtl/WindowImpl.h"

namespace lumo {

void InitializeUI();
void UninitializeUI();
// The message loop of the UI thread (null before InitializeUI).
wtl::CMessageLoop* GetMessageLoop();
// One step of the loop: idle processing while the queue is empty, then one message; a WM_QUIT stays in the
// queue. Answers the message's wParam.
WPARAM RunMessagePump(MSG* pMsg);
bool RegisterShadowWndClass(HINSTANCE hInstance);

class CLMFrameRegistry {
 public:
  std::deque<CLMFrame*> m_frames;
  CLMFrame* m_pMainFrame = nullptr;

  // Position of the frame, -1 when absent or without registry; erase removes a found frame.
  static int FindFrame(CLMFrameRegistry** ppHolder, CLMFrame* pFrame, int bErase);
  static int ApplyTheme(CLMFrameRegistry** ppHolder, IThemeProvider* pProvider);
  static int AttachPopup(CLMFrame* pFrame, CLMFrameRegistry** ppHolder, CLMControl* pPopup);
  static int DetachPopup(CLMControl* pPopup, CLMFrameRegistry** ppHolder, CLMFrame* pFrame);
};

// The holder (created with the registry on first use; empty after UninitializeUI).
CLMFrameRegistry** GetFrameRegistry();

namespace testing {
class DispatcherPeer;
}

class CAsyncFuncWndDispatcherImpl : public wtl::CWindowImplBase {
 public:
  typedef void (*AsyncFunc)(DWORD a, DWORD b, DWORD c);
  struct Entry {
    AsyncFunc pfn;
    DWORD a, b, c;
  };

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID) override;
  void OnFinalMessage(HWND hWnd) override;
  // Queues the frame for deletion at the next wake-up (posted unless one is pending already).
  void ScheduleDelete(CLMFrame* pFrame);

 private:
  friend class testing::DispatcherPeer;
  friend void CreateAsyncDispatcher();
  void RunTimers();
  void WakeUp();

  std::mutex m_lock;
  std::deque<Entry> m_calls;
  std::vector<void (*)()> m_timers;
  std::vector<CLMFrame*> m_deletions;
};

// Made explicitly at the start of the program; DestroyAsyncDispatcher at its end.
void CreateAsyncDispatcher();
void DestroyAsyncDispatcher();
CAsyncFuncWndDispatcherImpl* GetAsyncDispatcher();

}  // namespace lumo
