// The control base: layout, mouse routing, focus and tab order, capture, signals, radio groups, deletion.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "LumoTestSupport.h"
#include "lumo/LMControl.h"
#include "lumo/LMFrameImpl.h"

namespace lumo {
namespace {

using testing::EnsureUI;
using testing::FixedLayout;
using testing::MakeFrame;

// A control that records what reaches it and answers presses as told.
class Probe : public CLMControl {
 public:
  // The log is borrowed, so it must outlive the probe; with nullptr nothing is recorded. Several
  // probes may share one log, and the name in front of each entry then shows who was called and in
  // which order.
  explicit Probe(std::vector<std::string>* log = nullptr, const char* name = "") : m_log(log), m_name(name) {}
  void OnMouseEnter(CLMMouseSignalArgs* a) override {
    Note("enter");
    CLMControl::OnMouseEnter(a);
  }
  void OnMouseLeave(CLMMouseSignalArgs* a) override {
    Note("leave");
    CLMControl::OnMouseLeave(a);
  }
  void OnMouseMove(CLMMouseSignalArgs* a) override {
    Note("move");
    CLMControl::OnMouseMove(a);
  }
  // Doesn't call the base, so the answer given back is exactly the one the test chose. The enter,
  // leave, move and paint handlers do pass the call on, after noting it.
  int OnLButtonDown(CLMMouseSignalArgs*) override {
    Note("down");
    return m_nPressAnswer;
  }
  int OnLButtonUp(CLMMouseSignalArgs*) override {
    Note("up");
    return 1;
  }
  void OnPaint(CLMPaintSignalArgs* a) override {
    Note("paint");
    CLMControl::OnPaint(a);
  }
  void KillFocus() override { Note("kill"); }
  // Zero makes the window give up the mouse capture straight after the press; the default 1 keeps
  // it until the release.
  int m_nPressAnswer = 1;

