// The magnetic window group: windows dragged through the driver snap to each other and to the work area, the
// main window carries its docked windows; sizing snaps its moving edge.
#include <CantixHBWrapper/PWHBMagWindow.h>
#include <CantixHBWrapper/PWHBWindow.h>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

class MagneticGroup : public WrapperTest {
 public:
  // A window of the group at (x, y) (200 x 100 unless the layout says otherwise).
  CPWHBWindow* Add(int x, int y, const wchar_t* layout = L"MagA") {
    auto w = std::make_unique<CPWHBWindow>();
    w->CreateByXtml(nullptr, TestLayout(std::wstring(L"TestWindows.xml|") + layout).c_str());
    EXPECT_TRUE(w->IsWindow());
    w->InitializeListaner();
    w->SetMagneticlyWindow();
    w->ShowWindow(SW_SHOW);
    SetWindowPos(w->GetHMainWindow(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    windows_.push_back(std::move(w));
    return windows_.back().get();
  }
  void TearDown() override {
    for (auto& w : windows_)
      w->Destroy();
    windows_.clear();
    WrapperTest::TearDown();
  }
  // Drags the window by its panel.
  void Drag(CPWHBWindow* w, int dx, int dy) {
    HWND h = w->GetHMainWindow();
    D().Drag(D().Find(h, L"panel"), POINT{5, 5}, POINT{5 + dx, 5 + dy}, 4);
  }
  // Maximised, then put back at (x, y) as 200 x 100 (it stays maximised).
  static void Maximise(CPWHBWindow* w, int x, int y) {
    ShowWindow(w->GetHMainWindow(), SW_MAXIMIZE);
    SetWindowPos(w->GetHMainWindow(), nullptr, x, y, 200, 100, SWP_NOZORDER);
    EXPECT_TRUE(IsZoomed(w->GetHMainWindow()));
  }
  static bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
  static RECT Rect(CPWHBWindow* w) {
    RECT r{};
    GetWindowRect(w->GetHMainWindow(), &r);
    return r;
  }

  std::vector<std::unique_ptr<CPWHBWindow>> windows_;
};

TEST_F(MagneticGroup, ADraggedWindowSnapsWithinTheDistanceOnly) {
  struct Case {
    int gap;       // between the dragged window's right edge and the other's left edge after the drag
    int wantLeft;  // where the dragged window ends
  } cases[] = {{7, 400}, {9, 400}, {10, 390}, {-6, 400}, {30, 370}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    CPWHBWindow* a = Add(100, 100);
    CPWHBWindow* b = Add(600, 150);  // vertical spans overlap by 50
    Drag(a, 600 - c.gap - 300, 0);
    EXPECT_EQ(c.wantLeft, Rect(a).left);
    EXPECT_EQ(100, Rect(a).top);
    EXPECT_EQ(600, Rect(b).left) << "the standing window stays";
    EXPECT_TRUE(g_PWHBMagWindow.MovingArray().empty()) << "the drag ended";
    TearDown();
    SetUp();
  }
}

TEST_F(MagneticGroup, TheCandidateMetLastInArrayOrderDecides) {
  // Both within reach of the dragged window's sides: 3 px to the right one, 5 px to the left one. The left one
  // comes later in the group's order (a larger handle), so it decides, although the other is nearer.
  CPWHBWindow* right = Add(503, 100);
  CPWHBWindow* left = Add(95, 100);
  ASSERT_LT(right->GetHMainWindow(), left->GetHMainWindow());
  CPWHBWindow* m = Add(300, 400);
  Drag(m, 0, -300);
  EXPECT_EQ(295, Rect(m).left);
  EXPECT_EQ(100, Rect(m).top);
}

TEST_F(MagneticGroup, TheWorkAreaEdgesAttract) {
  CPWHBWindow* m = Add(400, 400);
  Drag(m, 6 - 400, 936 - 400);  // left 6 px from 0, bottom 4 px above the task bar (1040)
  EXPECT_EQ(0, Rect(m).left);
  EXPECT_EQ(1040, Rect(m).bottom);
}

TEST_F(MagneticGroup, TheMainWindowCarriesItsDockedWindowsAndOthersMoveAlone) {
  CPWHBWindow* main = Add(600, 100);
  main->SetMainMagneticlyWindow();
  CPWHBWindow* docked = Add(400, 150);    // its right edge on the main window's left edge
  CPWHBWindow* hidden = Add(400, 250);    // under the docked one, hidden: carried through it
  CPWHBWindow* loose = Add(1000, 600);    // touches nothing
  CPWHBWindow* zoomed = Add(800, 100);    // touches the main window's right edge, but is maximised
  hidden->ShowWindow(SW_HIDE);
  Maximise(zoomed, 800, 100);
  RECT zoomedBefore = Rect(zoomed);

  Drag(main, 50, 200);
  EXPECT_EQ(650, Rect(main).left);
  EXPECT_EQ(300, Rect(main).top);
  EXPECT_EQ(450, Rect(docked).left);
  EXPECT_EQ(350, Rect(docked).top);
  EXPECT_EQ(450, Rect(hidden).left);
  EXPECT_EQ(450, Rect(hidden).top);
  EXPECT_EQ(1000, Rect(loose).left);
  EXPECT_TRUE(Same(zoomedBefore, Rect(zoomed))) << "a maximised window is never carried";

  // Another window of the group moves alone.
  Drag(docked, 0, 300);
  EXPECT_EQ(650, Rect(main).left);
  EXPECT_EQ(300, Rect(main).top);
  EXPECT_EQ(450, Rect(hidden).top);
}

TEST_F(MagneticGroup, MaximisedWindowsAreNoMagnetsAndKeepTheirPosition) {
  CPWHBMagWindow group;
  CPWHBWindow* m = Add(100, 600);
  CPWHBWindow* zoomed = Add(600, 100);
  HWND hm = m->GetHMainWindow(), hz = zoomed->GetHMainWindow();
  group.AddChildWindow(hm);
  group.AddChildWindow(hz);
  Maximise(zoomed, 600, 100);
  group.PutInFunction_OnLButtonDown(hm);
  ASSERT_EQ(1u, group.MovingArray().size());
  EXPECT_EQ(1u, group.StandingArray().size()) << "only the work area stands";
  // The right edge 4 px from the maximised window's left edge, spans overlapping: no snap.
  WINDOWPOS pos{hm, nullptr, 396, 150, 200, 100, 0};
  group.PutInFunction_OnWindowPosChanging(hm, &pos);
  EXPECT_EQ(396, pos.x);
  EXPECT_EQ(150, pos.y);
  // Moving the maximised window itself is left alone.
  group.PutInFunction_OnLButtonDown(hz);
  WINDOWPOS zpos{hz, nullptr, 3, 3, 0, 0, 0};
  group.PutInFunction_OnWindowPosChanging(hz, &zpos);
  EXPECT_EQ(3, zpos.x);
  EXPECT_EQ(3, zpos.y);
  group.PutInFunction_OnLButtonUp(hz);
  EXPECT_TRUE(group.MovingArray().empty());
  // No drag in progress: nothing snaps.
  WINDOWPOS idle{hm, nullptr, 6, 600, 0, 0, 0};
  group.PutInFunction_OnWindowPosChanging(hm, &idle);
  EXPECT_EQ(6, idle.x);
  TakeAsserts();
  group.PutInFunction_OnWindowPosChanging(hm, nullptr);
  EXPECT_EQ(std::vector<std::wstring>{L"lpwndpos"}, TakeAsserts());
}

TEST_F(MagneticGroup, SizingSnapsTheMovingEdge) {
  struct Case {
    UINT edge;
    RECT proposed, want;
  } cases[] = {
      // The other window stands at (600, 100, 800, 200).
      {WMSZ_RIGHT, {100, 100, 593, 200}, {100, 100, 600, 200}},
      {WMSZ_BOTTOMRIGHT, {100, 100, 590, 1035}, {100, 100, 590, 1040}},  // 10 px: no snap sideways
      {WMSZ_LEFT, {805, 100, 1000, 200}, {800, 100, 1000, 200}},
      {WMSZ_TOP, {100, 8, 400, 200}, {100, 0, 400, 200}},  // the work area's top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    CPWHBWindow* other = Add(600, 100);
    CPWHBWindow* w = Add(100, 100);
    RECT r = c.proposed;
    tagBaseArg arg{};
    arg.uMsg = HBMSG_SIZING;
    arg.wParam = c.edge;
    arg.lParam = reinterpret_cast<LPARAM>(&r);
    w->OnHBMsg_Sizing(&arg, nullptr, nullptr, nullptr);
    w->OnHBMsg_NCLButtonUp(&arg, nullptr, nullptr, nullptr);  // as the engine's size loop ends
    EXPECT_TRUE(Same(c.want, r)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    (void)other;
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace hbwtest
