// The control wrappers: unbound defaults, the operations that decide something, binding and release.
#include <CantixHBWrapper/PWHBControls.h>
#include <PaintKit32/PaintKit.h>

#include <functional>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// Each test gets a fresh window built from the Controls layout, shown and pumped before the body
// runs, so the elements that wrappers bind to by name already exist on screen.
class Controls : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    // A failure here is fatal: googletest then skips the test body but still runs TearDown, which
    // is why TearDown checks window_ for null.
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"Controls.xml|Controls").c_str(), &window_,
                                                       nullptr, nullptr, 0));
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    D().Pump();
  }
  void TearDown() override {
    // The window is destroyed while window_ still holds it, and the base fixture is taken down
    // last because it was set up first.
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  // The wrappers take names and configurations as wchar_t*, while the tests pass literals. The
  // cast fits only callees that do not write through the pointer, since writing to a literal is
  // undefined.
  static wchar_t* W(const wchar_t* s) { return const_cast<wchar_t*>(s); }
  CComPtr<IHBElement> window_;
};

// Runs one table of calls on wrappers that were never attached. The refusal value differs by
// method: -1, 0, 1, FALSE or E_FAIL. Each result is widened to long long, so that BOOL, HRESULT
// and size answers compare in a single type.
TEST_F(Controls, UnboundWrappersAnswerTheirDefaultsAndDoNothing) {
  CPWHBButton button;
  CPWHBComboBox2 combo;
  CPWHBEdit edit;
  CPWHBHotkey hotkey;
  CPWHBImageStatic image;
  CPWHBProgress progress;
  CPWHBRadioButtonGroup group;
  CPWHBSlider slider;
  CPWHBStatic text;
  CPWHBFrame frame;
  CPWHBCheckBox check;
  // The rectangle and pos start with distinctive values and are passed as out parameters below, so
  // the checks after the loop can tell whether an unbound wrapper wrote to them.
  RECT r{1, 2, 3, 4};
  unsigned long pos = 7;
  struct Case {
    const char* what;
    long long want;
    std::function<long long()> call;
  } cases[] = {
      {"slider GetPos", -1, [&] { return slider.GetPos(); }},
      {"slider GetDragPos", 0, [&] { return slider.GetDragPos(); }},
      {"combo AddItem", 0, [&] { return combo.AddItem(L"x"); }},
      {"combo GetCurSel", 0, [&] { return combo.GetCurSel(); }},
      {"edit GetTextNum", 0, [&] { return edit.GetTextNum(); }},
      {"edit GetPaintRect", FALSE, [&] { return edit.GetPaintRect(&r); }},
      {"hotkey GetHotKey", 0, [&] { return hotkey.GetHotKey(); }},
      {"button PutConfig", 1, [&] { return button.PutConfig(W(L"button")); }},
      {"button SetMargin", 1, [&] { return button.SetMargin(r); }},
      {"button GetMargin", 1, [&] { return button.GetMargin(&r); }},
      {"button ShowWindow", FALSE, [&] { return button.ShowWindow(SW_SHOW); }},
      {"button IsVisible", 0, [&] { return button.IsVisible(); }},
      {"image SetTexture", FALSE, [&] { return image.SetTexture(L"res:MessageBox/info.png"); }},
      {"image texture name", 0, [&] { return (long long)image.GetTexture().size(); }},
      {"progress SetPos", E_FAIL, [&] { return progress.SetPos(3); }},
      {"progress GetPos", E_FAIL, [&] { return progress.GetPos(&pos); }},
      {"progress SetForeground", E_FAIL, [&] { return progress.SetForeground(nullptr); }},
      {"group selection", 0, [&] { return (long long)group.GetCurSel().size(); }},
      {"static tip on text", 1, [&] { return text.SetOnlyShowTipOnText(1); }},
      {"static GetPos", 0, [&] { return text.GetPos().x + text.GetPos().y; }},
      {"frame GetMargin", 1, [&] { return frame.GetMargin(&r); }},
      {"frame SetFrameRect", 1, [&] { return frame.SetFrameRect(r); }},
      {"frame container", 0, [&] { return (long long)(uintptr_t)frame.GetContainerHwnd(); }},
      {"check box state", 0, [&] { return check.GetState(); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, c.call()) << c.what;
  // Progress GetPos answered E_FAIL and must have left its out parameter at 7. In the same way
  // r.left is still 1 after the GetPaintRect and GetMargin calls.
  EXPECT_EQ(7u, pos);
  EXPECT_EQ(1, r.left);
  // The counts cover the whole table: one line from the button's source file and one naming
  // m_pFrame. A new case that logs either text changes them. The refusals go to the log lines,
  // while the separate list of asserts stays empty.
  const auto lines = TakeLines();
  EXPECT_EQ(1, CountWith(lines, L"Assert failed!! File:PWHBButton.cpp, line:"));
  EXPECT_EQ(1, CountWith(lines, L"operation:m_pFrame"));
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(Controls, BindingFindsTheNamedElementsAndAMissingNameLeavesTheWrapperUnbound) {
  CPWHBButton button;
  CPWHBSlider slider;
  CPWHBFrame frame;
  EXPECT_FALSE(button.AttachToElementByName(window_, W(L"nothing")));
  // The name exists in the layout but belongs to another kind of element, so binding needs both
  // the name and the right interface.
  EXPECT_FALSE(slider.AttachToElementByName(window_, W(L"btn"))) << "a button is no slider";
  EXPECT_FALSE(frame.AttachToElementByName(nullptr, W(L"frm")));
  EXPECT_FALSE(button.IsButton());
  EXPECT_FALSE(slider.IsSlider());
  EXPECT_EQ(-1, slider.GetPos());
  // Taken after the Is checks and GetPos, so the counts cover all six calls made so far: each of
  // the three expressions turns up once.
  const std::vector<std::wstring> asserts = TakeAsserts();
  EXPECT_EQ(1, CountWith(asserts, L"m_pBtn"));
  EXPECT_EQ(1, CountWith(asserts, L"m_pSlider"));
  EXPECT_EQ(1, CountWith(asserts, L"pParent"));

  // The same wrapper object that was refused above binds now, so a failed attach does not spoil it
  // for later use.
  ASSERT_TRUE(slider.AttachToElementByName(window_, W(L"sld")));
  slider.SetRange(0, 100);
  slider.SetPos(40);
  EXPECT_EQ(40, slider.GetPos());
  CPWHBSlider copy(slider);
  slider.Release();
  slider.Release();  // twice is safe
  EXPECT_FALSE(slider.IsSlider());
  EXPECT_EQ(40, copy.GetPos()) << "the copy holds its own reference";
}

TEST_F(Controls, TheOperationsThatDecideSomething) {
  CPWHBComboBox2 combo;
  ASSERT_TRUE(combo.AttachToElementByName(window_, W(L"cmb")));
  combo.AddItem(L"a");
  combo.AddItem(L"b");
  combo.AddItem(L"c");
  // The return value is the new number of items, not the index of the added one: the fourth append
  // answers 4 while its index is 3. This relies on the layout's combo box starting empty.
  EXPECT_EQ(4, combo.AddItem(L"d")) << "the count after the append";
  EXPECT_EQ(L"b", combo.GetItem(1));

  CPWHBEdit edit;
  ASSERT_TRUE(edit.AttachToElementByName(window_, W(L"edit")));
  edit.SetTextNum(-5);
  EXPECT_EQ(L"-5", edit.GetText());
  EXPECT_EQ(-5, edit.GetTextNum());
  // Reading a number takes leading digits and stops at the first other character: "12ab" gives 12,
  // "ab12" gives 0, and a leading space is skipped. An empty text also gives 0, so callers cannot
  // tell it from a typed zero.
  for (auto [text, number] : {std::pair{L"12ab", 12}, {L"", 0}, {L"ab12", 0}, {L" 7", 7}}) {
    edit.SetText(text);
    EXPECT_EQ(number, edit.GetTextNum()) << win::WideToUtf8(text);
  }

  CPWHBHotkey hotkey, other;
  ASSERT_TRUE(hotkey.AttachToElementByName(window_, W(L"hk")));
  hotkey.SetHotKey(65, 2);
  // The first argument lands in the low word and the second in the high word: 2 * 65536 + 65 =
  // 131137.
  EXPECT_EQ(131137u, hotkey.GetHotKey());
  EXPECT_TRUE(hotkey != other);
  ASSERT_TRUE(other.AttachToElementByName(window_, W(L"hk")));
  // Two separate wrappers compare equal once both are bound to the same element, while the unbound
  // one above did not equal the bound one.
  EXPECT_TRUE(hotkey == other);

  CPWHBFrame frame;
  ASSERT_TRUE(frame.AttachToElementByName(window_, W(L"frm")));
  // RGB keeps red in the lowest byte, so 17, 34, 51 is 0x00332211. The brush must read back as
  // opaque ARGB, 0xFF112233, which shows that the wrapper swaps the byte order and sets the alpha.
  frame.SetBackground(static_cast<unsigned long>(RGB(17, 34, 51)));
  CComPtr<IHBDraw> background;
  static_cast<IHBFrame*>(frame)->get_Background(&background);
  CComQIPtr<IHBSolidBrush> brush(background.p);
  ASSERT_TRUE(brush);
  tagARGB color = 0;
  brush->get_Color(&color);
  EXPECT_EQ(0xFF112233u, color);
  // The rectangle holds edges, not a size: the width is 70 - 20 = 50 and the height 45 - 30 = 15.
  frame.MoveWindow(RECT{20, 30, 70, 45});
  SIZE size{};
  frame.GetSize(&size);
  EXPECT_EQ(20, frame.GetLocation().x);
  EXPECT_EQ(30, frame.GetLocation().y);
  EXPECT_EQ(50, size.cx);
  EXPECT_EQ(15, size.cy);
  frame.SetHidden(TRUE);
  // Hiding twice and showing once ends visible, so the hidden state is a flag and not a counter.
  frame.SetHidden(TRUE);
  EXPECT_TRUE(frame.GetHidden());
  frame.SetHidden(FALSE);
  EXPECT_FALSE(frame.GetHidden());

  CPWHBCheckBox check;
  ASSERT_TRUE(check.AttachToElementByName(window_, W(L"chk")));
  check.Check(TRUE);
  EXPECT_TRUE(check.IsChecked());
  check.SetState(HBCBS_INDETERMINATE);
  EXPECT_EQ(HBCBS_INDETERMINATE, check.GetState());

  CPWHBRadioButtonGroup group;
  ASSERT_TRUE(group.AttachToElementByName(window_, W(L"rg")));
  group.SetSel(L"r2");
  EXPECT_EQ(L"r2", group.GetCurSel());
}

TEST_F(Controls, ButtonSpaceKeyFollowsTheActionCodeAndFocusIsObsolete) {
  // The third attach argument decides whether the space key clicks: 0 gives no click event, 1
  // gives one. The log is cleared after SetFocus, so that only events of the key press are
  // counted.
  for (int action : {0, 1}) {
    CPWHBButton button;
    ASSERT_TRUE(button.AttachToElementByName(window_, W(L"btn"), action));
    button.SetFocus();
    D().Log().Clear();
    D().Key(VK_SPACE);
    EXPECT_EQ(action, D().Log().Events(HBEVT_CLICK, L"btn")) << "action " << action;
  }
  CPWHBButton button;
  ASSERT_TRUE(button.AttachToElementByName(window_, W(L"btn")));
  // Empties the assert list first, so that the count below belongs to IsFocus alone.
  TakeAsserts();
  EXPECT_EQ(0, button.IsFocus());
  EXPECT_EQ(1, CountWith(TakeAsserts(), L"此函数作废"));
  // Default action can also be switched on after binding. No SetFocus is called for this wrapper,
  // so the key press relies on the focus the loop gave to the same element.
  button.EnableDefaultAction(1);
  D().Log().Clear();
  D().Key(VK_SPACE);
  EXPECT_EQ(1, D().Log().Events(HBEVT_CLICK, L"btn"));
}

TEST_F(Controls, ButtonMouseLeaveCallsTheCallbackWithItsUserData) {
  CPWHBButton button;
  ASSERT_TRUE(button.AttachToElementByName(window_, W(L"btn")));
  struct Seen {
    CPWHBButton* button = nullptr;
    int calls = 0;
  } seen;
  // The unary plus turns the captureless lambda into a plain function pointer. It can therefore
  // reach the test's state only through the user pointer.
  auto callback = +[](CPWHBButton* b, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->button = b;
    ++s->calls;
  };
  // The wrapper is given the address of a local, so seen has to outlive the subscription, which
  // ends with Release below.
  button.SetNotify_MouseLeave(callback, &seen);
  const HWND h = HwndOf(window_);
  // A leave needs an enter first: the pointer goes onto the button and then to another element,
  // which makes one callback.
  D().Hover(D().Find(h, L"btn"));
  D().Hover(D().Find(h, L"edit"));
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(&button, seen.button);
  button.Release();
  D().Hover(D().Find(h, L"btn"));
  D().Hover(D().Find(h, L"edit"));
  EXPECT_EQ(1, seen.calls) << "Release unsubscribes";
}

TEST_F(Controls, CreationMakesElementsWithTheirConfigurationUnderTheParent) {
  CComPtr<IHBElement> panel;
  ASSERT_TRUE(Util::HB::GetElementByName<IHBElement>(window_, L"panel", panel));
  CPWHBButton button;
  // A null configuration falls back to the control's own, which is read back below as "button".
  ASSERT_TRUE(button.CreateButton(panel, nullptr));
  CComBSTR config;
  static_cast<IHBButton*>(button)->get_Config(&config);
  EXPECT_STREQ(L"button", config);
  CComPtr<IHBElement> parent;
  static_cast<IHBButton*>(button)->get_Parent(&parent);
  EXPECT_EQ(panel.p, parent.p);

  CPWHBStatic text;
  ASSERT_TRUE(text.CreateStatic(panel, L"Hello", POINT{33, 44}));
  EXPECT_EQ(33, text.GetPos().x);
  EXPECT_EQ(44, text.GetPos().y);
  CComBSTR shown;
  static_cast<IHBStatic*>(text)->get_Text(&shown);
  EXPECT_STREQ(L"Hello", shown);

  CPWHBFrame frame;
  ASSERT_TRUE(frame.CreateFrame(panel, RECT{5, 6, 25, 16}));
  EXPECT_EQ(5, frame.GetLocation().x);
  CPWHBFrame fromLayout;
  EXPECT_TRUE(fromLayout.CreateFrameByXml(panel, W(TestLayout(L"TestWindows.xml|NoWindow").c_str())));
  EXPECT_FALSE(fromLayout.CreateFrameByXml(nullptr, W(L"x.xml|y")));
  CPWHBProgress progress;
  EXPECT_FALSE(progress.CreateProgressCtrl(nullptr, nullptr));
  // Both refusals for a null parent are counted here: the frame from a layout and the progress
  // control.
  EXPECT_EQ(2, CountWith(TakeAsserts(), L"pParent"));
}

TEST_F(Controls, TextureLoadsItsSizeAndPaintsOnlyInsideTheClip) {
  CPWHBTexture texture;
  EXPECT_FALSE(texture.Paint(0, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(texture.Load(L"res:MessageBox/info.png"));
  ASSERT_TRUE(texture.IsValid());
  EXPECT_GT(texture.Width(), 0);
  EXPECT_GT(texture.Height(), 0);
  // The canvas is twice as wide as the clip, so the right half shows whether painting kept to the
  // clip.
  HPKCANVAS canvas = CreateCanvas(40, 40, nullptr);
  RECT all{0, 0, 40, 40}, clip{0, 0, 20, 40};
  EXPECT_TRUE(texture.Paint(canvas, &all, nullptr, nullptr, &clip, 0));
  HDC dc = GetCanvasHandle(canvas);
  RECT after{};
  GetClipBox(dc, &after);
  EXPECT_EQ(40, after.right) << "the clip is taken off again";
  // Right of the clip nothing was drawn; left of it the picture is.
  int leftDrawn = 0, rightDrawn = 0;
  // Each pixel that is not zero is counted for its half. Black parts of the picture would read as
  // zero too, so the left side is only checked for more than none, while the right side must be
  // exactly none.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      (x < 20 ? leftDrawn : rightDrawn) += GetPixel(dc, x, y) != 0;
  EXPECT_GT(leftDrawn, 0);
  EXPECT_EQ(0, rightDrawn);
  // Load answers TRUE even for a missing picture and drops the former size, so the width, not the
  // return value, tells whether there is something to paint.
  EXPECT_TRUE(texture.Load(L"res:none.png"));
  EXPECT_EQ(0, texture.Width());
  DeleteCanvas(canvas);
}

}  // namespace
}  // namespace hbwtest
