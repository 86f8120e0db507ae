// The factory's controls: image buttons, picture boxes and two-status buttons, driven through a frame's
// window and read back from its surface.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "LumoTestSupport.h"
#include "lumo/LMButton.h"
#include "lumo/LMTheme.h"

namespace lumo {
namespace {

using testing::FixedLayout;
using testing::MakeFrame;

// Entries are looked up by class and name together. ImageBox and the buttons refer to their
// pictures by id, so the ids here must exist in what SetUp loads before it parses this text.
// FactoryTable also asks for the names nobody and msg_button_ok, which are deliberately not
// defined here.
const char kControlsSkin[] =
    "<root><Controls>"
    "<Control class=\"ImageButton\" name=\"five\" normal=\"185\" hover=\"184\" disable=\"150\" pressed=\"186\""
    " default=\"185\"/>"
    "<Control class=\"CommonButton\" name=\"slices\" normal_l=\"138\" normal_c=\"139\" normal_r=\"140\"/>"
    "<Control class=\"DoubleStatusImageButton\" name=\"toggle\" normal1=\"116\" normal2=\"117\"/>"
    "<Control class=\"ImageBox\" name=\"dark\" image=\"149\"/>"
    "</Controls></root>";

// Each test gets its own provider and a 400 x 200 frame on opaque white, so a pixel of 0xFFFFFFFF
// means that no control painted there. The frame is deleted in TearDown, before the provider
// member is destroyed, so controls on it never outlive the provider whose pictures they point to.
class LumoControls : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureUI();
    // A failed ASSERT here makes gtest skip the test body but still run TearDown. The frame is
    // then still nullptr, and deleting that does nothing.
    ASSERT_EQ(1, provider.LoadSkinResource(102));
    SkinXmlDocument document;
    ASSERT_TRUE(ParseSkinText(&document, kControlsSkin));
    provider.ParseSkin(document);
    frame = MakeFrame(0, 0, 400, 200);
    frame->SetBackgroundColor(0xFFFFFFFF);
  }
  void TearDown() override { delete frame; }