 private:
  void Note(const char* what) {
    if (m_log)
      m_log->push_back(m_name + ":" + what);
  }
  std::vector<std::string>* m_log;
  std::string m_name;
};

// Coordinates are relative to the parent. Order of calls matters: a probe added later lies above
// the earlier ones, which the routing and theme tests rely on.
Probe* AddProbe(CLMControl* parent, int l, int t, int w, int h, std::vector<std::string>* log = nullptr,
                const char* name = "") {
  auto* p = new Probe(log, name);
  p->SetLayout(FixedLayout(l, t, w, h), 0);
  p->Data()->layout = FixedLayout(l, t, w, h);
  CLMControl::AddChild(p, parent);
  return p;
}

TEST(LumoControl, CalcLayoutRectTable) {
  struct Case {
    const char* name;
    CLMLayout layout;
    RECT parent;
    RECT expected;
  };
  // A layout from its set fields: {field, value} pairs, each also setting its has-flag.
  auto make = [](std::initializer_list<std::pair<const char*, int>> fields) {
    CLMLayout l;
    for (const auto& [name, v] : fields) {
      std::string f = name;
      if (f == "hmode") l.nHorzMode = v;
      // Value and flag are set together, because the flag is what tells a field set to 0 from one
      // that was not set at all.
      if (f == "vmode") l.nVertMode = v;
      if (f == "left") l.nLeft = v, l.bHasLeft = 1;
      if (f == "right") l.nRight = v, l.bHasRight = 1;
      if (f == "width") l.nWidth = v, l.bHasWidth = 1;
      if (f == "top") l.nTop = v, l.bHasTop = 1;
      if (f == "bottom") l.nBottom = v, l.bHasBottom = 1;
      if (f == "height") l.nHeight = v, l.bHasHeight = 1;
      if (f == "centre-line") l.nLeft = v;  // the line of centre mode, with no has-flag
    }
    return l;
  };
  // Left is 5 + 10 = 15 and right is 15 + 30 = 45. The vertical edges have nothing set and come
  // out as 0, not as the parent's top of 5.
  const CLMLayout leftWidth = make({{"left", 10}, {"width", 30}});
  // Odd remainders round down: (100 - 5) / 2 = 47 and (50 - 3) / 2 = 23, with the far edges at 47
  // + 5 = 52 and 23 + 3 = 26.
  const CLMLayout centred = make({{"hmode", 1}, {"vmode", 1}, {"width", 5}, {"height", 3}});
  // In vertical centre mode the bottom distance gives a line to centre on, not an edge: 100 - 20 =
  // 80, and a height of 10 around it runs from 75 to 85.
  const CLMLayout vertBottom = make({{"vmode", 1}, {"bottom", 20}, {"height", 10}});
  // With both edges set the width follows from them: 4 to 200 - 6 = 194. Vertically the bottom is
  // 100 - 5 = 95 and the top 95 - 8 = 87.
  const CLMLayout stretched = make({{"left", 4}, {"right", 6}, {"bottom", 5}, {"height", 8}});
  // The line is at 40 and the width 7, so the left edge is 36.5 rounded down to 36, and the right
  // is 36 + 7 = 43. Halving the width first would give 37 instead.
  const CLMLayout horzCentre = make({{"hmode", 1}, {"centre-line", 40}, {"width", 7}});
  const Case cases[] = {
      {"left and width only", leftWidth, {5, 5, 100, 100}, {15, 0, 45, 0}},
      {"centred on both axes", centred, {0, 0, 100, 50}, {47, 23, 52, 26}},
      {"vertical centre with bottom", vertBottom, {0, 0, 200, 100}, {0, 75, 0, 85}},
      {"nothing set", CLMLayout{}, {0, 0, 200, 100}, {0, 0, 0, 0}},
      {"both edges and height from the bottom", stretched, {0, 0, 200, 100}, {4, 87, 194, 95}},
      {"horizontal centre line, odd width", horzCentre, {0, 0, 200, 100}, {36, 0, 43, 0}},
  };
  CLMControl c;
  for (const auto& k : cases) {
    // Starts at -1 so that an edge CalcLayoutRect fails to write can't pass for an expected 0.
    RECT r{-1, -1, -1, -1};
    c.CalcLayoutRect(&r, k.parent, k.layout);
    EXPECT_EQ(r.left, k.expected.left) << k.name;
    EXPECT_EQ(r.top, k.expected.top) << k.name;
    EXPECT_EQ(r.right, k.expected.right) << k.name;
    EXPECT_EQ(r.bottom, k.expected.bottom) << k.name;
  }
}

TEST(LumoControl, MouseRoutingHitsTopmostVisibleAndEnterIgnoresVisibility) {
  std::vector<std::string> log;
  CLMControl root;
  root.MoveWindow(RECT{0, 0, 200, 200});
  AddProbe(&root, 0, 0, 100, 100, &log, "a");
  Probe* b = AddProbe(&root, 50, 50, 100, 100, &log, "b");
  // The point (75, 75) lies in both probes, a reaching to 100 and b starting at 50. Only b, the
  // later one, may be told, and it gets the enter before the move.
  CLMMouseSignalArgs at;
  at.m_nX = 75;
  at.m_nY = 75;
  root.OnMouseMove(&at);
  EXPECT_EQ(root.Data()->pHovered, b);
  EXPECT_EQ(log, (std::vector<std::string>{"b:enter", "b:move"}));

  // A hidden control on top: the move passes it, the entry does not.
  Probe* hidden = AddProbe(&root, 60, 60, 50, 50, &log, "h");
  hidden->Data()->nVisible = 0;
  log.clear();
  root.OnMouseMove(&at);
  EXPECT_EQ(root.Data()->pHovered, b);
  // Cleared so that the entry has to pick a child afresh. It picks the hidden one, because this
  // path looks at position alone; a change that made it check visibility would alter what is
  // pinned here.
  root.Data()->pHovered = nullptr;
  root.OnMouseEnter(&at);
  EXPECT_EQ(root.Data()->pHovered, hidden);

  // Off every child: the hovered one gets the leave.
  CLMMouseSignalArgs off;
  // Inside the root but right of both visible probes, which end at 100 and 150.
  off.m_nX = 190;
  off.m_nY = 5;
  // The entry above left the hidden probe as the hovered one, so b is put back to be the one that
  // gets the leave.
  root.Data()->pHovered = b;
  log.clear();
  root.OnMouseMove(&off);
  EXPECT_EQ(root.Data()->pHovered, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b:leave"}));
}

TEST(LumoControl, TabOrderSkipsUnusableAndShiftTabWraps) {
  CLMControl root;
  root.MoveWindow(RECT{0, 0, 200, 200});
  Probe* hidden = AddProbe(&root, 0, 0, 10, 10);
  Probe* disabled = AddProbe(&root, 0, 20, 10, 10);
  Probe* usable = AddProbe(&root, 0, 40, 10, 10);
  Probe* last = AddProbe(&root, 0, 60, 10, 10);
  for (Probe* p : {hidden, disabled, usable, last})
    p->Data()->nFocusable = 1;
  hidden->Data()->nVisible = 0;
  disabled->Data()->nEnabled = 0;
  root.Data()->pTabOrder = new CLMTabOrder();
  root.Data()->pTabOrder->controls = {hidden, disabled, usable, last};

  CLMKeySignalArgs tab;
  tab.m_nKey = VK_TAB;
  // With nothing focused, the search starts at the front, passes the hidden entry 0 and the
  // disabled entry 1, and stops at entry 2.
  EXPECT_EQ(root.OnKeyDown(&tab), 1);
  EXPECT_EQ(root.Data()->pFocused, usable);
  EXPECT_EQ(root.Data()->pTabOrder->nIndex, 2);

  // Shift+Tab from the first entry wraps to the last usable one.
  root.Data()->pFocused = hidden;
  tab.m_nShift = 1;
  root.OnKeyDown(&tab);
  EXPECT_EQ(root.Data()->pFocused, last);

  // Nothing usable: no focus change, index -1.
  usable->Data()->nEnabled = 0;
  // One entry drops out by being disabled and the other by being hidden, so all four are now
  // unusable. The search has to end after going round once instead of looping, and reports this
  // with nullptr and index -1.
  last->Data()->nVisible = 0;
  root.Data()->pFocused = nullptr;
  EXPECT_EQ(root.FocusNext(), nullptr);
  EXPECT_EQ(root.Data()->pTabOrder->nIndex, -1);
}

TEST(LumoControl, PressAnsweredZeroReleasesCaptureAtOnce) {
  struct Case {
    int answer;
    bool captureAfterDown;
  };
  // Each case builds its own frame, so capture or pressed state from one can't leak into the
  // other.
  for (const Case k : {Case{0, false}, Case{1, true}}) {
    CLMFrame* frame = MakeFrame(10, 10, 200, 100);
    std::vector<std::string> log;
    Probe* p = AddProbe(frame, 10, 10, 50, 50, &log, "p");
    p->m_nPressAnswer = k.answer;
    HWND h = frame->GetHwnd();
    SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    // The capture is kept in two places, the system's capture window and the frame window's
    // m_pCaptureControl, and both must agree after the press.
    EXPECT_EQ(GetCapture() == h, k.captureAfterDown) << k.answer;
    EXPECT_EQ(frame->WindowObject()->m_pCaptureControl == p, k.captureAfterDown);
    SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(frame->Data()->pPressed, nullptr);
    // The pointer hasn't moved off the probe, yet with the answer 0 it never sees the release: an
    // up is passed on only to a control that kept the press.
    bool sawUp = std::find(log.begin(), log.end(), "p:up") != log.end();
    EXPECT_EQ(sawUp, k.captureAfterDown);
    delete frame;
  }
}

class Receiver {
 public:
  void OnEvent(CLMControl*, CLMSignalArgs*) {
    ++calls;
    // The flag is cleared before connecting, so later emits don't add the other receiver again.
    if (connectOther && other) {
      connectOther = false;
      signal->Connect(other, &Receiver::OnEvent);
    }
  }
  int calls = 0;
  bool connectOther = false;
  Receiver* other = nullptr;
  CLMSignal* signal = nullptr;
};

TEST(LumoControl, SignalConnectDisconnectAndConnectDuringEmit) {
  CLMSignal sig;
  Receiver r;
  CLMSignalArgs args;
  sig.Emit(nullptr, &args);  // never connected: nothing happens
  sig.Connect(&r, &Receiver::OnEvent);
  // Connecting the same receiver twice makes two slots, and one Disconnect takes away just one of
  // them. The emit below therefore calls r once.
  sig.Connect(&r, &Receiver::OnEvent);
  sig.Disconnect(&r);
  EXPECT_EQ(sig.SlotCount(), 1u);
  sig.Emit(nullptr, &args);
  EXPECT_EQ(r.calls, 1);

  Receiver late;
  r.connectOther = true;
  r.other = &late;
  r.signal = &sig;
  // While r is being called the slot list grows from one to two, and the same emit goes on to the
  // new slot. Code that loops over the slots must cope with the list changing under it.
  sig.Emit(nullptr, &args);
  EXPECT_EQ(late.calls, 1) << "a slot connected during an emit is called in it";
  EXPECT_EQ(sig.SlotCount(), 2u);
}

TEST(LumoControl, RadioGroupSelection) {
  CLMControl container;
  container.MoveWindow(RECT{0, 0, 100, 100});
  Probe* a = AddProbe(&container, 0, 0, 10, 10);
  Probe* b = AddProbe(&container, 0, 20, 10, 10);
  Probe* off = AddProbe(&container, 0, 40, 10, 10);
  for (Probe* p : {a, b, off})
    p->m_dwRadioGroup = 7;
  off->Data()->nEnabled = 0;

  // No entry exists for group 7 yet, so this call makes it. A checked box has visual state 4, an
  // unchecked one 0.
  a->SelectRadioInGroup(&container);  // group absent
  EXPECT_EQ(container.Data()->radioGroups[7], a);
  EXPECT_EQ(a->m_nChecked, 1);
  EXPECT_EQ(a->m_nVisualState, 4);

  b->SelectRadioInGroup(&container);  // another box checked
  EXPECT_EQ(container.Data()->radioGroups[7], b);
  EXPECT_EQ(a->m_nChecked, 0);
  EXPECT_EQ(a->m_nVisualState, 0);
  EXPECT_EQ(b->m_nVisualState, 4);

  // Selecting the box that is already checked doesn't toggle it off.
  b->SelectRadioInGroup(&container);  // the same box: nothing
  EXPECT_EQ(b->m_nChecked, 1);

  // A refused selection must leave both sides as they were: the group still points to b, and the
  // box stays unchecked.
  off->SelectRadioInGroup(&container);  // not enabled in its tree
  EXPECT_EQ(container.Data()->radioGroups[7], b);
  EXPECT_EQ(off->m_nChecked, 0);
}

TEST(LumoControl, DeletingHoveredFocusedPressedChildLeavesNoDanglingPointers) {
  CLMFrame* frame = MakeFrame(10, 10, 200, 100);
  std::vector<std::string> log;
  Probe* p = AddProbe(frame, 10, 10, 50, 50, &log, "p");
  // Being focusable lets the press below move the focus here. Together with the tab order and the
  // radio group set next, the frame ends up holding the probe in seven places, and deletion has to
  // clear each of them.
  p->Data()->nFocusable = 1;
  frame->Data()->pTabOrder = new CLMTabOrder();
  frame->Data()->pTabOrder->controls = {p};
  frame->Data()->radioGroups[1] = p;
  HWND h = frame->GetHwnd();
  SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  // These must hold before the delete; otherwise the nullptr checks after it would pass without
  // proving anything.
  ASSERT_EQ(frame->Data()->pHovered, p);
  ASSERT_EQ(frame->Data()->pFocused, p);
  ASSERT_EQ(frame->Data()->pPressed, p);

  delete p;
  EXPECT_TRUE(frame->Data()->children.empty());
  EXPECT_EQ(frame->Data()->pHovered, nullptr);
  EXPECT_EQ(frame->Data()->pFocused, nullptr);
  EXPECT_EQ(frame->Data()->pPressed, nullptr);
  EXPECT_EQ(frame->WindowObject()->m_pCaptureControl, nullptr);
  EXPECT_TRUE(frame->Data()->pTabOrder->controls.empty());
  // The group's entry is removed altogether, not kept with a null pointer.
  EXPECT_TRUE(frame->Data()->radioGroups.empty());

  // Input and painting afterwards touch nothing that is gone (ASan would tell).
  SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(25, 25));
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 25));
  SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(25, 25));
  CLMKeySignalArgs tab;
  tab.m_nKey = VK_TAB;
  frame->OnKeyDown(&tab);
  InvalidateRect(h, nullptr, FALSE);
  testing::PaintNow(h);
  // Only what happened before the delete is listed. The clicks at (25, 25), where the probe used
  // to be, add nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"p:enter", "p:move", "p:down"}));
  delete frame;
}

