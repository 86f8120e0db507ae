// The control kinds as a user drives them: check boxes and radio groups, typing into an edit, choosing in a combo
// box, selecting list rows, dragging a slider, links of a rich static, menus, and the stack's layout.
#include <Common/NVObject.h>

#include <functional>
#include <string>
#include <vector>

#include "HBTestSupport.h"

namespace hbtest {
namespace {

// Builds one small window per test, works its control with simulated clicks, drags and keys, and
// checks both the state read back through the control's interface and the events it fired.
// Listener is the common sink: it keeps the ids in order of arrival and passes each event to an
// optional callback, which reads the event data while the event is being delivered. Listen creates
// and registers it, and Str, Int and Checked turn data and state into plain values. Several tests
// pump after changing a control from code, so that the change has taken effect before they click
// or measure.
class Listener : public Util::Com::TObject<IHBEventListener> {
 public:
  STDMETHODIMP OnEvent(DWORD id, IHBElement*, INVData* data) override {
    ids.push_back(id);
    if (onEvent)
      onEvent(id, data);
    return S_OK;
  }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }
  std::vector<DWORD> ids;
  std::function<void(DWORD, INVData*)> onEvent;
};

// Registers one listener for all the given ids, so the callback has to tell them apart by the id
// it receives. The caller keeps the returned pointer to read the collected ids.
CComPtr<Listener> Listen(IHBElement* el, std::initializer_list<DWORD> ids,
                         std::function<void(DWORD, INVData*)> onEvent = nullptr) {
  CComPtr<Listener> l;
  l.Attach(new Listener());
  // Set before the registration, so the first event already finds its callback.
  l->onEvent = std::move(onEvent);
  CComQIPtr<IHBEventSupporter> events(el);
  for (DWORD id : ids)
    events->AddEventListener(id, l);
  return l;
}

// Gives an empty string for null data, a failed read and a null text alike, so a test that expects
// text fails in a readable way instead of crashing.
std::wstring Str(INVData* d, LPCWSTR key) {
  LPCWSTR t = nullptr;
  return d && SUCCEEDED(d->GetString(key, &t)) && t ? t : L"";
}

LONG Int(INVData* d, LPCWSTR key) {
  // The preset comes back when there is no data or the read leaves it alone; it cannot be mistaken
  // for an index or position the tests expect.
  LONG v = -12345;
  if (d)
    d->GetInt(key, &v);
  return v;
}

BOOL Checked(const hb::test::Elem& e) {
  BOOL on = FALSE;
  CComQIPtr<IHBCheckButton>(e.el.p)->get_Checked(&on);
  return on;
}

using Kinds = HBTest;

TEST_F(Kinds, ACheckBoxTogglesBeforeItsClickAndARadioGroupKeepsOneChecked) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"240,80\">"
                L"<checkbox name=\"c\" size=\"80,20\" text=\"A\"/>"
                L"<radiogroup name=\"g\" margin=\"0,30,0,0\" size=\"240,30\">"
                L"<checkbox name=\"r1\" size=\"60,20\"/><checkbox name=\"r2\" margin=\"80,0,0,0\" size=\"60,20\"/>"
                L"</radiogroup></window>",
                &win);
  ASSERT_NE(nullptr, h);
  hb::test::Elem c = D().Find(h, L"c");
  std::vector<BOOL> stateAtClick;
  // Reads the state from inside the event. That is what proves the order: were the click fired
  // before the toggle, the list would be FALSE, TRUE.
  auto l = Listen(c.el, {HBEVT_CLICK}, [&](DWORD, INVData*) { stateAtClick.push_back(Checked(c)); });
  D().Click(c);
  EXPECT_TRUE(Checked(c));
  D().Click(c);
  EXPECT_FALSE(Checked(c));
  EXPECT_EQ((std::vector<BOOL>{TRUE, FALSE}), stateAtClick);

  // The path names the group first and then the member in it.
  hb::test::Elem r1 = D().Find(h, L"g/r1"), r2 = D().Find(h, L"g/r2");
  CComQIPtr<IHBRadioButtonGroup> group(D().Find(h, L"g").el.p);
  // With nothing selected the name may be a null string, which is turned into an empty one for the
  // comparison.
  auto sel = [&] {
    CComBSTR name;
    group->GetCurSel(&name);
    return std::wstring(name.m_str ? name.m_str : L"");
  };
  EXPECT_EQ(L"", sel());
  D().Click(r1);
  EXPECT_EQ(L"r1", sel());
  D().Click(r2);
  EXPECT_EQ(L"r2", sel());
  EXPECT_FALSE(Checked(r1));
  D().Click(r2);  // a checked member stays checked
  EXPECT_TRUE(Checked(r2));
  // Selecting from code has to clear the other member just as a click does.
  group->SetSel(L"r1");
  EXPECT_TRUE(Checked(r1));
  EXPECT_FALSE(Checked(r2));
  win->DestroyWnd();
}

