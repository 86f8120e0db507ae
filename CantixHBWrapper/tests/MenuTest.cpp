// The popup menu: creation styles, widths measured in the menu font, tab stops, items, parent-item clicks and
// the subscriber list.
#include <CantixHBWrapper/PWHBMenuEx.h>

#include <stdexcept>
#include <thread>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// Drives the popup menu wrapper and checks the results on the engine menu behind it, which the
// wrapper converts to. The derived class makes the helpers for style names, text measuring and tab
// expansion callable from tests. A menu is created first, then filled, then tracked, and Destroy
// or a click on a parent item ends it. Widths are compared with a separate measurement in the
// system menu font. The subscriber test needs no engine menu, as it raises the click itself.
class TestMenu : public CPWHBMenuEx {
 public:
  using CPWHBMenuEx::ExpandTabs;
  using CPWHBMenuEx::MeasureText;
  using CPWHBMenuEx::StyleNames;
};

using Menu = WrapperTest;

LONG EngineWidth(IHBMenu* menu) {
  LONG w = 0;
  menu->get_ItemWidth(&w);
  return w;
}

// The width of `text` in the system menu font, measured apart from the menu.
int MenuFontWidth(const std::wstring& text) {
  NONCLIENTMETRICSW m{};
  // The size must be set before the call, because the system uses it to tell which form of the
  // structure it is given.
  m.cbSize = kNonClientMetricsLegacySize;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, m.cbSize, &m, 0));
  HFONT font = CreateFontIndirectW(&m.lfMenuFont);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // The old font goes back first: a font must not be deleted while it is selected into a device
  // context.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return size.cx;
}

TEST_F(Menu, CreationAppliesTheStyleThenTheLayeredLookAndRefusesASecondMenu) {
  // An empty style name is replaced by menuShadow, a given one is kept, and the layered style
  // comes last in both cases.
  EXPECT_EQ((std::vector<std::wstring>{L"menuShadow", L"Volume_layerd"}), TestMenu::StyleNames(CComBSTR(L"")));
  EXPECT_EQ((std::vector<std::wstring>{L"traymenu", L"Volume_layerd"}), TestMenu::StyleNames(CComBSTR(L"traymenu")));
  CPWHBMenuEx menu;
  ASSERT_TRUE(menu.CreatePopupMenu(nullptr, 0, CComBSTR(L"")));
  // Borrowed through the wrapper's conversion without a reference, so it must not be used after
  // Destroy.
  IHBMenu* engine = menu;
  ASSERT_TRUE(engine);
  EXPECT_NE(nullptr, menu.GetHwnd());
  CComBSTR config;
  engine->get_Config(&config);
  // The configuration reads back the style applied last.
  EXPECT_STREQ(L"Volume_layerd", config);
  EXPECT_EQ(92, EngineWidth(engine));
  BOOL locked = FALSE;
  engine->IsLockUpdate(&locked);
  EXPECT_TRUE(locked) << "drawing waits for TrackPopupMenu";
  EXPECT_FALSE(menu.CreatePopupMenu(nullptr, 0, CComBSTR(L"")));
  EXPECT_EQ(1, CountWith(TakeAsserts(), L"!m_pMenuEx"));
  EXPECT_EQ(engine, static_cast<IHBMenu*>(menu)) << "the live menu is untouched";
  EXPECT_TRUE(menu.TrackPopupMenu(nullptr, 100, 100));
  engine->IsLockUpdate(&locked);
  EXPECT_FALSE(locked);
  menu.Destroy();
  // Destroy empties the wrapper, so tracking afterwards answers FALSE and the other calls return
  // without a menu.
  EXPECT_FALSE(static_cast<IHBMenu*>(menu));
  EXPECT_FALSE(menu.TrackPopupMenu(nullptr, 0, 0));
  menu.CloseMenuWindow();  // nothing without a menu
  menu.EnableMenuItem(CComBSTR(L"x"), 0);
  EXPECT_EQ(0, menu.SetBlockMode(1));
}

