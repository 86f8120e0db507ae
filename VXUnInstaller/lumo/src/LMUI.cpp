/*
 * Starts and stops the process-wide UI services, runs the message pump, and keeps the list of
 * frames together with a dispatcher window for deferred work. InitializeUI registers the loop that
 * the pump later fetches from the application module. The dispatcher collects timers, deletions
 * and calls under a lock and runs them from its own window messages, outside the lock. Its
 * lifetime follows its window: destroying the window deletes the object.
 */
#include "lumo/LMUI.h"

#include <win/com.h>
#include <win/commctrl.h>
#include <win/module.h>

#include <algorithm>

#include "wtl/AppModule.h"

namespace lumo {
namespace {

constexpr UINT kWakeUp = WM_APP + 1;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 500;
constexpr int kColorWindow = 5;

ULONG_PTR g_gdiplusToken = 0;
wtl::CMessageLoop* g_pLoop = nullptr;

CLMFrameRegistry* g_pRegistry = nullptr;
bool g_bRegistryMade = false;
CLMFrameRegistry** g_ppHolder = nullptr;

CAsyncFuncWndDispatcherImpl* g_pDispatcher = nullptr;

// The address "UpdateLayeredWindow" resolves to, once found.
decltype(&UpdateLayeredWindow) g_pUpdateLayeredWindow = nullptr;

}  // namespace

void InitializeUI() {
  CoInitialize(nullptr);
  DefWindowProcW(nullptr, WM_NULL, 0, 0);
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  wtl::CAppModule& module = wtl::GetAppModule();
  module.Init(GetModuleHandleW(nullptr));
  if (!g_pLoop)
    g_pLoop = new wtl::CMessageLoop();
  module.AddMessageLoop(g_pLoop);
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
}

void UninitializeUI() {
  Gdiplus::GdiplusShutdown(g_gdiplusToken);
  g_gdiplusToken = 0;
  // The holder itself stays and g_bRegistryMade stays set, so a later GetFrameRegistry returns a
  // holder containing null rather than a new registry; the functions taking ppHolder test for
  // that.
  if (g_ppHolder) {
    delete *g_ppHolder;
    *g_ppHolder = nullptr;
  }
  g_pRegistry = nullptr;
  wtl::GetAppModule().RemoveMessageLoop();
  wtl::GetAppModule().Term();
  CoUninitialize();
}

wtl::CMessageLoop* GetMessageLoop() { return wtl::GetAppModule().GetMessageLoop(); }

// Handles at most one message per call. While the queue is empty it calls OnIdle with a rising
// count until that returns false or a message arrives, then waits in GetMessageW.
WPARAM RunMessagePump(MSG* pMsg) {
  wtl::CMessageLoop* loop = GetMessageLoop();
  MSG peeked{};
  bool idling = true;
  for (int idle = 0; !PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE);) {
    if (!idling)
      break;  // nothing to do: GetMessageW waits for the next message
    if (!loop || !loop->OnIdle(idle++))
      idling = false;
  }
  if (pMsg)
    *pMsg = peeked;
  if (peeked.message == WM_QUIT)
    return peeked.wParam;
  MSG msg{};
  BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  // GetMessageW gives -1 on error and 0 for WM_QUIT; neither is dispatched, nor is a message that
  // PreTranslateMessage has consumed.
  if (got != -1 && got != 0 && !(loop && loop->PreTranslateMessage(&msg))) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (pMsg)
    *pMsg = msg;
  return msg.wParam;
}

// Returns true only on the first call; the stored function pointer doubles as the mark that the
// class was registered.
bool RegisterShadowWndClass(HINSTANCE hInstance) {
  if (g_pUpdateLayeredWindow)
    return false;
  // The platform layer always has it: there is no system library to look it up in.
  g_pUpdateLayeredWindow = &UpdateLayeredWindow;
  if (!g_pUpdateLayeredWindow)
    return false;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = hInstance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(kColorWindow + 1));
  wc.lpszClassName = L"ShadowWnd";
  RegisterClassExW(&wc);
  return true;
}

CLMFrameRegistry** GetFrameRegistry() {
  if (!g_bRegistryMade) {
    g_bRegistryMade = true;
    g_pRegistry = new CLMFrameRegistry();
    g_ppHolder = new CLMFrameRegistry*(g_pRegistry);
  }
  return g_ppHolder;
}

// Returns the frame's position, or -1 if it is not listed; with bErase the position is the one it
// had before removal.
int CLMFrameRegistry::FindFrame(CLMFrameRegistry** ppHolder, CLMFrame* pFrame, int bErase) {
  if (!ppHolder || !*ppHolder)
    return -1;
  auto& frames = (*ppHolder)->m_frames;
  auto it = std::find(frames.begin(), frames.end(), pFrame);
  if (it == frames.end())
    return -1;
  int pos = static_cast<int>(it - frames.begin());
  if (bErase)
    frames.erase(it);
  return pos;
}

int CLMFrameRegistry::ApplyTheme(CLMFrameRegistry** ppHolder, IThemeProvider* pProvider) {
  if (!ppHolder || !*ppHolder)
    return 1;
  // Iterates over a copy, so a frame that registers or unregisters during ApplyTheme does not
  // invalidate the loop.
  std::deque<CLMFrame*> frames = (*ppHolder)->m_frames;
  for (CLMFrame* f : frames) {
    if (f->Data()->nSkinned)
      f->ApplyTheme(pProvider, 1);
  }
  return 1;
}