TEST_F(Kinds, AnEditTakesTypingAndEditingKeysAndTellsEveryChange) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,60\">"
                L"<edit name=\"e\" size=\"180,24\" maxLength=\"8\"/></window>",
                &win);
  ASSERT_NE(nullptr, h);
  hb::test::Elem e = D().Find(h, L"e");
  std::vector<std::wstring> changes;
  int focusIn = 0;
  // Only two ids are registered, so the else branch can only be the focus event.
  auto l = Listen(e.el, {HBEVT_EDIT_CHANGE, HBEVT_EDIT_SETFOCUS}, [&](DWORD id, INVData* d) {
    if (id == HBEVT_EDIT_CHANGE)
      changes.push_back(Str(d, L"text"));
    else
      ++focusIn;
  });
  D().Click(e);
  EXPECT_EQ(1, focusIn);
  D().Type(L"abc");
  EXPECT_EQ(L"abc", D().Text(e));
  // The caret goes to the front, so the next character is inserted before "abc" rather than
  // appended.
  D().Key(VK_HOME);
  D().Type(L"X");
  EXPECT_EQ(L"Xabc", D().Text(e));
  D().Key(VK_END);
  // The backspace is typed as a character and removes the one before the caret: "Xabc" becomes
  // "Xab".
  D().Type(L"\b");
  EXPECT_EQ(L"Xab", D().Text(e));
  D().Key(VK_LEFT, hb::test::kShift);  // selects "b"
  // Typing replaces the selected "b", so the length stays at 3.
  D().Type(L"Z");
  EXPECT_EQ(L"XaZ", D().Text(e));
  D().Type(L"123456789");  // beyond the limit of 8: refused
  // Three characters are there and the limit is 8, so 1 to 5 go in and 6 to 9 are dropped.
  EXPECT_EQ(L"XaZ12345", D().Text(e));
  // Stops the test before the list is indexed; the exact number of changes is left open. The first
  // entry "a" shows that each character is reported, not the finished "abc".
  ASSERT_GE(changes.size(), 5u);
  EXPECT_EQ(L"a", changes[0]);
  EXPECT_EQ(L"XaZ12345", changes.back());
  win->DestroyWnd();
}

