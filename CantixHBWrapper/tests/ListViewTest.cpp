// The list view wrapper over the layer's own list view element, and the owner-drawn list.
#include <CantixHBWrapper/HBCustomObject.h>
#include <CantixHBWrapper/PWHBListView.h>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// Runs the list wrappers against a real window built from a layout, so the answers come from live
// elements. SetUp registers the custom controls before the layout is created, then shows the
// window and pumps its messages. The tests attach a wrapper to the element named "list", call it
// and read the state back. TearDown destroys the window before the base class tears down.
class ListView : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    ASSERT_EQ(S_OK, hbwrapper::RegisterCustomControls());
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"CustomControls.xml|Lists").c_str(), &window_,
                                                       nullptr, nullptr, 0))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    D().Pump();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so the window may not exist
    // here.
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  // Lets literals go to parameters declared as non-const wchar_t*; a callee must not write through
  // the pointer.
  static wchar_t* W(const wchar_t* s) { return const_cast<wchar_t*>(s); }
  CComPtr<IHBElement> window_;
};

TEST_F(ListView, BindsOnlyTheLayersOwnListAndTheCustomListPassesToTheEngineList) {
  CPWHBListView plain;
  EXPECT_FALSE(plain.AttachToElementByName(window_, W(L"plain"))) << "the engine's own list is not ours";
  CPWHBListView list;
  ASSERT_TRUE(list.AttachToElementByName(window_, W(L"list")));
  int on = 0;
  list.GetOleDrop(&on);
  EXPECT_EQ(1, on);
  CComPtr<IHBHeaderCtrl> header;
  EXPECT_EQ(S_OK, list.GetHeaderCtrl(header));
  EXPECT_TRUE(header);
  // The custom list answers the event listener part and its attribute loading answers S_FALSE for null.
  CComQIPtr<IHBEventListener> listener(static_cast<IUnknown*>(static_cast<IZLHBListView*>(list)));
  EXPECT_TRUE(listener);
  EXPECT_EQ(S_FALSE, static_cast<IZLHBListView*>(list)->LoadAttributes(nullptr));

  CPWHBListView fromXml;
  CComPtr<IHBElement> panel;
  // The refused layout comes first, and the same wrapper object then still accepts the one with
  // the custom list.
  EXPECT_FALSE(fromXml.CreateFrameByXml(window_, W(TestLayout(L"CustomControls.xml|FreePlainList").c_str())));
  EXPECT_TRUE(fromXml.CreateFrameByXml(window_, W(TestLayout(L"CustomControls.xml|FreeList").c_str())));
}

TEST_F(ListView, LockCountUserDataModeSelectionAndUnboundDefaults) {
  CPWHBListView unbound;
  int untouched = 7;
  // The answers of an unbound wrapper differ by method: 1 for the mode, -1 for the count and the
  // edited row, E_FAIL for setting the edit.
  EXPECT_EQ(1, unbound.GetUserDataMode(untouched));
  EXPECT_EQ(-1, unbound.GetItemCount());
  EXPECT_EQ(E_FAIL, unbound.SetItemEdit(1, 1));
  EXPECT_EQ(-1, unbound.EditRow());

  CPWHBListView list;
  ASSERT_TRUE(list.AttachToElementByName(window_, W(L"list")));
  int locked = 0;
  list.LockUpdate();
  list.LockUpdate();
  list.UnlockUpdate();
  list.IsLockUpdate(&locked);
  EXPECT_TRUE(locked) << "one unlock of two locks keeps drawing suspended";
  list.UnlockUpdate();
  list.IsLockUpdate(&locked);
  EXPECT_FALSE(locked);

  list.SetUserDataMode(1);
  EXPECT_EQ(4096, list.GetUserDataMode(untouched));
  EXPECT_EQ(7, untouched) << "the argument is not written";
  list.HideHeader(1);
  // 0x5000 is 0x1000, the 4096 that GetUserDataMode answered, plus 0x4000, so hiding the header
  // must not clear the user data bit.
  EXPECT_EQ(0x5000u, list.GetStyle() & 0x5000u);
  list.SetUserDataMode(0);
  EXPECT_EQ(0, list.GetUserDataMode(untouched));

  list.SetItemCount(5);
  EXPECT_EQ(5, list.GetItemCount());
  list.SelectItem(1);
  list.SelectItem(3);
  std::vector<int> rows;
  list.GetSelected(rows);
  list.GetSelected(rows);
  EXPECT_EQ((std::vector<int>{1, 3, 1, 3}), rows) << "appends without clearing";
  list.ClearAllSelection(1);
  EXPECT_EQ(0, list.GetSelectItemCount());
  int hidden = 0;
  // A null pointer is answered with 1 and one log line naming the argument; a valid one gives 0.
  EXPECT_EQ(1, list.GetHidden(nullptr));
  EXPECT_EQ(1, CountWith(TakeLines(), L"operation:bHidden"));
  EXPECT_EQ(0, list.GetHidden(&hidden));
}

