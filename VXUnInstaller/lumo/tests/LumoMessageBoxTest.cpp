// The normal frame's caption and its double click, and the message box: its buttons, results and styles.
#include <gtest/gtest.h>
#include <win/window.h>

#include "LumoTestSupport.h"
#include "lumo/LMNormalFrame.h"
#include "lumo/LMTheme.h"

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace lumo {
namespace {

class WithSkin : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureUI();
    ASSERT_EQ(1, provider.LoadSkinResource(102));
    CThemeManager::Instance().SetProvider(&provider);
  }
  void TearDown() override { CThemeManager::Instance().SetProvider(nullptr); }
  CThemeProviderDefault provider;
};

RECT RectOf(CLMControl* c) { return c->Data()->rc; }

void ClickAt(HWND h, int x, int y) {
  PostMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

using LumoMessageBox = WithSkin;

TEST_F(LumoMessageBox, ButtonsByFlags) {
  struct Case {
    DWORD flags;
    int okX, cancelX;  // -1: no such button
  } cases[] = {{8, 137, -1}, {24, 160, 226}, {16, -1, 137}, {0, -1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    CLMMessageBox box(L"Uninstall Vocora?", c.flags);
    ASSERT_NE(nullptr, box.GetHwnd());
    EXPECT_EQ(c.okX >= 0, box.m_pOk != nullptr);
    EXPECT_EQ(c.cancelX >= 0, box.m_pCancel != nullptr);
    if (box.m_pOk) {
      EXPECT_EQ((RECT{c.okX, 126, c.okX + 56, 154}), RectOf(box.m_pOk));
      EXPECT_EQ(2, box.m_pOk->Record().nState);  // highlighted from the start
    }
    if (box.m_pCancel) {
      EXPECT_EQ((RECT{c.cancelX, 126, c.cancelX + 56, 154}), RectOf(box.m_pCancel));
    }
    ASSERT_NE(nullptr, box.m_pCloseButton);
    EXPECT_EQ((RECT{273, 10, 285, 22}), RectOf(box.m_pCloseButton));
    ASSERT_NE(nullptr, box.m_pLogo);
    EXPECT_EQ((RECT{15, 6, 35, 26}), RectOf(box.m_pLogo));
    EXPECT_EQ((RECT{20, 50, 280, 105}), RectOf(box.m_pText));
    EXPECT_EQ(nullptr, box.m_pMaxButton);  // the skin has no "max_button"
    EXPECT_EQ(8, box.FrameData()->nBorderKind);
    LONG ex = GetWindowLongW(box.GetHwnd(), GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(ex & WS_EX_APPWINDOW);
    wchar_t title[32] = {};
    GetWindowTextW(box.GetHwnd(), title, 32);
    EXPECT_STREQ(L"Vocora", title);
  }
}

TEST_F(LumoMessageBox, Results) {
  struct Case {
    const char* what;
    DWORD flags;
    int x, y;  // a click, or -1 for Esc
    int result;
  } cases[] = {
      {"esc", 8, -1, -1, 1},      {"esc without buttons", 0, -1, -1, 1},
      {"ok", 24, 188, 140, 0},    {"cancel", 24, 254, 140, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CLMMessageBox box(L"Close the running client?", c.flags);
    HWND h = box.GetHwnd();
    if (c.x < 0)
      PostMessageW(h, WM_KEYDOWN, VK_ESCAPE, 0);
    else
      ClickAt(h, c.x, c.y);
    EXPECT_EQ(c.result, box.DoModal());
  }
}

TEST_F(LumoMessageBox, CloseButtonEndsTheBox) {
  // A real press and release on the close button, which lies in the caption: the button takes the press, so the
  // caption's drag does not start and eat the release. Outside a modal run that closes the window, and the
  // dispatcher deletes the box.
  auto* box = new CLMMessageBox(L"x", 24);
  ASSERT_NE(nullptr, box->m_pCloseButton);
  const RECT close = RectOf(box->m_pCloseButton);
  ASSERT_LT(close.top, 32) << "the close button lies in the caption";
  HWND h = box->GetHwnd();
  ClickAt(h, (close.left + close.right) / 2, (close.top + close.bottom) / 2);
  testing::PumpPending();
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(LumoMessageBox, KeysEndingAModalRun) {
  // Outside a modal run Esc closes the window, and the dispatcher deletes the box.
  auto* box = new CLMMessageBox(L"x", 24);
  HWND h = box->GetHwnd();
  MSG f4{h, WM_SYSKEYDOWN, VK_F4, 0, 0, {0, 0}};
  EXPECT_FALSE(box->PreTranslateMessage(&f4));  // F4 without Alt is no close
  MSG other{h, WM_CHAR, VK_ESCAPE, 0, 0, {0, 0}};
  EXPECT_FALSE(box->PreTranslateMessage(&other));
  MSG esc{h, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
  EXPECT_TRUE(box->PreTranslateMessage(&esc));
  testing::PumpPending();
  EXPECT_FALSE(IsWindow(h));
}

const char kMaxSkin[] =
    "<root><Controls><Control class=\"DoubleStatusImageButton\" name=\"max_button\" normal1=\"185\""
    " normal2=\"184\"/></Controls></root>";

class LumoNormalFrame : public WithSkin {
 protected:
  void SetUp() override {
    WithSkin::SetUp();
    SkinXmlDocument document;
    ASSERT_TRUE(ParseSkinText(&document, kMaxSkin));
    provider.ParseSkin(document);
  }
  CLmNormalFrame* Make(int left, int top, BYTE maximise) {
    auto* f = new CLmNormalFrame();
    f->m_bCaptionDrag = 0;  // the frame's drag waits for a real release
    f->CreateCaption(nullptr, nullptr, L"frame_back_ground_black", L"Vocora", nullptr, 0, maximise, 1, 1, left,
                     top, left + 300, top + 168);
    return f;
  }
  static void Press(CLmNormalFrame* f, int y) {
    CLMMouseSignalArgs a;
    a.m_nX = 100;
    a.m_nY = y;
    f->OnLButtonDown(&a);
  }
  static RECT Window(CLMFrame* f) {
    RECT rc;
    ::GetWindowRect(f->GetHwnd(), &rc);
    return rc;
  }
};

TEST_F(LumoNormalFrame, CaptionLayoutByHeight) {
  CLmNormalFrame* f = Make(0, 0, 0);
  struct Case {
    int height;
    RECT background, logo, title, close;
  } cases[] = {
      {32, {0, 0, 300, 36}, {15, 5, 40, 30}, {45, 6, 95, 31}, {273, 10, 285, 22}},
      {40, {0, 0, 300, 44}, {15, 9, 40, 34}, {45, 10, 95, 35}, {273, 14, 285, 26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    f->SetCaptionHeight(c.height);
    EXPECT_EQ(c.background, RectOf(f->m_pBackground));
    EXPECT_EQ(c.logo, RectOf(f->m_pLogo));
    EXPECT_EQ(c.title, RectOf(f->m_pTitle));
    EXPECT_EQ(c.close, RectOf(f->m_pCloseButton));
  }
  delete f;
}

TEST_F(LumoNormalFrame, DoubleClickInTheCaptionMaximisesAndRestores) {
  CLmNormalFrame* a = Make(10, 20, 1);
  CLmNormalFrame* b = Make(50, 60, 1);
  ASSERT_NE(nullptr, a->m_pMaxButton);
  RECT work = GetMonitorWorkArea(a);
  RECT placeA = Window(a), placeB = Window(b);
  Press(a, 32);  // y equal to the caption height is in the caption
  Press(a, 32);
  EXPECT_EQ(work, Window(a));
  EXPECT_EQ(1, a->m_pMaxButton->Record().nStatus);
  Press(b, 5);
  Press(b, 5);
  EXPECT_EQ(work, Window(b));
  Press(a, 5);
  Press(a, 5);
  EXPECT_EQ(placeA, Window(a));  // its own place, not b's
  Press(b, 5);
  Press(b, 5);
  EXPECT_EQ(placeB, Window(b));
  // Below the caption, or a second press after the timer ran out, toggles nothing.
  Press(a, 33);
  Press(a, 33);
  EXPECT_EQ(placeA, Window(a));
  Press(a, 5);
  testing::Clock().Advance(500 + GetDoubleClickTime());
  testing::PumpPending();
  Press(a, 5);
  EXPECT_EQ(placeA, Window(a));
  delete a;
  delete b;
}

TEST_F(LumoNormalFrame, WithoutMaximiseButtonDoubleClickTogglesNothing) {
  CThemeProviderDefault bare;  // the shipped skin alone: no "max_button"
  ASSERT_EQ(1, bare.LoadSkinResource(102));
  CThemeManager::Instance().SetProvider(&bare);
  CLmNormalFrame* f = Make(10, 20, 1);
  EXPECT_EQ(nullptr, f->m_pMaxButton);
  RECT place = Window(f);
  Press(f, 5);
  Press(f, 5);
  EXPECT_EQ(place, Window(f));
  delete f;
}

}  // namespace
}  // namespace lumo