  // Goes through the factory rather than a constructor, so the control arrives with its skin entry
  // applied. The layout is given both through SetLayout and directly in the record before the
  // control joins the frame. EXPECT with an early return stands in for ASSERT, which can't be used
  // in a function that returns a value.
  template <class T>
  T* Add(const wchar_t* name, const wchar_t* cls, int l, int t, int w, int h) {
    auto* c = dynamic_cast<T*>(provider.CreateControl(name, cls));
    EXPECT_NE(nullptr, c);
    if (!c) return nullptr;
    c->SetLayout(FixedLayout(l, t, w, h), 0);
    c->Data()->layout = FixedLayout(l, t, w, h);
    CLMControl::AddChild(c, frame);
    return c;
  }
  void Mouse(UINT message, int x, int y) {
    // SendMessageW returns only after the window has handled the message, so a test can read the
    // control's record on the next line. The button flag goes with the press alone, since after a
    // release the button is no longer down.
    SendMessageW(frame->GetHwnd(), message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
  }
  // Repaints the whole window before reading, so a test may change a Record() field directly and
  // see the result without asking the control to redraw. The alpha byte is forced to FF, so
  // expected values need FF on top and an untouched zero pixel would read as opaque black.
  uint32_t Pixel(int x, int y) {
    InvalidateRect(frame->GetHwnd(), nullptr, FALSE);
    testing::PaintNow(frame->GetHwnd());
    return testing::SurfacePixel(frame->GetHwnd(), x, y) | 0xFF000000u;
  }

  CThemeProviderDefault provider;
  CLMFrame* frame = nullptr;
};

// A slot receiver for the signals. OnClick takes the status while the signal is still being sent,
// which is how a test can tell whether the toggle came before or after it. The starting value -1
// can't be mistaken for status 0 or 1.
struct Counter {
  int clicks = 0;
  int enters = 0;
  int leaves = 0;
  int statusAtClick = -1;
  void OnClick(CLMControl* c, CLMSignalArgs*) {
    ++clicks;
    if (auto* d = dynamic_cast<CLMDoubleStatusBtn*>(c)) statusAtClick = d->Record().nStatus;
  }
  void OnEnter(CLMControl*, CLMSignalArgs*) { ++enters; }
  void OnLeave(CLMControl*, CLMSignalArgs*) { ++leaves; }
};

TEST_F(LumoControls, FactoryTable) {
  // imageMode is compared only when the control turns out to be a CLMButton, so -1 is just a
  // filler for the rows that make something else. The lower-case imagebox row shows that class
  // names must match in case, and the nobody row that a missing entry still gives a control, with
  // image mode 0.
  struct Case {
    const wchar_t* cls;
    const wchar_t* name;
    bool made;
    int imageMode;
  } cases[] = {
      {L"ImageButton", L"five", true, 1},      {L"CommonButton", L"slices", true, 3},
      {L"ImageButton", L"slices", true, 3},    // the entry's class decides the pictures
      {L"CommonButton", L"nobody", true, 0},   {L"ImageBox", L"dark", true, -1},
      {L"imagebox", L"dark", false, 0},        {L"NormalFrame", L"tips_normal_frame", false, 0},
      {L"DoubleStatusImageButton", L"toggle", true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cls, c.cls + std::wcslen(c.cls)));
    CLMControl* control = provider.CreateControl(c.name, c.cls);
    EXPECT_EQ(c.made, control != nullptr);
    if (!control) continue;
    EXPECT_STREQ(c.name, control->m_szName);
    EXPECT_STREQ(c.cls, control->m_szClassName);
    // Holds for the nobody row too, so the flag doesn't tell whether an entry was found.
    EXPECT_EQ(1, control->Data()->nSkinned);
    if (auto* b = dynamic_cast<CLMButton*>(control)) {
      EXPECT_EQ(c.imageMode, b->Record().nImageMode);
    }
    if (auto* p = dynamic_cast<CLMPictureBox*>(control)) {
      EXPECT_EQ(3, p->Record().nDrawMode);
      EXPECT_EQ(provider.GetImage(149), p->Record().pImage);
    }
    delete control;
  }
  // No class is passed here, so it has to come from the entry found under the name.
  auto* named = dynamic_cast<CLMButton*>(provider.CreateNamedControl(L"msg_button_ok"));
  ASSERT_NE(nullptr, named);
  EXPECT_EQ(provider.GetImage(194), named->Record().pImages[3]);
  EXPECT_EQ(56, named->GetImageSize().cx);
  delete named;
  // The name has no entry and is longer than the control keeps: of its 100 characters the first 63
  // remain, and the control is still made.
  std::wstring longName(100, L'n');
  CLMControl* cut = provider.CreateControl(longName.c_str(), L"ImageButton");
  ASSERT_NE(nullptr, cut);
  EXPECT_EQ(longName.substr(0, 63), cut->m_szName);
  delete cut;
}

TEST_F(LumoControls, ButtonClicksOnlyWhenReleasedInside) {
  auto* b = Add<CLMButton>(L"five", L"ImageButton", 10, 10, 40, 20);
  Counter n;
  b->m_sigClick.Connect(&n, &Counter::OnClick);
  Mouse(WM_MOUSEMOVE, 20, 20);
  EXPECT_EQ(2, b->Record().nState);
  Mouse(WM_LBUTTONDOWN, 20, 20);
  EXPECT_EQ(4, b->Record().nState);
  // The button covers x 10 to 49 and y 10 to 29, so (100, 100) is well outside. The release there
  // must still reach the button, which goes to state 3 instead of staying at pressed 4, but sends
  // no click.
  Mouse(WM_MOUSEMOVE, 100, 100);
  Mouse(WM_LBUTTONUP, 100, 100);
  EXPECT_EQ(0, n.clicks);
  EXPECT_EQ(3, b->Record().nState);
  Mouse(WM_MOUSEMOVE, 20, 20);
  Mouse(WM_LBUTTONDOWN, 20, 20);
  Mouse(WM_LBUTTONUP, 20, 20);
  EXPECT_EQ(1, n.clicks);
  EXPECT_EQ(2, b->Record().nState);
}