// A row that counts its drawing calls.
struct CountingItem : CPWHBListViewCustomDrawItem {
  // Borrowed from the test, not owned by the row. Both drawing callbacks add to it, so a draw
  // counts whichever way it arrives.
  int* draws;
  explicit CountingItem(int* d) : draws(d) {}
  HRESULT OnDraw(tagListViewEvent*, CPWHBListViewCustomDraw*) override {
    ++*draws;
    return S_OK;
  }
  HRESULT OnCustomDraw(tagListViewCustomDraw*, CPWHBListViewCustomDraw*) override {
    ++*draws;
    return S_OK;
  }
};

TEST_F(ListView, OwnerDrawnRowsDeleteRenumberAndRefuseRowsOutside) {
  CPWHBListViewCustomDraw list;
  ASSERT_TRUE(list.AttachToElementByName(window_, W(L"list")));
  // Init alone switches user data mode on: the 4096 below comes without a call to SetUserDataMode.
  list.Init(nullptr, 1);
  int untouched = 0;
  EXPECT_EQ(4096, list.GetUserDataMode(untouched));
  int draws = 0;
  EXPECT_EQ(1, list.InsertItem(-1, nullptr));
  // Here i equals the current row count, so each insert appends; 0 means inserted, 1 refused.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(0, list.InsertItem(i, new CountingItem(&draws)));
  EXPECT_EQ(1, list.InsertItem(12, nullptr)) << "past the end is refused";
  list.UpdateData();
  EXPECT_EQ(10, static_cast<CPWHBListView&>(list).GetItemCount());

  // The first field is the row. Row 12 lies outside the ten rows, so no item is drawn and the
  // counter stays 0.
  tagListViewEvent row12{12, -1, 0, {}, 0};
  EXPECT_EQ(1, list.OnDraw(&row12));
  EXPECT_EQ(E_FAIL, list.OnDraw(nullptr));
  EXPECT_EQ(0, draws);
  tagListViewEvent row3{3, -1, 0, {}, 0};
  EXPECT_EQ(0, list.OnDraw(&row3));
  EXPECT_EQ(1, draws);

  // Deleting a row while scrolled keeps the view on the rows that stay.
  static_cast<IZLHBListView*>(list)->put_ItemHeight(30);
  // Removing one row of height 30 above the view takes 30 off the position: 100 becomes 70, while
  // 20 would become -10 and is held at 0.
  struct Case {
    int scrolledTo;
    int saved;
  } cases[] = {{100, 70}, {20, 0}};
  for (const auto& c : cases) {
    list.ScrollToPosition(c.scrolledTo);
    int at = -1;
    list.GetViewPosition(&at);
    if (at != c.scrolledTo)
      continue;  // the list cannot scroll that far
    int before = list.GetItemCount();
    ASSERT_EQ(0, list.DeleteItem(2));
    EXPECT_EQ(c.saved, list.SavedViewPosition()) << c.scrolledTo;
    list.UpdateData();
    EXPECT_EQ(before - 1, static_cast<CPWHBListView&>(list).GetItemCount());
    // After row 2 goes, the old row 3 must report 2, and so on down the list.
    for (int i = 0; i < list.GetItemCount(); ++i)
      EXPECT_EQ(i, list.GetItem(i)->GetItem());
    // The saved position lasts only from the delete to UpdateData; -1 means none is pending.
    EXPECT_EQ(-1, list.SavedViewPosition());
  }
  EXPECT_EQ(1, list.DeleteItem(99));
  EXPECT_EQ(S_OK, list.DeleteAllItems());
  EXPECT_EQ(0, static_cast<CPWHBListView&>(list).GetItemCount());
}

}  // namespace
}  // namespace hbwtest
