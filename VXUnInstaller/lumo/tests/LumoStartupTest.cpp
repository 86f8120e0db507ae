// Start-up, the frame registry, the dispatcher and the message pump.
#include <gtest/gtest.h>

#include <string>

#include "LumoTestSupport.h"
#include "lumo/LMUI.h"
#include "wtl/AppModule.h"

namespace lumo {
namespace testing {

// Lets the tests put calls straight into the dispatcher's queue and count the frames waiting for
// deletion, taking the dispatcher's own lock for both.
class DispatcherPeer {
 public:
  static void QueueCall(CAsyncFuncWndDispatcherImpl* d, CAsyncFuncWndDispatcherImpl::AsyncFunc f, DWORD a, DWORD b,
                        DWORD c) {
    // Only the entry is pushed and no wake-up is posted, so a test has to send WM_APP + 1 itself
    // before the call runs.
    std::lock_guard g(d->m_lock);
    d->m_calls.push_back({f, a, b, c});
  }
  static size_t PendingDeletions(CAsyncFuncWndDispatcherImpl* d) {
    std::lock_guard g(d->m_lock);
    return d->m_deletions.size();
  }
};

}  // namespace testing

namespace {

using testing::EnsureUI;
using testing::MakeFrame;
using testing::PumpPending;

int g_deleted = 0;
// Holds one entry per destroyed CountedFrame, the handler depth at that moment. A 0 means the
// frame died outside Closer's handler, a 1 that it died while the handler was still running.
std::vector<int> g_deletedAtDepth;
int g_handlerDepth = 0;

class CountedFrame : public CLMFrame {
 public:
  ~CountedFrame() override {
    ++g_deleted;
    g_deletedAtDepth.push_back(g_handlerDepth);
  }
};

// A frame whose user message closes two frames while it is handled.
class Closer : public CLMFrame {
 public:
  // Both pointers must be set before the message arrives. SendMessageW to a window of the same
  // thread returns after the close was handled, so both closes happen at depth 1.
  LRESULT OnUserMessage(CLMSignalArgs*) override {
    ++g_handlerDepth;
    SendMessageW(first->GetHwnd(), WM_CLOSE, 0, 0);
    SendMessageW(second->GetHwnd(), WM_CLOSE, 0, 0);
    --g_handlerDepth;
    return 0;
  }
  CLMFrame* first = nullptr;
  CLMFrame* second = nullptr;
};

// Counts the queued messages of one kind without losing them: the queue is emptied into a vector
// and then posted again in the same order. Posting inside the reading loop would feed it its own
// messages and it would never end.
int CountMessages(UINT message) {
  int n = 0;
  MSG m;
  std::vector<MSG> all;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // The quit goes back through PostQuitMessage with its exit code, and the loop stops there
    // because the next peek would return it again.
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    all.push_back(m);
  }
  for (const MSG& x : all) {
    if (x.message == message)
      ++n;
    PostMessageW(x.hwnd, x.message, x.wParam, x.lParam);
  }
  return n;
}

TEST(LumoStartup, FramesClosedInOneHandlerAreDeletedAtTheFirstWakeUp) {
  EnsureUI();
  // Wake-ups left by earlier tests are dispatched first; otherwise they would be counted below.
  PumpPending();
  g_deleted = 0;
  g_deletedAtDepth.clear();
  auto* a = MakeFrame<CountedFrame>(0, 0, 50, 50);
  auto* b = MakeFrame<CountedFrame>(0, 0, 50, 50);
  auto* closer = MakeFrame<Closer>(0, 0, 50, 50);
  closer->first = a;
  closer->second = b;
  SendMessageW(closer->GetHwnd(), WM_USER + 600, 0, 0);
  EXPECT_EQ(g_deleted, 0) << "closed frames live until the handler returned";
  // Each close with an empty call queue posts a wake-up of its own.
  EXPECT_EQ(CountMessages(WM_APP + 1), 2);
  CAsyncFuncWndDispatcherImpl* d = GetAsyncDispatcher();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(testing::DispatcherPeer::PendingDeletions(d), 2u);
  // One wake-up deletes both, outside the handler; a second finds nothing.
  SendMessageW(d->m_hWnd, WM_APP + 1, 0, 0);
  EXPECT_EQ(g_deleted, 2);
  EXPECT_EQ(g_deletedAtDepth, (std::vector<int>{0, 0}));
  SendMessageW(d->m_hWnd, WM_APP + 1, 0, 0);
  EXPECT_EQ(g_deleted, 2);
  PumpPending();
  EXPECT_EQ(g_deleted, 2);
  // The closer itself was never closed, so the dispatcher does not delete it and the test still
  // owns it.
  delete closer;
}

// With a call already queued, the close relies on that call's wake-up and posts none. The single
// wake-up sent by hand then does both jobs: it deletes the frame and runs the call, which stores 1
// + 2 + 3 = 6.
TEST(LumoStartup, FrameClosedWithACallQueuedPostsNoWakeUpOfItsOwn) {
  EnsureUI();
  PumpPending();
  CAsyncFuncWndDispatcherImpl* d = GetAsyncDispatcher();
  ASSERT_NE(d, nullptr);
  // Static so that a lambda without captures can reach it. It is reset separately because the
  // initializer runs only once per process.
  static int called = 0;
  called = 0;
  testing::DispatcherPeer::QueueCall(d, [](DWORD a, DWORD b, DWORD c) { called = int(a + b + c); }, 1, 2, 3);
  g_deleted = 0;
  auto* f = MakeFrame<CountedFrame>(0, 0, 50, 50);
  SendMessageW(f->GetHwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(CountMessages(WM_APP + 1), 0);
  SendMessageW(d->m_hWnd, WM_APP + 1, 0, 0);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(called, 6);
}

TEST(LumoStartup, DispatcherWindowAndShadowClass) {
  EnsureUI();
  CAsyncFuncWndDispatcherImpl* d = GetAsyncDispatcher();
  ASSERT_NE(d, nullptr);
  HWND h = d->m_hWnd;
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  EXPECT_EQ(std::wstring(cls), L"FxAsyncWndDispatcher");
  LONG style = GetWindowLongW(h, GWL_STYLE);
  EXPECT_TRUE(style & WS_CHILD);
  EXPECT_TRUE(style & WS_DISABLED);
  EXPECT_EQ(GetAncestor(h, GA_PARENT), GetDesktopWindow());
  // Timer 1 runs every 500 ms: with the manual clock, nothing before, one tick after.
  win::ManualClock& clock = testing::Clock();
  // Setting the timer again starts its 500 ms period at the clock's present time. Without this the
  // ticks would depend on how far earlier tests had advanced the clock.
  KillTimer(h, 1);
  SetTimer(h, 1, 500, nullptr);
  clock.Advance(499);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, h, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  clock.Advance(1);
  ASSERT_TRUE(PeekMessageW(&m, h, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);

  // The first call registers the class and the second reports false because the name is taken.
  // This needs a process in which nothing has registered ShadowWnd before.
  EXPECT_TRUE(RegisterShadowWndClass(nullptr));
  EXPECT_FALSE(RegisterShadowWndClass(nullptr));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"ShadowWnd", &wc));
  EXPECT_EQ(wc.style, UINT(CS_HREDRAW | CS_VREDRAW));
}

TEST(LumoStartup, RegistryFindApplyThemeAndPopups) {
  EnsureUI();
  CLMFrameRegistry** holder = GetFrameRegistry();
  ASSERT_TRUE(holder && *holder);
  CLMFrame* a = new CLMFrame();
  CLMFrame* b = new CLMFrame();
  // A live frame that is taken out of the registry by hand, so that looking it up must fail
  // although the pointer is valid.
  CLMFrame stranger;
  (*holder)->m_frames.erase(std::find((*holder)->m_frames.begin(), (*holder)->m_frames.end(), &stranger));
  size_t count = (*holder)->m_frames.size();
  for (int erase : {0, 1}) {
    EXPECT_EQ(CLMFrameRegistry::FindFrame(holder, &stranger, erase), -1);
    EXPECT_EQ((*holder)->m_frames.size(), count);
  }
  // Frames are appended as they are constructed, so a, made just before b, sits one position
  // lower.
  int posB = CLMFrameRegistry::FindFrame(holder, b, 0);
  EXPECT_EQ(CLMFrameRegistry::FindFrame(holder, a, 0), posB - 1);

  class Provider : public IThemeProvider {
   public:
    int LoadSkinResource(UINT) override { return 0; }
    int LoadSkinFile(const wchar_t*, const wchar_t*) override { return 0; }
    int ApplyToControl(CLMControl* c) override {
      seen.push_back(c);
      return 0;  // a failing application does not stop the registry
    }
    CLMControl* CreateControl(const wchar_t*, const wchar_t*) override { return nullptr; }
    CLMControl* CreateNamedControl(const wchar_t*) override { return nullptr; }
    LMImage* GetNamedImage(const wchar_t*) override { return nullptr; }
    LMImage* GetImage(UINT) override { return nullptr; }
    std::vector<CLMControl*> seen;
  } provider;
  // Clearing nSkinned makes ApplyTheme pass over a, while b keeps its initial value and is visited
  // once.
  a->Data()->nSkinned = 0;
  EXPECT_EQ(CLMFrameRegistry::ApplyTheme(holder, &provider), 1);
  EXPECT_EQ(std::count(provider.seen.begin(), provider.seen.end(), a), 0);
  EXPECT_EQ(std::count(provider.seen.begin(), provider.seen.end(), b), 1);

  CLMControl popup;
  EXPECT_EQ(CLMFrameRegistry::AttachPopup(nullptr, holder, &popup), 0) << "no frame and no main frame";
  (*holder)->m_pMainFrame = b;
  // A null frame falls back to the main frame, which is b. Attaching the same popup to b by name
  // then succeeds too, but adds no second entry.
  EXPECT_EQ(CLMFrameRegistry::AttachPopup(nullptr, holder, &popup), 1);
  EXPECT_EQ(CLMFrameRegistry::AttachPopup(b, holder, &popup), 1);
  EXPECT_EQ(b->Popups()->popups.size(), 1u) << "recorded at most once";
  CLMFrameRegistry::DetachPopup(&popup, holder, nullptr);
  EXPECT_TRUE(b->Popups()->popups.empty());
  delete a;
  delete b;
  // Destroying b also clears the main frame pointer. The count was taken with a and b registered
  // and the stranger removed, so two fewer shows that both took themselves out.
  EXPECT_EQ((*holder)->m_pMainFrame, nullptr);
  EXPECT_EQ((*holder)->m_frames.size(), count - 2);
}

class Idle : public wtl::CIdleHandler {
 public:
  // Answers true for the first two calls and false for the third (3 < 3).
  BOOL OnIdle() override { return ++calls < 3; }
  int calls = 0;
};

TEST(LumoStartup, RunMessagePumpIdlesUntilFalseAndLeavesQuit) {
  EnsureUI();
  PumpPending();
  Idle idle;
  // Something to read after the idle processing, so the pump does not wait.
  HWND h = GetAsyncDispatcher()->m_hWnd;
  // Posts WM_NULL on its third call, the same round in which Idle answers false, so a message is
  // waiting once the idling ends.
  struct Poster : wtl::CIdleHandler {
    BOOL OnIdle() override {
      if (++n == 3)
        PostMessageW(h, WM_NULL, 0, 0);
      return TRUE;
    }
    HWND h;
    int n = 0;
  } poster;
  poster.h = h;
  GetMessageLoop()->AddIdleHandler(&poster);
  GetMessageLoop()->AddIdleHandler(&idle);
  MSG msg{};
  RunMessagePump(&msg);
  EXPECT_EQ(idle.calls, 3) << "called for counts 0, 1 and 2; the third answered false";
  // Both handlers live on this test's stack and the loop keeps pointers to them, so they must be
  // removed before the test returns.
  GetMessageLoop()->RemoveIdleHandler(&idle);
  GetMessageLoop()->RemoveIdleHandler(&poster);

  PostQuitMessage(42);
  EXPECT_EQ(RunMessagePump(&msg), 42u);
  EXPECT_EQ(msg.message, UINT(WM_QUIT));
  MSG again{};
  // PM_REMOVE also takes the quit out of the queue, so it does not reach the tests that follow.
  ASSERT_TRUE(PeekMessageW(&again, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(again.message, UINT(WM_QUIT)) << "the quit message is left in the queue";
}

TEST(LumoStartup, AfterUninitializeNoFrameIsRegistered) {
  // Runs in a child process, because EnsureUI starts the library only once and later tests could
  // not bring it back. After the shutdown the holder is still there but points to null, and
  // neither the older frame nor the newer one is found.
  EXPECT_EXIT(
      {
        EnsureUI();
        CLMFrame before;
        UninitializeUI();
        CLMFrame after;
        bool ok = CLMFrameRegistry::FindFrame(GetFrameRegistry(), &before, 0) == -1 &&
                  CLMFrameRegistry::FindFrame(GetFrameRegistry(), &after, 0) == -1 && GetFrameRegistry() &&
                  *GetFrameRegistry() == nullptr;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Three entries go through one wake-up: the first is skipped, the second destroys the window and
// posts a quit with code 9, and the third still runs although it stands behind the quit.
TEST(LumoStartup, TheQuitEntryEndsTheDispatcherAndPostsTheQuit) {
  EXPECT_EXIT(
      {
        EnsureUI();
        PumpPending();
        CAsyncFuncWndDispatcherImpl* d = GetAsyncDispatcher();
        HWND h = d->m_hWnd;
        static int after = 0;
        testing::DispatcherPeer::QueueCall(d, nullptr, 5, 0, 0);  // no function, not the quit: skipped
        testing::DispatcherPeer::QueueCall(d, nullptr, WM_QUIT, 9, 0);
        testing::DispatcherPeer::QueueCall(d, [](DWORD, DWORD, DWORD) { after = 1; }, 0, 0, 0);
        SendMessageW(h, WM_APP + 1, 0, 0);
        MSG m{};
        bool quit = PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) && m.message == WM_QUIT && m.wParam == 9;
        bool ok = quit && !IsWindow(h) && GetAsyncDispatcher() == nullptr && after == 1;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LumoStartup, MessageFiltersAreAskedInReverseOrder) {
  struct Filter : wtl::CMessageFilter {
    BOOL PreTranslateMessage(MSG*) override {
      log->push_back(id);
      return consume;
    }
    std::vector<int>* log;
    int id;
    BOOL consume;
  };
  std::vector<int> log;
  Filter a{}, b{}, c{};
  a.log = b.log = c.log = &log;
  a.id = 1;
  b.id = 2;
  c.id = 3;
  a.consume = TRUE;
  b.consume = TRUE;
  c.consume = FALSE;
  wtl::CMessageLoop loop;
  loop.AddMessageFilter(&a);
  loop.AddMessageFilter(&b);
  loop.AddMessageFilter(&c);
  MSG m{};
  // The filter added last is asked first: c logs 3 and passes, b logs 2 and consumes, and a is not
  // asked.
  EXPECT_TRUE(loop.PreTranslateMessage(&m));
  EXPECT_EQ(log, (std::vector<int>{3, 2}));
}

}  // namespace
}  // namespace lumo