TEST_F(Menu, TheItemWidthOnlyGrowsWithSetItemWidthAndWithWideItems) {
  TestMenu menu;
  ASSERT_TRUE(menu.CreatePopupMenu(nullptr, 0, CComBSTR(L"traymenu")));
  IHBMenu* engine = menu;
  // The start width is 92 and only a larger value is taken: 60 leaves 92, 150 raises it, 92 leaves
  // 150, 180 raises it again.
  menu.SetItemWidth(60);
  EXPECT_EQ(92, EngineWidth(engine));
  menu.SetItemWidth(150);
  EXPECT_EQ(150, EngineWidth(engine));
  menu.SetItemWidth(92);
  EXPECT_EQ(150, EngineWidth(engine));
  menu.SetItemWidth(180);
  EXPECT_EQ(180, EngineWidth(engine));

  // An item wider than 180 with its second text widens the menu to its measure plus 50; a narrow one does not.
  const std::wstring caption = L"A long caption that takes room", second = L"Ctrl+Shift+F12";
  const int wide = MenuFontWidth(caption + second) + 50;
  // Guards the test itself: were the text no wider than 180, the append could not show that the
  // menu grows.
  ASSERT_GT(wide, 180);
  EXPECT_EQ(wide, menu.MeasureText(CString((caption + second).c_str())));
  menu.AppendMenuEx(CComBSTR(L"long"), CComBSTR(caption.c_str()), CComBSTR(L""), 1, 0, nullptr, 0,
                    CComBSTR(second.c_str()), 0);
  EXPECT_EQ(wide, EngineWidth(engine));
  menu.AppendMenuEx(CComBSTR(L"short"), CComBSTR(L"Hi"), CComBSTR(L""), 1, 0, nullptr, 0, CComBSTR(L""), 0);
  EXPECT_EQ(wide, EngineWidth(engine));
  // The next caption has 60 characters against the 44 measured above, so it would widen the menu
  // if auto width were still on.
  menu.SetAutoWidth(FALSE);
  menu.AppendMenuEx(CComBSTR(L"longer"), CComBSTR((caption + caption).c_str()), CComBSTR(L""), 1, 0, nullptr, 0,
                    CComBSTR(L""), 0);
  EXPECT_EQ(wide, EngineWidth(engine)) << "auto width off";
  menu.Release();
  EXPECT_EQ(0, menu.MeasureText(CString(L"x"))) << "the font went with Release";
}

TEST_F(Menu, TabsStopEveryFourColumns) {
  // A tab fills up to the next multiple of four and always adds at least one space: from column 1
  // it adds three, from column 3 one, from column 4 four.
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"abc\tX", L"abc X"},  // the tab after three characters ends at column four
      {L"a\tb", L"a   b"},
      {L"abcd\te", L"abcd    e"},
      {L"\t\t", L"        "},
      {L"plain", L"plain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::wstring(c.out), TestMenu::ExpandTabs(c.in)) << win::WideToUtf8(c.in);
  TestMenu menu;
  EXPECT_EQ(menu.MeasureText(CString(L"abc X")), menu.MeasureText(CString(L"abc\tX")));
}

TEST_F(Menu, ItemsShowTheirNameWithoutCaptionAndSeparatorsAreMarked) {
  CPWHBMenuEx menu;
  ASSERT_TRUE(menu.CreatePopupMenu(nullptr, 0, CComBSTR(L"")));
  IHBMenu* engine = menu;
  menu.AppendMenuEx(CComBSTR(L"play"), CComBSTR(L""), CComBSTR(L"res:MessageBox/info.png"), 0, 7, nullptr, 0,
                    CComBSTR(L""), 30);
  menu.AppendSeperator(5);
  LONG count = 0;
  engine->get_ItemCount(&count);
  EXPECT_EQ(2, count);
  CComPtr<IHBMenuItem> item;
  ASSERT_EQ(S_OK, engine->GetItemByName(L"play", &item));
  CComBSTR text;
  item->get_Text(&text);
  EXPECT_STREQ(L"play", text);
  // Starts TRUE so that the FALSE below must come from the item, which was appended with 0 as its
  // enable argument.
  BOOL enabled = TRUE;
  item->get_Enable(&enabled);
  EXPECT_FALSE(enabled);
  LONG state = 0;
  item->get_State(&state);
  EXPECT_EQ(7, state);
  menu.EnableMenuItem(CComBSTR(L"play"), TRUE);
  item->get_Enable(&enabled);
  EXPECT_TRUE(enabled);
  // An unknown name is passed over without effect.
  menu.EnableMenuItem(CComBSTR(L"nothing"), TRUE);
  CComPtr<IHBElement> separator;
  // Children count from 0, so index 1 is the separator appended after "play".
  CComQIPtr<IHBElement>(engine)->GetChild(1, &separator);
  CComQIPtr<IHBMenuItem> sep(separator.p);
  ASSERT_TRUE(sep);
  LONG type = 0;
  sep->get_ItemType(&type);
  EXPECT_EQ(2, type);
  menu.Destroy();
}