TEST_F(Kinds, AComboBoxChoosesFromItsDropDownAndByKeys) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,200\">"
                L"<combobox name=\"cb\" size=\"150,22\" items=\"one;two;three\" itemHeight=\"20\"/></window>",
                &win);
  ASSERT_NE(nullptr, h);
  hb::test::Elem cb = D().Find(h, L"cb");
  std::vector<std::pair<LONG, std::wstring>> chosen;
  auto l = Listen(cb.el, {HBEVT_COMBO_SELCHANGE},
                  [&](DWORD, INVData* d) { chosen.emplace_back(Int(d, L"nIndex"), Str(d, L"text")); });
  CComQIPtr<IHBComboBox2> box(cb.el.p);
  // The drop-down is a window of its own, found below as the one that was added to this count.
  size_t before = D().Windows().size();
  D().Click(cb);
  BOOL open = FALSE;
  box->get_DroppedDown(&open);
  ASSERT_TRUE(open);
  std::vector<HWND> windows = D().Windows();
  ASSERT_EQ(before + 1, windows.size());
  // Relies on the driver listing the newest window last; the check on the position under the box
  // would catch a wrong one.
  HWND drop = windows.back();
  RECT dr{};
  GetWindowRect(drop, &dr);
  RECT cr = D().ScreenRect(cb);
  EXPECT_EQ(cr.bottom, dr.top) << "the list opens under the box";
  // The root element of the drop-down window, so the click point is measured from the top of the
  // list.
  hb::test::Elem list = D().Find(drop, L"-");
  D().ClickAt(list, POINT{20, 20 + 10});  // the second row
  // Rows are 20 high, so y 30 falls in the row from 20 to 40, which has index 1. Choosing it must
  // also close the list.
  box->get_DroppedDown(&open);
  EXPECT_FALSE(open);
  ASSERT_EQ(1u, chosen.size());
  EXPECT_EQ(1, chosen[0].first);
  EXPECT_EQ(L"two", chosen[0].second);
  EXPECT_EQ(L"two", D().Text(cb));
  // The list is closed now, so the key acts on the box itself and moves the choice from index 1 to
  // 2.
  D().Key(VK_DOWN);
  LONG cur = -1;
  box->get_CurSel(&cur);
  EXPECT_EQ(2, cur);
  EXPECT_EQ(L"three", D().Text(cb));
  win->DestroyWnd();
  // Only the handle value is kept, and IsWindow may be asked about a window that is gone.
  EXPECT_FALSE(IsWindow(drop)) << "the drop-down goes with its box";
}

TEST_F(Kinds, AListViewSelectsRowsWithThePointerAndModifiers) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,200\">"
                L"<listview name=\"lv\" size=\"200,200\"/></window>",
                &win);
  ASSERT_NE(nullptr, h);
  hb::test::Elem lv = D().Find(h, L"lv");
  CComQIPtr<IHBListView> list(lv.el.p);
  // Without a header the first row starts at y 0, so row n covers n * 20 to n * 20 + 20 and the
  // clicks below can be worked out from the index.
  list->put_Style(HBLVS_NOHEADER);
  list->put_ItemHeight(20);
  list->InsertColumn(-1, 200, L"Name", nullptr);
  for (int i = 0; i < 6; ++i) {
    list->InsertItem(i);
    list->SetItemText(i, 0, (L"row " + std::to_wstring(i)).c_str());
  }
  D().Pump();
  // Walks the selection by passing the last row found back in; -1 starts before the first row, and
  // a failure or a negative row ends the walk.
  auto selected = [&] {
    std::vector<LONG> rows;
    LONG r = -1;
    while (SUCCEEDED(list->GetNextSelectItem(r, &r)) && r >= 0)
      rows.push_back(r);
    return rows;
  };
  D().ClickAt(lv, POINT{50, 2 * 20 + 5});
  EXPECT_EQ((std::vector<LONG>{2}), selected());
  // Shift extends from the row clicked before, 2, to row 4 and takes in what lies between.
  D().ClickAt(lv, POINT{50, 4 * 20 + 5}, hb::test::Button::Left, MK_SHIFT);
  EXPECT_EQ((std::vector<LONG>{2, 3, 4}), selected());
  // Control toggles row 3 alone and leaves the others selected.
  D().ClickAt(lv, POINT{50, 3 * 20 + 5}, hb::test::Button::Left, MK_CONTROL);
  EXPECT_EQ((std::vector<LONG>{2, 4}), selected());
  CComBSTR text;
  list->GetItemText(4, 0, &text);
  EXPECT_EQ(std::wstring(L"row 4"), text.m_str);
  list->DeleteItem(0);
  // Rows 2 and 4 moved up by one when row 0 went, so the same rows are now 1 and 3.
  EXPECT_EQ((std::vector<LONG>{1, 3}), selected()) << "selection moves with the rows";
  win->DestroyWnd();
}

