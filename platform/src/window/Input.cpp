// Key state as retrieved messages change it, mouse capture and cursors.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "present/PresentHooks.h"
#include "window/WindowInternal.h"

namespace win::detail {
namespace {

// Bit 0x80: down; bit 0x01: toggled.
thread_local BYTE t_keys[256];
// The last value stored by any thread. t_keys belongs to one thread, so GetAsyncKeyState reads
// this copy to see keys whose messages another thread retrieved.
std::atomic<BYTE> g_asyncKeys[256];

// The toggle bit flips only when the key goes from up to down, so repeated key-downs leave it
// alone. From 0x00: down gives 0x81, up 0x01, down again 0x80, up 0x00.
void SetKey(UINT vk, bool down) {
  vk &= 0xFF;
  BYTE v = t_keys[vk];
  if (down && !(v & 0x80))
    v ^= 0x01;
  v = down ? BYTE(v | 0x80) : BYTE(v & ~0x80);
  t_keys[vk] = v;
  g_asyncKeys[vk].store(v);
}

struct CaptureState {
  std::mutex lock;
  std::unordered_map<DWORD, HWND> byThread;
};
// Allocated once and not freed, so a thread still running during process exit finds the lock and
// map intact.
CaptureState& Captures() {
  static auto* c = new CaptureState();
  return *c;
}

std::atomic<HCURSOR> g_cursor{nullptr};
constexpr uintptr_t kCursorBase = 0x7C000000;

}  // namespace

// GetMessageW and PeekMessageW with PM_REMOVE call this under KernelLock, so key state follows
// what a thread has retrieved, not what has been posted.
void NoteRetrievedMessage(const MSG& m) {
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      SetKey(UINT(m.wParam), true);
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      SetKey(UINT(m.wParam), false);
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL: {
      // The buttons held as the message says (for the wheel: the low word of wParam).
      UINT keys = m.message == WM_MOUSEWHEEL ? UINT(GET_KEYSTATE_WPARAM(m.wParam)) : UINT(m.wParam);
      // Every mouse message sets all three buttons, so a button-up that was missed is corrected by
      // the next one.
      SetKey(VK_LBUTTON, keys & MK_LBUTTON);
      SetKey(VK_RBUTTON, keys & MK_RBUTTON);
      SetKey(VK_MBUTTON, keys & MK_MBUTTON);
      break;
    }
    default:
      break;
  }
}

HWND CaptureOfThread(DWORD tid) {
  HWND h = nullptr;
  {
    std::lock_guard g(Captures().lock);
    auto it = Captures().byThread.find(tid);
    if (it != Captures().byThread.end())
      h = it->second;
  }
  return h && IsWindow(h) ? h : nullptr;
}

}  // namespace win::detail

using namespace win::detail;

SHORT GetKeyState(int nVirtKey) {
  BYTE v = t_keys[nVirtKey & 0xFF];
  // 0x81 becomes 0x8001: the sign bit says down, the low bit toggled.
  return SHORT((v & 0x80 ? 0x8000 : 0) | (v & 0x01));
}

SHORT GetAsyncKeyState(int vKey) {
  BYTE v = g_asyncKeys[vKey & 0xFF].load();
  return SHORT(v & 0x80 ? 0x8000 : 0);
}

HWND SetCapture(HWND hWnd) {
  HWND old = nullptr;
  {
    std::lock_guard g(Captures().lock);
    HWND& slot = Captures().byThread[CurrentThreadId()];
    old = slot;
    slot = hWnd;
  }
  // Sent after the lock is released: the window procedure may call SetCapture or GetCapture, which
  // take the same non-recursive mutex and would deadlock.
  if (old && old != hWnd && IsWindow(old))
    SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
  return old && IsWindow(old) ? old : nullptr;
}

BOOL ReleaseCapture() {
  HWND old = nullptr;
  {
    std::lock_guard g(Captures().lock);
    auto it = Captures().byThread.find(CurrentThreadId());
    if (it != Captures().byThread.end()) {
      old = it->second;
      // Erased before WM_CAPTURECHANGED goes out, so a GetCapture in its handler already returns
      // null.
      Captures().byThread.erase(it);
    }
  }
  if (old && IsWindow(old))
    SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  HWND h = nullptr;
  {
    std::lock_guard g(Captures().lock);
    auto it = Captures().byThread.find(CurrentThreadId());
    if (it != Captures().byThread.end())
      h = it->second;
  }
  return h && IsWindow(h) ? h : nullptr;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR lpCursorName) {
  if (!IS_INTRESOURCE(lpCursorName) || !lpCursorName) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The handle is the base plus the resource id, which CursorId subtracts again: 0x7F00 gives
  // 0x7C007F00. Nothing is allocated, so equal ids give equal handles.
  return reinterpret_cast<HCURSOR>(kCursorBase + reinterpret_cast<uintptr_t>(lpCursorName));
}

HCURSOR SetCursor(HCURSOR hCursor) {
  HCURSOR old = g_cursor.exchange(hCursor);
  if (old != hCursor)
    PresentCursorChanged();
  return old;
}

HCURSOR GetCursor() { return g_cursor.load(); }

namespace win {
// Returns 0 for null and for handles outside the 16-bit id range above the base.
UINT CursorId(HCURSOR cursor) {
  uintptr_t v = reinterpret_cast<uintptr_t>(cursor);
  return v > kCursorBase && v <= kCursorBase + 0xFFFF ? UINT(v - kCursorBase) : 0;
}
}  // namespace win