TEST(LumoControl, ApplyThemeVisitsSkinnedChildrenTopFirstAndStopsAtFailure) {
  class Provider : public IThemeProvider {
   public:
    int LoadSkinResource(UINT) override { return 0; }
    int LoadSkinFile(const wchar_t*, const wchar_t*) override { return 0; }
    // Records the order of the visit and answers 1, so the walk carries on to the next control.
    int ApplyToControl(CLMControl* c) override {
      order.push_back(c);
      return 1;
    }
    CLMControl* CreateControl(const wchar_t*, const wchar_t*) override { return nullptr; }
    CLMControl* CreateNamedControl(const wchar_t*) override { return nullptr; }
    LMImage* GetNamedImage(const wchar_t*) override { return nullptr; }
    LMImage* GetImage(UINT) override { return nullptr; }
    std::vector<CLMControl*> order;
  };
  CLMControl root;
  Probe* a = AddProbe(&root, 0, 0, 1, 1);
  Probe* b = AddProbe(&root, 0, 0, 1, 1);
  Probe* skipped = AddProbe(&root, 0, 0, 1, 1);
  skipped->Data()->nSkinned = 0;
  Provider provider;
  EXPECT_EQ(root.ApplyTheme(nullptr, 1), 0);
  EXPECT_EQ(root.ApplyTheme(&provider, 1), 1);
  // The root comes first, then its children from the top down, so b, added after a, is visited
  // before it. The unskinned probe lies on top of both and is passed over without ending the walk.
  EXPECT_EQ(provider.order, (std::vector<CLMControl*>{&root, b, a}));
}

}  // namespace
}  // namespace lumo
