// The crop box: handles, hit tests, resize and move steps within the control, the pointer messages with their
// capture and event, cursors and painting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Common/NVAssert.h>

#include "CustomHead/HeadImageEditor/ContactImageCoolClipRectEx.h"

namespace {

// Neither coordinate is 0, so a pointer position that is not converted from screen to control
// coordinates lands far outside the 200 x 150 control and fails the test.
constexpr POINT kScreen{1000, 500};

// Stands in for the control that owns the crop box. Repaints, capture changes and events go into
// one list, so a test can check their order relative to each other and not just their number.
struct FakeHost : IClipHost {
  SIZE size{200, 150};
  std::vector<std::string> calls;
  SIZE ControlSize() override { return size; }
  RECT ParentClientRect() override { return RECT{0, 0, size.cx, size.cy}; }
  POINT ScreenOrigin() override { return kScreen; }
  // Differs from zero and between x and y, so the painting test notices a missing offset or
  // swapped axes.
  POINT ClientOrigin() override { return POINT{3, 4}; }
  void Repaint() override { calls.push_back("repaint"); }
  void SetCapture(bool on) override { calls.push_back(on ? "capture" : "release"); }
  void FireEvent(DWORD id) override { calls.push_back("event " + std::to_string(id)); }
};

// Records what is drawn in place of drawing it. Outlines and squares are kept apart, while their
// colours share one list in drawing order.
struct Painted : IClipPainter {
  std::vector<RECT> outlines, squares;
  std::vector<DWORD> colours;
  void Outline(const RECT& r, DWORD c) override {
    outlines.push_back(r);
    colours.push_back(c);
  }
  void Fill(const RECT& r, DWORD c) override {
    squares.push_back(r);
    colours.push_back(c);
  }
};

// The pointer messages and CursorFor take screen coordinates, while HitTest, BeginResize and
// ResizeTo take the control's own. This converts the second kind to the first.
POINT At(int x, int y) {
  return POINT{kScreen.x + x, kScreen.y + y};
}

// GetClipRect writes through int pointers, but the fields of a RECT are LONG, hence the casts.
RECT Clip(const CContactImageCoolClipRectEx& c) {
  RECT r{};
  c.GetClipRect(reinterpret_cast<int*>(&r.left), reinterpret_cast<int*>(&r.top), reinterpret_cast<int*>(&r.right),
                reinterpret_cast<int*>(&r.bottom));
  return r;
}

std::string Str(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

void Drag(CContactImageCoolClipRectEx& c, POINT from, POINT to) {
  c.OnLButtonDown(At(from.x, from.y));
  c.OnMouseMove(At(to.x, to.y));
  c.OnLButtonUp();
}

// Painting is what makes a box set by SetClipRect count as shown; the recorded drawing is thrown
// away.
void MakeShown(CContactImageCoolClipRectEx& c) {
  Painted p;
  c.Paint(&p);
}

int g_asserts = 0;
void CountAssert(LPCWSTR, LPCWSTR, int, void*) {
  ++g_asserts;
}

}  // namespace

TEST(ClipRectTest, DragsResizeAndMoveTheBox) {
  // The box stays square, sized by the dragged edge. Top-left from (10, 10) to (20, 40): left
  // becomes 20, the side 60 - 20 = 40 and the top 60 - 40 = 20. Top middle at y = 21: the side is
  // 39, and its integer half, 19, goes to either side of x = 35, giving 16 to 54, one less than
  // the height. Bottom-left dragged to x = 70 passes the anchor (60, 10) by 10, so the box turns
  // over in both directions, to 60..70 across and 0..10 down.
  struct Case {
    const char* name;
    RECT start;
    bool shown;
    int minSize;
    POINT from, to;
    RECT expected;
  } cases[] = {
      {"new box from a press on a handle", {50, 50, 90, 90}, false, 1, {50, 50}, {80, 60}, {50, 50, 80, 80}},
      {"top-left ignores the pointer's height", {10, 10, 60, 60}, true, 1, {10, 10}, {20, 40}, {20, 20, 60, 60}},
      {"bottom-left past the anchor flips", {10, 10, 60, 60}, true, 1, {10, 60}, {70, 60}, {60, 0, 70, 10}},
      {"top middle", {10, 10, 60, 60}, true, 1, {35, 10}, {40, 21}, {16, 21, 54, 60}},
      {"right edge beyond the control refused", {100, 10, 150, 60}, true, 1, {150, 60}, {201, 60},
       {100, 10, 150, 60}},
      {"right edge on the control's edge kept", {100, 10, 150, 60}, true, 1, {150, 60}, {200, 60},
       {100, 10, 200, 110}},
      {"the minimum itself refused", {10, 10, 60, 60}, true, 40, {60, 60}, {50, 50}, {10, 10, 60, 60}},
      {"one over the minimum taken", {10, 10, 60, 60}, true, 40, {60, 60}, {51, 51}, {10, 10, 51, 51}},
      {"a move is kept inside", {10, 10, 60, 60}, true, 1, {30, 30}, {0, 30}, {0, 10, 50, 60}},
      {"a move", {10, 10, 60, 60}, true, 1, {30, 30}, {40, 25}, {20, 5, 70, 55}},
      {"a press outside starts nothing", {10, 10, 60, 60}, true, 1, {100, 100}, {120, 120}, {10, 10, 60, 60}},
  };
  // A new host and box for each case, so neither the shown state nor an active handle carries over
  // from the drag before.
  for (const Case& c : cases) {
    FakeHost host;
    CContactImageCoolClipRectEx box(&host);
    box.SetMinClipSize(c.minSize, c.minSize);
    box.SetClipRect(c.start.left, c.start.top, c.start.right, c.start.bottom);
    if (c.shown)
      MakeShown(box);
    Drag(box, c.from, c.to);
    EXPECT_EQ(Str(Clip(box)), Str(c.expected)) << c.name;
    EXPECT_FALSE(box.IsResizing() || box.IsMoving()) << c.name;
  }
}

TEST(ClipRectTest, OneEventPerDragAfterTheCaptureIsReleased) {
  FakeHost host;
  CContactImageCoolClipRectEx box(&host);
  box.SetMinClipSize(1, 1);
  box.SetClipRect(10, 10, 60, 60);
  MakeShown(box);
  box.OnLButtonDown(At(30, 30));
  box.OnMouseMove(At(35, 30));
  box.OnMouseMove(At(40, 30));
  box.OnLButtonUp();
  // Two move steps give two repaints and a single event. The event comes after the release, so a
  // handler that runs on it finds the capture already given back.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"capture", "repaint", "repaint", "release", "event 101"}));
  // A release without a drag, and a press outside, do nothing.
  host.calls.clear();
  box.OnLButtonUp();
  box.OnLButtonDown(At(150, 140));
  box.OnLButtonUp();
  EXPECT_TRUE(host.calls.empty());
  // A move step outside the parent's client rectangle is skipped.
  box.OnLButtonDown(At(30, 30));
  EXPECT_EQ(box.OnMouseMove(At(30, 200)), 1);
  box.OnLButtonUp();
  // The left edge of 20 comes from the first drag, which moved the box by 10. The skipped step at
  // y = 200, below the parent's 150, adds nothing.
  EXPECT_EQ(Str(Clip(box)), Str(RECT{20, 10, 70, 60}));
}

TEST(ClipRectTest, HitTestsAndCursors) {
  FakeHost host;
  CContactImageCoolClipRectEx box(&host);
  box.SetClipRect(10, 10, 60, 60);
  // Nothing painted yet: the arrow everywhere.
  EXPECT_EQ(box.CursorFor(At(10, 10)), 32512);
  MakeShown(box);
  // The hit codes are 1 on a handle, 2 inside, 3 on an edge between handles and 4 outside. A
  // handle reaches from 2 below its centre up to, but not including, 2 above: around (10, 10), 8
  // still hits and 12 already counts as inside. Edges have no such tolerance, so x = 61 is outside
  // a box that ends at 60. Opposite handles share a cursor.
  struct Case {
    POINT p;
    int hit, cursor;
  } cases[] = {
      {{10, 10}, 1, 32642}, {{35, 10}, 1, 32645}, {{60, 10}, 1, 32643}, {{60, 35}, 1, 32644},
      {{60, 60}, 1, 32642}, {{35, 60}, 1, 32645}, {{10, 60}, 1, 32643}, {{10, 35}, 1, 32644},
      {{8, 8}, 1, 32642},   {{12, 12}, 2, 32646}, {{20, 10}, 3, 32645}, {{20, 60}, 3, 32645},
      {{60, 20}, 3, 32644}, {{10, 20}, 3, 32644}, {{30, 30}, 2, 32646}, {{100, 100}, 4, 32512},
      {{61, 20}, 4, 32512},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(box.HitTest(c.p), c.hit) << c.p.x << "," << c.p.y;
    EXPECT_EQ(box.CursorFor(At(c.p.x, c.p.y)), c.cursor) << c.p.x << "," << c.p.y;
  }
  RECT r{};
  EXPECT_EQ(box.GetClipRect(nullptr, reinterpret_cast<int*>(&r.top), reinterpret_cast<int*>(&r.right),
                            reinterpret_cast<int*>(&r.bottom)),
            E_INVALIDARG);

  // Reset clears the rectangle and the shown state together: the arrow is back even at (30, 30),
  // which was inside a moment ago.
  box.Reset();
  EXPECT_EQ(box.GetActiveHandle(), 0);
  EXPECT_EQ(box.CursorFor(At(30, 30)), 32512);
  EXPECT_EQ(Str(Clip(box)), Str(RECT{}));
}

TEST(ClipRectTest, ReversedBoxIsKeptButNeitherPaintedNorInside) {
  FakeHost host;
  CContactImageCoolClipRectEx box(&host);
  box.SetMinClipSize(1, 1);
  box.SetClipRect(60, 10, 10, 60);
  EXPECT_EQ(Str(Clip(box)), Str(RECT{60, 10, 10, 60}));
  Painted p;
  box.Paint(&p);
  EXPECT_TRUE(p.outlines.empty());
  // The point lies between the two x values, but left is greater than right, so no x satisfies
  // both limits.
  EXPECT_FALSE(box.PtInClip(30, 30));
  // Unshown, a press on its corner starts a new 1 x 1 box there.
  box.BeginResize(10, 60);
  box.ResizeTo(5, 60);
  box.EndResize(TRUE);
  // The press point (10, 60) is the anchor. The pointer went 5 to the left, so the side is 5 and
  // the box opens to the left and upwards.
  EXPECT_EQ(Str(Clip(box)), Str(RECT{5, 55, 10, 60}));
  // Shown, its bottom-right handle lies at (10, 60) and the drag anchors on its stored left and top (60, 10).
  box.SetClipRect(60, 10, 10, 60);
  EXPECT_TRUE(box.IsShown());
  EXPECT_EQ(box.HitTest(10, 60), 1);
  box.BeginResize(10, 60);
  // Handle 4 is the bottom-right one; counted from 0 it has the same place in the painting test's
  // list of centres.
  EXPECT_EQ(box.GetActiveHandle(), 4);
  box.ResizeTo(70, 60);
  box.EndResize(TRUE);
  // The pointer is 10 to the right of the anchor (60, 10), so the side is 10 and the reversed box
  // comes out in normal order.
  EXPECT_EQ(Str(Clip(box)), Str(RECT{60, 10, 70, 20}));
}

TEST(ClipRectTest, UnknownHandleAssertsAndKeepsTheBox) {
  FakeHost host;
  CContactImageCoolClipRectEx box(&host);
  box.SetClipRect(10, 10, 60, 60);
  // The counter is global because the hook is a plain function pointer, so it has to be cleared
  // before use.
  g_asserts = 0;
  Util::Debug::SetAssertHook(&CountAssert, nullptr);
  box.ResizeTo(30, 30);  // no handle chosen yet
  // Taken out before the checks, so asserts raised later do not reach this test's counter.
  Util::Debug::SetAssertHook(nullptr, nullptr);
  EXPECT_EQ(g_asserts, 1);
  EXPECT_EQ(Str(Clip(box)), Str(RECT{10, 10, 60, 60}));
}

TEST(ClipRectTest, PaintsOutlineAndEightSquares) {
  FakeHost host;
  CContactImageCoolClipRectEx box(&host);
  box.SetClipRect(10, 20, 61, 71);
  EXPECT_FALSE(box.IsShown());
  Painted p;
  box.Paint(&p);
  EXPECT_TRUE(box.IsShown());
  ASSERT_EQ(p.outlines.size(), 1u);
  // The box is moved by the client origin (3, 4): left 10 + 3 = 13, top 20 + 4 = 24.
  EXPECT_EQ(Str(p.outlines[0]), Str(RECT{13, 24, 64, 75}));
  // Clockwise from the top-left corner. The side of 51 is odd, and its half is cut to 25: 13 + 25
  // = 38 and 24 + 25 = 49.
  const POINT centres[8] = {{13, 24}, {38, 24}, {64, 24}, {64, 49}, {64, 75}, {38, 75}, {13, 75}, {13, 49}};
  ASSERT_EQ(p.squares.size(), 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(Str(p.squares[i]), Str(RECT{centres[i].x - 2, centres[i].y - 2, centres[i].x + 2, centres[i].y + 2}))
        << i;
  for (DWORD c : p.colours)
    EXPECT_EQ(c, 0xFF0A7CCAu);
}