TEST_F(Kinds, ASliderFollowsADragAndSetsItsPositionOnRelease) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"220,40\">"
                L"<slider name=\"s\" size=\"210,20\"/></window>",
                &win);
  ASSERT_NE(nullptr, h);
  hb::test::Elem s = D().Find(h, L"s");
  CComQIPtr<IHBSlider> slider(s.el.p);
  slider->SetRange(0, 200);
  // At position 0 the thumb covers x 0 to 10, so the press at x 5 takes hold of its middle.
  slider->put_Pos(0);
  int drags = 0;
  std::vector<LONG> changes;
  auto l = Listen(s.el, {HBEVT_SLIDER_DRAG, HBEVT_SLIDER_CHANGE}, [&](DWORD id, INVData* d) {
    if (id == HBEVT_SLIDER_DRAG)
      ++drags;
    else
      changes.push_back(Int(d, L"nPos"));
  });
  // The thumb is 10 wide: the track has 200 pixels of room, one per step.
  D().Drag(s, POINT{5, 10}, POINT{105, 10});
  // The number of drag events depends on how many steps the driver makes, so only a lower bound is
  // checked.
  EXPECT_GT(drags, 2);
  // However many drag events there were, the change comes once.
  ASSERT_EQ(1u, changes.size());
  // The pointer went from x 5 to x 105, and 100 pixels at one step each make position 100.
  EXPECT_EQ(100, changes[0]);
  LONG pos = -1;
  slider->get_Pos(&pos);
  EXPECT_EQ(100, pos);
  win->DestroyWnd();
}

TEST_F(Kinds, ARichStaticLinkFiresItsClickWithTheNodeData) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"300,40\">"
                L"<richstatic name=\"rs\" size=\"300,30\"/></window>",
                &win);
  ASSERT_NE(nullptr, h);
  hb::test::Elem rs = D().Find(h, L"rs");
  CComQIPtr<IHBRichStaticEx> rich(rs.el.p);
  CComPtr<INVData> text, link;
  Util::Data::CreateNVData(&text);
  text->PutString(L"content", L"Hello ");
  // Nodes are laid out in the order they are added, so this text stands to the left of the link.
  rich->AddNode(L"text", text);
  Util::Data::CreateNVData(&link);
  link->PutString(L"label", L"there");
  link->PutString(L"content", L"https://example.invalid/");
  link->PutString(L"config", L"cfg");
  rich->AddNode(L"link", link);
  D().Pump();
  std::vector<DWORD> ids;
  std::wstring content, label;
  auto l = Listen(rs.el, {HBEVT_LINKCLICK, HBEVT_LINKNODE_CLICK}, [&](DWORD id, INVData* d) {
    ids.push_back(id);
    // Both click events arrive here, but the data is kept from this one only.
    if (id == HBEVT_LINKCLICK) {
      content = Str(d, L"content");
      label = Str(d, L"label");
    }
  });
  D().ClickAt(rs, POINT{2, 10});  // on the plain text: nothing
  EXPECT_TRUE(ids.empty());
  // The link follows the text; click well inside the right half of what the two take.
  hb::test::Image shot = D().Snapshot(rs);
  // Finds the rightmost column with anything drawn: the top byte of a pixel is its alpha, and zero
  // means nothing was painted there. This avoids fixed text widths, which depend on the font.
  int right = 0;
  for (int x = 0; x < shot.width; ++x)
    for (int y = 0; y < shot.height; ++y)
      if (shot.At(x, y) >> 24)
        right = std::max(right, x);
  ASSERT_GT(right, 20);
  D().ClickAt(rs, POINT{right - 5, 10});
  // A single click fires both events, and the comparison fixes their order too.
  EXPECT_EQ((std::vector<DWORD>{HBEVT_LINKCLICK, HBEVT_LINKNODE_CLICK}), ids);
  EXPECT_EQ(L"https://example.invalid/", content);
  EXPECT_EQ(L"there", label);
  win->DestroyWnd();
}