TEST_F(Menu, AClickOnAParentItemHidesNotifiesDestroysAndReleases) {
  // Declared before the menu that refers to it, so it is destroyed later; the test also ends it
  // explicitly.
  CPWHBMenuEx sub;
  ASSERT_TRUE(sub.CreatePopupMenu(nullptr, 0, CComBSTR(L"")));
  sub.AppendMenuEx(CComBSTR(L"inner"), CComBSTR(L"Inner"), CComBSTR(L""), 1, 0, nullptr, 0, CComBSTR(L""), 0);
  TestMenu menu;
  ASSERT_TRUE(menu.CreatePopupMenu(nullptr, 1, CComBSTR(L"")));
  menu.AppendMenuEx(CComBSTR(L"plain"), CComBSTR(L"Plain"), CComBSTR(L""), 1, 0, nullptr, 0, CComBSTR(L""), 0);
  // Passing a submenu makes "more" a parent item, and a click on it takes the path checked below.
  menu.AppendMenuEx(CComBSTR(L"more"), CComBSTR(L"More"), CComBSTR(L""), 1, 0, sub, 1, CComBSTR(L""), 0);
  std::vector<std::wstring> clicked;
  // The first function tells whether the subscriber is still alive, the second receives the name
  // of the clicked item.
  menu.AddEvent_ClickParentItem([] { return TRUE; },
                                [&](const CComBSTR& name) { clicked.emplace_back(name, name.Length()); });
  ASSERT_TRUE(menu.TrackPopupMenu(nullptr, 100, 100));
  // Read while the menu lives; the handle is used again for the second search.
  const HWND h = menu.GetHwnd();
  D().Click(D().Find(h, L"plain"));
  EXPECT_TRUE(clicked.empty());
  EXPECT_TRUE(static_cast<IHBMenu*>(menu)) << "an ordinary item leaves the menu to the engine";

  ASSERT_TRUE(menu.TrackPopupMenu(nullptr, 100, 100));
  hb::test::Elem more = D().Find(h, L"more");
  // Holds a reference of its own, so the engine menu can still be asked IsAlive after the wrapper
  // lets go of it.
  CComPtr<IHBMenu> keep = static_cast<IHBMenu*>(menu);
  D().Click(more);
  EXPECT_EQ(std::vector<std::wstring>{L"more"}, clicked);
  EXPECT_FALSE(static_cast<IHBMenu*>(menu));
  EXPECT_EQ(S_FALSE, keep->IsAlive()) << "its window was destroyed";
  EXPECT_EQ(0, menu.MeasureText(CString(L"x"))) << "and the wrapper released";
  // Empties the log first, so the one line counted below comes from the call with a null target
  // frame.
  TakeLines();
  tagBaseArg click{HBMSG_CLICK, 0, {0}, {0}, 0, 0};
  EXPECT_EQ(E_FAIL, menu.HBOnMessage(nullptr, &click, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, CountWith(TakeLines(), L"operation:pTargetFrame"));
  sub.Destroy();
}

TEST_F(Menu, SubscribersRunInOrderDeadOnesAreDroppedAndTheLockSurvivesAThrow) {
  CPWHBMenuEx menu;
  std::vector<std::string> calls;
  int deadAsked = 0;
  menu.AddEvent_ClickParentItem([] { return TRUE; }, [&](const CComBSTR&) { calls.push_back("a"); });
  menu.AddEvent_ClickParentItem([&] { return ++deadAsked, FALSE; }, [&](const CComBSTR&) { calls.push_back("dead"); });
  menu.AddEvent_ClickParentItem([] { return TRUE; }, [&](const CComBSTR&) { calls.emplace_back("c"); });
  menu.ClickParentItem(CComBSTR(L"x"));
  // The second round shows the effect of the first: a and c run again, while the dead subscriber
  // is not even asked.
  menu.ClickParentItem(CComBSTR(L"x"));
  EXPECT_EQ((std::vector<std::string>{"a", "c", "a", "c"}), calls);
  EXPECT_EQ(1, deadAsked) << "a dead subscriber is unlinked the first time";

  menu.RemoveAllEvent_ClickParentItem();
  menu.AddEvent_ClickParentItem([] { return TRUE; }, [](const CComBSTR&) { throw std::runtime_error("x"); });
  menu.AddEvent_ClickParentItem([] { return TRUE; }, [&](const CComBSTR&) { calls.push_back("last"); });
  // The exception must pass through to the caller, and the lock must be released on the way out.
  EXPECT_THROW(menu.ClickParentItem(CComBSTR(L"x")), std::runtime_error);
  // The lock was left: another thread can take it.
  std::thread other([&] { menu.RemoveAllEvent_ClickParentItem(); });
  // Were the lock still held, the join would hang. Trying it on this thread would prove nothing if
  // the lock may be entered again by its holder.
  other.join();
  calls.clear();
  menu.ClickParentItem(CComBSTR(L"x"));
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace hbwtest