TEST_F(LumoControls, ButtonUnderDisabledParentPaintsDisabledAndIgnoresPresses) {
  auto* b = Add<CLMButton>(L"five", L"ImageButton", 10, 10, 40, 20);
  Counter n;
  b->m_sigClick.Connect(&n, &Counter::OnClick);
  b->m_sigMouseEnter.Connect(&n, &Counter::OnEnter);
  b->m_sigMouseLeave.Connect(&n, &Counter::OnLeave);
  // Only the parent is switched off; the button's own flag is left alone, so the button has to
  // look up its tree. The handlers are then called directly, which keeps the window's mouse
  // routing out of the test.
  frame->Data()->nEnabled = 0;
  CLMMouseSignalArgs inside;
  inside.m_nX = inside.m_nY = 20;
  b->OnMouseEnter(&inside);
  // Hover is tracked and its signals are sent even while disabled; only presses are refused. With
  // bPressed still 0, the release that follows has nothing to complete.
  EXPECT_EQ(2, b->Record().nState);
  EXPECT_EQ(1, n.enters);
  b->OnLButtonDown(&inside);
  EXPECT_EQ(0, b->Record().bPressed);
  b->OnLButtonUp(&inside);
  EXPECT_EQ(0, n.clicks);
  b->OnMouseLeave(&inside);
  EXPECT_EQ(3, b->Record().nState);
  EXPECT_EQ(1, n.leaves);
  // The "disable" picture is the dark 1 x 1 one, scaled over the button.
  EXPECT_EQ(0xFF1B1F24u, Pixel(30, 20));
  // Nothing touches the button itself here, so the changed pixel shows that the enabled state is
  // looked up on each paint and not stored with the button.
  frame->Data()->nEnabled = 1;
  EXPECT_NE(0xFF1B1F24u, Pixel(30, 20));
}

TEST_F(LumoControls, SlicesAndColourFillByPixels) {
  auto* slices = Add<CLMButton>(L"slices", L"CommonButton", 10, 10, 60, 8);
  ASSERT_NE(nullptr, slices);
  EXPECT_EQ(3, slices->Record().nImageMode);
  auto* fill = Add<CLMButton>(L"nobody", L"ImageButton", 10, 40, 20, 20);
  // With no pictures the button has only its brushes to paint with. The margins of 1 match the
  // one-pixel border checked below: (10, 40) is border, while (11, 41) and (28, 58) are the first
  // and last pixels inside it.
  LMImage* none[5] = {};
  int margins[4] = {1, 1, 1, 1};
  fill->SetFiveImages(none, margins);
  fill->Record().bColorFill = 1;
  fill->Record().innerBrush.GetSolid()->SetColor(Gdiplus::Color(0xFF00FF00));
  fill->Record().borderBrush.GetSolid()->SetColor(Gdiplus::Color(0xFFFF0000));
  EXPECT_EQ(0xFF2F80EDu, Pixel(40, 14));  // centre slice stretched between the ends
  EXPECT_EQ(0xFF2F80EDu, Pixel(67, 14));  // the right end at the right edge
  EXPECT_EQ(0xFFFFFFFFu, Pixel(71, 14));
  EXPECT_EQ(0xFFFF0000u, Pixel(10, 40));
  EXPECT_EQ(0xFF00FF00u, Pixel(11, 41));
  EXPECT_EQ(0xFF00FF00u, Pixel(28, 58));
  fill->Record().nState = 2;  // hover: white border
  EXPECT_EQ(0xFFFFFFFFu, Pixel(10, 40));
}