TEST_F(Kinds, AMenuItemClickFiresOnTheItemAndClosesTheMenu) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,100\"/>", &win);
  ASSERT_NE(nullptr, h);
  CComPtr<IHBMenu> menu;
  ASSERT_TRUE(Util::HB::CreateObject(IID_IHBMenu, IID_IHBMenu, reinterpret_cast<void**>(&menu)));
  ASSERT_EQ(S_OK, menu->Create(nullptr, nullptr));
  for (const wchar_t* name : {L"open", L"save"}) {
    CComPtr<IHBMenuItem> item;
    menu->CreateItem(&item);
    item->put_Name(name);
    item->SetText(name, FALSE);
    menu->AppendItem(item);
  }
  LONG count = 0;
  menu->get_ItemCount(&count);
  EXPECT_EQ(2, count);
  std::vector<std::wstring> clicked;
  CComPtr<Listener> all;
  all.Attach(new Listener());
  // Called after the items are appended; one listener then hears all of them, so the log has to
  // tell which item was clicked.
  menu->ListenAllItem(all, 0);
  // A listener of its own for the menu, so its close event does not mix with the clicks of the
  // items.
  auto closes = Listen(menu, {HBEVT_MENU_CLOSE});
  CComQIPtr<IHBFrame> owner(D().Find(h, L"-").el.p);
  // Comes back with the menu still open, which lets the test itself click an item.
  menu->TrackPopupMenu(owner, 300, 300);
  D().Pump();
  HWND mh = nullptr;
  menu->get_hWnd(&mh);
  ASSERT_TRUE(IsWindowVisible(mh));
  D().Click(D().Find(mh, L"save"));
  EXPECT_EQ((std::vector<DWORD>{HBEVT_CLICK}), all->ids);
  EXPECT_EQ(1, D().Log().Events(HBEVT_CLICK, L"save"));
  // Only checks that the menu window is hidden; it is destroyed explicitly at the end.
  EXPECT_FALSE(IsWindowVisible(mh));
  EXPECT_EQ((std::vector<DWORD>{HBEVT_MENU_CLOSE}), closes->ids);
  menu->DestroyMenuWindow();
  win->DestroyWnd();
}

TEST_F(Kinds, AStackLaysItsVisibleChildrenOutInARow) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"300,60\">"
                L"<stack name=\"st\" direction=\"horizontal\" gap=\"5\" size=\"300,30\">"
                L"<frame name=\"a\" size=\"40,20\"/><frame name=\"b\" size=\"60,20\"/>"
                L"<frame name=\"c\" size=\"30,20\"/></stack></window>",
                &win);
  ASSERT_NE(nullptr, h);
  LONG dir = -1;
  CComQIPtr<IHBStack>(D().Find(h, L"st").el.p)->get_Direction(&dir);
  EXPECT_EQ(HBSTACK_HORIZONTAL, dir);
  // Measured from the stack's own left edge, so the place of the window on the screen does not
  // matter.
  auto left = [&](const wchar_t* n) {
    RECT s = D().ScreenRect(D().Find(h, L"st")), r = D().ScreenRect(D().Find(h, n));
    return r.left - s.left;
  };
  EXPECT_EQ(0, left(L"a"));
  // Width 40 of "a" plus the gap of 5; "c" follows at 45 + 60 + 5 = 110.
  EXPECT_EQ(45, left(L"b"));
  EXPECT_EQ(110, left(L"c"));
  CComQIPtr<IHBFrame>(D().Find(h, L"b").el.p)->put_Hidden(TRUE);
  D().Pump();
  // Hiding "b" takes away its width and one gap as well: 40 + 5 = 45, where "b" used to be.
  EXPECT_EQ(45, left(L"c")) << "a hidden child takes no room";
  win->DestroyWnd();
}

}  // namespace
}  // namespace hbtest
