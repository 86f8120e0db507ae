#pragma once
// The real window of a frame: turns window messages into signal arguments and calls of the frame's
// operations, runs the double-buffered paint pass and mouse-leave tracking. It deletes itself after its
// window's last message; with no frame (gone or detached) messages take the default processing.
#include "lumo/LMFrame.h"
#include "wtl/MessageLoop.h"
#include "wtl/WindowImpl.h"

namespace lumo {

class CLMFrameImpl : public wtl::CWindowImplBase, public wtl::CMessageFilter, public wtl::CIdleHandler {
 public:
  explicit CLMFrameImpl(CLMFrame* pOwner) : m_pOwner(pOwner) {}

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID) override;
  // Leaves the thread's message loop, then deletes itself.
  void OnFinalMessage(HWND hWnd) override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnIdle() override { return m_pOwner ? m_pOwner->OnIdle() : FALSE; }

  CLMFrame* m_pOwner;
  CLMControl* m_pCaptureControl = nullptr;
  int m_nMouseTracking = 0;
  void* m_phAccel = nullptr;  // accelerator table (none exist on this platform)
  BYTE m_bDoubleBuffer = 1;

 private:
  // The default processing: reflection of child notifications, else the previous procedure.
  LRESULT Default(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void Paint();
  // The owner's paint pass into `target`, clipped to `update`.
  void PaintOwner(HDC target, UINT uMsg, const RECT& client, const RECT& update);
  void PrintClient(HDC hdc);
};

}  // namespace lumo
