// The window wrapper: creation from layouts, keeping on screen, closing through the virtual handlers, styles,
// messages, the modal run and centring.
#include <CantixHBWrapper/PWHBWindow.h>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

class TestWindow : public CPWHBWindow {
 public:
  BOOL OnUserClose() override { return ++asked, allowClose; }
  HRESULT OnHBEvent_Destroy(INVData* data) override {
    ++destroyed;
    return CPWHBWindow::OnHBEvent_Destroy(data);
  }
  BOOL allowClose = TRUE;
  int asked = 0, destroyed = 0;
};

using WindowWrapper = WrapperTest;

std::unique_ptr<TestWindow> Make(const wchar_t* name, bool keepOnScreen = true, HWND parent = nullptr) {
  auto w = std::make_unique<TestWindow>();
  w->CreateByXtml(parent, WrapperTest::TestLayout(std::wstring(L"TestWindows.xml|") + name).c_str(), keepOnScreen);
  EXPECT_TRUE(w->IsWindow());
  w->InitializeListaner();
  w->ShowWindow(SW_SHOW);
  return w;
}

POINT Where(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return POINT{r.left, r.top};
}

TEST_F(WindowWrapper, KeepsAMovedWindowOnTheVirtualScreen) {
  struct Case {
    const wchar_t* layout;
    bool keep;
    int x, y, wantX, wantY;
  } cases[] = {
      {L"Plain", true, -350, 100, -250, 100},  // right edge at 50: back by 100, not to the edge
      {L"Plain", true, 1900, 100, 1820, 100},  {L"Plain", true, 100, 1000, 100, 980},
      {L"Plain", true, -300, -200, -300, -200},  // 100 pixels still on the screen both ways
      {L"Plain", true, -300, -250, -300, -150},
      {L"Plain", true, 500, 400, 500, 400},    {L"Narrow", true, -20, -5, 0, 0},
      {L"Narrow", true, 1900, 1060, 1840, 1020}, {L"Plain", false, -350, 1000, -350, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.layout) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    auto w = Make(c.layout, c.keep);
    HWND h = w->GetHMainWindow();
    SetWindowPos(h, nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    POINT p = Where(h);
    EXPECT_EQ(c.wantX, p.x);
    EXPECT_EQ(c.wantY, p.y);
    w->Destroy();
    EXPECT_FALSE(w->IsWindow());
  }
}

TEST_F(WindowWrapper, AMoveWithoutMovingIsLeftAlone) {
  auto w = Make(L"Plain");
  WINDOWPOS pos{w->GetHMainWindow(), nullptr, -350, 1000, 400, 300, SWP_NOMOVE};
  tagBaseArg arg{};
  arg.uMsg = HBMSG_POSCHANGING;
  arg.lParam = reinterpret_cast<LPARAM>(&pos);
  EXPECT_EQ(0, w->OnHBMsg_PosChanging(&arg, nullptr, nullptr, nullptr));
  EXPECT_EQ(-350, pos.x);
  EXPECT_EQ(1000, pos.y);
  pos.flags = 0;
  w->OnHBMsg_PosChanging(&arg, nullptr, nullptr, nullptr);
  EXPECT_EQ(-250, pos.x);
  EXPECT_EQ(980, pos.y);
  w->Destroy();
}

TEST_F(WindowWrapper, OnUserCloseDecidesAndDestroyTakesEverythingDown) {
  auto w = Make(L"Plain");
  HWND h = w->GetHMainWindow();
  w->allowClose = FALSE;
  w->CloseWindow();
  D().Pump();
  EXPECT_EQ(1, w->asked);
  EXPECT_TRUE(w->IsWindow()) << "OnUserClose answered 0";
  EXPECT_TRUE(IsWindow(h));
  w->allowClose = TRUE;
  w->CloseWindow();
  D().Pump();
  EXPECT_EQ(2, w->asked);
  EXPECT_EQ(1, w->destroyed) << "the derived override receives the destroy event";
  EXPECT_FALSE(w->IsWindow());
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(nullptr, w->GetHMainWindow());
  SIZE s = w->GetSize();
  EXPECT_EQ(0, s.cx);
  RECT r{1, 1, 1, 1};
  EXPECT_EQ(0, w->GetWindowRect(&r));
  EXPECT_EQ(0, r.right);
  // The wrapper may be created again.
  w->CreateByXtml(nullptr, TestLayout(L"TestWindows.xml|Narrow").c_str());
  EXPECT_TRUE(w->IsWindow());
  EXPECT_EQ(80, w->GetSize().cx);
  w->Destroy();
}

TEST_F(WindowWrapper, FailedCreationAssertsAndLeavesNoWindow) {
  struct Case {
    std::wstring reference;
    const wchar_t* assertion;
  } cases[] = {{L"", L"wcslen(lpszXml) != 0"},
               {TestLayout(L"TestWindows.xml|Missing"), L"m_pWnd"},
               {TestLayout(L"TestWindows.xml|NoWindow"), L"m_pWnd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.reference));
    TestWindow w;
    TakeAsserts();
    w.CreateByXtml(nullptr, c.reference.c_str());
    EXPECT_FALSE(w.IsWindow());
    auto asserts = TakeAsserts();
    ASSERT_FALSE(asserts.empty());
    EXPECT_EQ(c.assertion, asserts.back());
    EXPECT_EQ(E_FAIL, w.DoModal(1));
  }
  TestWindow w;
  TakeLines();
  w.SetAeroType(2);
  EXPECT_EQ(1, CountWith(TakeLines(), L"Assert failed!! File:PWHBWindow, line:"));
}

TEST_F(WindowWrapper, AeroTypesSetTheirLayeredStyleAndOtherTypesNone) {
  struct Case {
    int type;
    const wchar_t* style;
  } cases[] = {{2, L"MelodexWindow_Layered"}, {9, L"minimorewnd_layered"}, {6, L""}, {12, L""}, {0, L""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto w = Make(L"Plain");
    w->SetAeroType(c.type);
    CComBSTR style;
    static_cast<IHBWin*>(*w)->get_LayeredStyle(&style);
    EXPECT_EQ(c.style, std::wstring(style.m_str ? style.m_str : L""));
    EXPECT_EQ(0, w->GetAeroType()) << "without the client's main window the type does not stay";
    w->Destroy();
  }
}

TEST_F(WindowWrapper, UserMessagesAreAssertedAndSentAllTheSame) {
  auto w = Make(L"Plain");
  TakeAsserts();
  D().Log().Clear();
  w->SendMessageW(WM_NULL, 0, 0);
  EXPECT_TRUE(TakeAsserts().empty());
  w->SendMessageW(0x0400, 7, 8);
  EXPECT_EQ(std::vector<std::wstring>{L"!\"禁止发送非系统消息，此类消息无法通过HB监听到，需要hook winproc！\""},
            TakeAsserts());
  EXPECT_EQ(1, D().Log().Records(HBMSG_USER)) << "the window got it";
  w->PostMessageW(0x0401, 0, 0);
  EXPECT_EQ(1u, TakeAsserts().size());
  D().Pump();
  EXPECT_EQ(2, D().Log().Records(HBMSG_USER));
  w->Destroy();
}

TEST_F(WindowWrapper, ModalRunDisablesTheParentUntilTheWindowCloses) {
  auto owner = Make(L"MagB");
  HWND parent = owner->GetHMainWindow();
  auto w = Make(L"Plain", true, parent);
  EXPECT_EQ(parent, w->GetParentHwnd());
  EXPECT_EQ(parent, GetWindow(w->GetHMainWindow(), GW_OWNER));
  bool ran = false;
  D().OnWindow(L"Plain", [&](hb::test::Driver& d, HWND h) {
    ran = true;
    EXPECT_FALSE(IsWindowEnabled(parent));
    w->CloseWindow();
  });
  EXPECT_EQ(HBCLOSE_DEFAULT, w->DoModal(HBMODAL_DISABLEOWNER));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(IsWindowEnabled(parent));
  EXPECT_FALSE(w->IsWindow());
  owner->Destroy();
}

TEST_F(WindowWrapper, CenterWindowUsesTheOwnerOrTheWorkArea) {
  auto owner = Make(L"MagB");  // 200 x 100 at (600, 100): centre (700, 150)
  auto w = Make(L"Plain", false, owner->GetHMainWindow());  // 400 x 300
  HWND h = w->GetHMainWindow();
  EXPECT_TRUE(CPWHBWindow::CenterWindow(h, nullptr));
  EXPECT_EQ(500, Where(h).x);
  EXPECT_EQ(0, Where(h).y) << "not clamped to the area";
  owner->ShowWindow(SW_HIDE);
  EXPECT_TRUE(CPWHBWindow::CenterWindow(h, nullptr));
  EXPECT_EQ(760, Where(h).x) << "a hidden centre is dropped: the work area (0, 0, 1920, 1040)";
  EXPECT_EQ(370, Where(h).y);
  w->Destroy();
  owner->Destroy();
}

}  // namespace
}  // namespace hbwtest