TEST_F(LumoControls, PictureBoxModes) {
  // 300 x 168 picture in a 303 x 171 box: one pixel left and top, two right and bottom.
  auto* box = Add<CLMPictureBox>(L"dark", L"ImageBox", 10, 10, 303, 171);
  box->SetImage(provider.GetImage(149));
  EXPECT_EQ(0xFFFFFFFFu, Pixel(10, 15));
  EXPECT_EQ(0xFF1B1F24u, Pixel(11, 15));
  // The spare width is 303 - 300 = 3, and half of it rounds down to 1. The picture therefore
  // starts at 10 + 1 = 11 and its last column is 11 + 299 = 310.
  EXPECT_EQ(0xFF1B1F24u, Pixel(310, 15));
  EXPECT_EQ(0xFFFFFFFFu, Pixel(311, 15));
  EXPECT_EQ(0xFFFFFFFFu, Pixel(20, 10));
  EXPECT_EQ(0xFF1B1F24u, Pixel(20, 11));
  Counter n;
  box->m_sigClick.Connect(&n, &Counter::OnClick);
  Mouse(WM_MOUSEMOVE, 50, 50);
  Mouse(WM_LBUTTONDOWN, 50, 50);
  EXPECT_EQ(1, n.clicks);  // on the press
  Mouse(WM_LBUTTONUP, 50, 50);
  EXPECT_EQ(1, n.clicks);
  // The boxes made below lie within this one's area, so its picture would show at (24, 24), where
  // white is expected, if it stayed.
  delete box;

  auto* sized = Add<CLMPictureBox>(L"nobody", L"ImageBox", 5, 5, 10, 10);
  // In this mode the box takes the picture's size, so the 10 x 10 layout gives way to 56 x 28 as
  // soon as SetImage returns, with no paint in between. The mode is therefore set before the
  // picture.
  sized->Record().nDrawMode = 2;
  sized->SetImage(provider.GetImage(194));
  EXPECT_EQ(56, sized->Data()->rc.right - sized->Data()->rc.left);
  EXPECT_EQ(28, sized->Data()->rc.bottom - sized->Data()->rc.top);
  delete sized;

  // Without a picture the box draws a one-pixel black outline and leaves its inside alone. It
  // covers 20 to 29 both ways, so the outline's last row and column are at 29, not 30.
  auto* empty = Add<CLMPictureBox>(L"nobody", L"ImageBox", 20, 20, 10, 10);
  EXPECT_EQ(nullptr, empty->Record().pImage);
  EXPECT_EQ(0xFF000000u, Pixel(20, 20));
  EXPECT_EQ(0xFF000000u, Pixel(29, 29));
  EXPECT_EQ(0xFF000000u, Pixel(29, 24));
  EXPECT_EQ(0xFFFFFFFFu, Pixel(24, 24));
}

TEST_F(LumoControls, DoubleStatusTogglesBeforeItsClick) {
  auto* t = Add<CLMDoubleStatusBtn>(L"toggle", L"DoubleStatusImageButton", 10, 10, 14, 14);
  Counter n;
  t->m_sigClick.Connect(&n, &Counter::OnClick);
  Mouse(WM_MOUSEMOVE, 15, 15);
  // The checked indices all fit four pictures per status: 4 x status + state, with 0 normal, 1
  // hover, 2 pressed and 3 disabled. Hover after the toggle is 4 + 1 = 5, and disabled is 4 + 3 =
  // 7.
  EXPECT_EQ(1, t->Record().nIndex);
  Mouse(WM_LBUTTONDOWN, 15, 15);
  EXPECT_EQ(2, t->Record().nIndex);
  Mouse(WM_LBUTTONUP, 15, 15);
  EXPECT_EQ(1, n.clicks);
  EXPECT_EQ(1, n.statusAtClick);
  EXPECT_EQ(5, t->Record().nIndex);
  t->Enable(0);
  EXPECT_EQ(7, t->Record().nIndex);
  EXPECT_EQ(1, t->Data()->nEnabled);  // its own flag, not the control's
  CLMMouseSignalArgs inside;
  inside.m_nX = inside.m_nY = 15;
  // A press and release on the disabled button must change neither the status nor the click count,
  // and the index stays at the disabled picture.
  t->OnLButtonDown(&inside);
  t->OnLButtonUp(&inside);
  EXPECT_EQ(1, n.clicks);
  EXPECT_EQ(1, t->Record().nStatus);
  EXPECT_EQ(7, t->Record().nIndex);
  t->Enable(1);
  t->SetStatus(0);
  // Back to 4 x 0 + 0: the normal picture, though the last mouse position sent was over the
  // button.
  EXPECT_EQ(0, t->Record().nIndex);
  EXPECT_EQ(14, t->GetImageSize().cx);
}

}  // namespace
}  // namespace lumo