// A null frame stands for the registry's main frame. Attaching the same popup twice keeps one
// entry and still returns 1.
int CLMFrameRegistry::AttachPopup(CLMFrame* pFrame, CLMFrameRegistry** ppHolder, CLMControl* pPopup) {
  if (!pFrame && ppHolder && *ppHolder)
    pFrame = (*ppHolder)->m_pMainFrame;
  if (!pFrame || !pPopup)
    return 0;
  auto& v = pFrame->Popups()->popups;
  if (std::find(v.begin(), v.end(), pPopup) == v.end())
    v.push_back(pPopup);
  return 1;
}

int CLMFrameRegistry::DetachPopup(CLMControl* pPopup, CLMFrameRegistry** ppHolder, CLMFrame* pFrame) {
  if (!pFrame && ppHolder && *ppHolder)
    pFrame = (*ppHolder)->m_pMainFrame;
  if (!pFrame)
    return 0;
  auto& v = pFrame->Popups()->popups;
  v.erase(std::remove(v.begin(), v.end(), pPopup), v.end());
  return 1;
}

BOOL CAsyncFuncWndDispatcherImpl::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM, LPARAM, LRESULT& lResult,
                                                       DWORD dwMsgMapID) {
  if (dwMsgMapID != 0)
    return FALSE;
  switch (uMsg) {
    case WM_CREATE:
      SetTimer(hWnd, kTimerId, kTimerMs, nullptr);
      break;
    case WM_DESTROY:
      KillTimer(hWnd, kTimerId);
      break;
    case WM_TIMER:
      RunTimers();
      break;
    case kWakeUp:
      WakeUp();
      break;
    default:
      return FALSE;
  }
  lResult = 1;
  return TRUE;
}

void CAsyncFuncWndDispatcherImpl::OnFinalMessage(HWND) {
  if (g_pDispatcher == this)
    g_pDispatcher = nullptr;
  delete this;
}

void CAsyncFuncWndDispatcherImpl::RunTimers() {
  std::vector<void (*)()> timers;
  {
    // Swapping empties the list under the lock and lets the functions run without it. They run
    // once; one added meanwhile waits for the next tick, with ticks 500 ms apart.
    std::lock_guard g(m_lock);
    timers.swap(m_timers);
  }
  for (auto fn : timers) {
    if (fn)
      fn();
  }
}

// Deletes frames first, then runs the queued calls. An entry without a function but with WM_QUIT
// in its first value asks for shutdown, with the exit code in the second.
void CAsyncFuncWndDispatcherImpl::WakeUp() {
  std::vector<CLMFrame*> deletions;
  {
    std::lock_guard g(m_lock);
    deletions.swap(m_deletions);
  }
  for (CLMFrame* f : deletions)
    delete f;
  std::deque<Entry> calls;
  {
    std::lock_guard g(m_lock);
    calls.swap(m_calls);
  }
  HWND self = m_hWnd;
  for (const Entry& e : calls) {
    if (e.pfn) {
      e.pfn(e.a, e.b, e.c);
    } else if (e.a == WM_QUIT) {
      // The window's last message deletes this object: only locals from here on.
      int code = static_cast<int>(e.b);
      if (g_pDispatcher == this)
        g_pDispatcher = nullptr;
      if (self && IsWindow(self))
        ::DestroyWindow(self);
      PostQuitMessage(code);
      // Keeps a second quit entry in the same batch from destroying the window again.
      self = nullptr;
    }
  }
}

// Defers the deletion to WakeUp, so a frame can be scheduled from inside its own handler.
void CAsyncFuncWndDispatcherImpl::ScheduleDelete(CLMFrame* pFrame) {
  bool wasEmpty;
  {
    std::lock_guard g(m_lock);
    wasEmpty = m_calls.empty();
    m_deletions.push_back(pFrame);
  }
  if (wasEmpty && m_hWnd)
    PostMessageW(m_hWnd, kWakeUp, 0, 0);
}

void CreateAsyncDispatcher() {
  if (g_pDispatcher)
    return;
  auto* d = new CAsyncFuncWndDispatcherImpl();
  RECT rc{-5, -5, -5, -5};
  HWND h = d->Create(L"FxAsyncWndDispatcher", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursorW(nullptr, IDC_ARROW),
                     GetDesktopWindow(), rc, L"", WS_CHILD | WS_DISABLED, 0);
  if (!h) {
    delete d;
    return;
  }
  g_pDispatcher = d;
}

void DestroyAsyncDispatcher() {
  CAsyncFuncWndDispatcherImpl* d = g_pDispatcher;
  // Cleared first, so GetAsyncDispatcher no longer hands out an object that OnFinalMessage is
  // about to delete.
  g_pDispatcher = nullptr;
  if (d && d->m_hWnd && IsWindow(d->m_hWnd))
    ::DestroyWindow(d->m_hWnd);
}

CAsyncFuncWndDispatcherImpl* GetAsyncDispatcher() { return g_pDispatcher; }

}  // namespace lumo
