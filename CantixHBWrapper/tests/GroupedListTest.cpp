// The grouped list: its row model and geometry, item frames and their cache, selection and input with the
// events to the owner, painting and scrolling on the fake clock, the accessible object, and goldens.
#include <CantixHBWrapper/HBCustomObject.h>
#include <CantixHBWrapper/UtilHB.h>
#include <CantixHBWrapper/ZLList.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// The sink looks up the static called "title" when a frame is bound, so a template that should
// show text needs an element of that name.
const wchar_t kTemplate[] = L"<frame name=\"row\"><static name=\"title\" anchor=\"FILL\" margin=\"8,0,0,0\"/></frame>";

// The owner's sink: names each bound frame after its row, draws heads, answers row texts.
struct Sink : IZLListItemSink {
  struct Note {
    UINT code;
    int row;
    IHBFrame* frame;
  };
  std::vector<Note> notes;
  std::map<int, std::wstring> texts;
  // The pointer is given out without AddRef. The sink is a member of the fixture and its counts
  // are constants, so references do not govern its life.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IZLListItemSink) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP OnItemNotify(ZLListItemNotify* n) override {
    // Recorded before anything is answered, so the notes keep every notification in order,
    // including those the sink does not react to.
    notes.push_back({n->code, n->row, n->frame});
    if (n->code == ZLLISTNOTIFY_TEXT) {
      auto it = texts.find(n->row);
      if (it != texts.end())
        n->text = SysAllocString(it->second.c_str());
    }
    if (n->code == ZLLISTNOTIFY_BIND && n->frame) {
      CComPtr<IHBElement> title;
      // A template may have no title element, and then the frame is bound without a text.
      if (SUCCEEDED(n->frame->GetElementByName(L"title", &title)) && title) {
        // A head row gets "Group 1", an item row something like "Song 1-0", from the group and the
        // item index within it.
        std::wstring text = n->head ? L"Group " + std::to_wstring(n->group)
                                    : L"Song " + std::to_wstring(n->group) + L"-" + std::to_wstring(n->item);
        CComQIPtr<IHBControl>(title.p)->put_Text(text.c_str());
      }
    }
    return S_OK;
  }
  STDMETHODIMP OnDrawHead(ZLListHeadDraw* h) override {
    RECT r{h->left, h->top, h->right, h->bottom};
    // One solid colour makes heads easy to recognise: the background test looks for this very
    // value.
    FillSolidRectEx(h->canvas, 0xFF607080, &r, 0);
    return S_OK;
  }
  int Count(UINT code) const {
    return static_cast<int>(std::count_if(notes.begin(), notes.end(), [&](const Note& n) { return n.code == code; }));
  }
};

// Every event of the list in order, with the row it names; answers "bHandle" where a test asks it to.
struct Events : IHBEventListener {
  struct Seen {
    DWORD id;
    int group, item;
  };
  std::vector<Seen> seen;
  // Maps an event id to the "bHandle" value to answer with. An id that is not in the map leaves
  // the data as the list sent it.
  std::map<DWORD, BOOL> answers;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IHBEventListener) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnEvent(DWORD id, IHBElement*, INVData* data) override {
    // The value -2 marks a field the event did not carry, as -1 already serves as an index for "no
    // row" and for heads.
    INT g = -2, i = -2;
    if (data) {
      data->GetInt(L"nGroup", &g);
      data->GetInt(L"nItemInGroup", &i);
      auto it = answers.find(id);
      if (it != answers.end())
        data->PutBool(L"bHandle", it->second);
    }
    seen.push_back({id, g, i});
    return S_OK;
  }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }
  // Ids in order, without hover reports.
  std::vector<DWORD> Ids() const {
    // Hover reports depend on how the pointer got to a row, so they would blur the order of
    // presses and selection changes that the tests compare.
    std::vector<DWORD> ids;
    for (const auto& s : seen)
      if (s.id != ZLLISTEVT_HOVER)
        ids.push_back(s.id);
    return ids;
  }
  int Count(DWORD id) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.id == id; }));
  }
};

// A pre-listener on the list that answers the row custom-draw of one row.
struct DrawItemTaker : IHBMessageListener {
  int row = -1;
  int seen = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IHBMessageListener) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnMessage(IHBFrame*, tagBaseArg*, BOOL*, LRESULT*, BOOL*) override { return S_OK; }
  STDMETHODIMP PreMessage(IHBFrame*, tagBaseArg* arg, BOOL* handled, LRESULT*, BOOL*) override {
    // Other messages pass through with "handled" untouched, and the cast below is valid only after
    // this check, since it treats the argument as the draw structure.
    if (arg->uMsg != ZLLISTMSG_DRAWITEM)
      return S_OK;
    // Counts the draw requests of all rows, not just of the one that is taken over.
    ++seen;
    auto* draw = static_cast<ZLListDrawItemArg*>(arg);
    if (draw->row == row) {
      // The message carries the canvas in p1 and the row's left, top and right edges in p2 to p4;
      // the bottom edge has a field of its own.
      RECT r{static_cast<LONG>(draw->p2), static_cast<LONG>(draw->p3), static_cast<LONG>(draw->p4),
             static_cast<LONG>(draw->bottom)};
      FillSolidRectEx(static_cast<HPKCANVAS>(draw->p1), 0xFF00A000, &r, 0);
      *handled = TRUE;
    }
    return S_OK;
  }
};

// Holds a list in a shown window together with the sink and the event recorder. Tests fill it with
// Groups, drive it by methods or posted input, and read the result from rows, notes, events and
// frame counts. Rows are numbered over all groups, with each head taking one number before its
// items.
class GroupedList : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    // The layout creates the list by its class id, so the registration has to come first.
    ASSERT_EQ(S_OK, hbwrapper::RegisterCustomControls());
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"ZLList.xml|GroupedList").c_str(), &window_, nullptr,
                                                       nullptr, 0))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    D().Pump();
    ASSERT_TRUE(Util::HB::GetElementByName<IZLList>(window_, L"list", list_));
    // The concrete class offers the visible range and the frame counts, which the interface does
    // not. The pointer is borrowed: list_ holds the reference, so impl_ must not be used once
    // TearDown has released it.
    impl_ = static_cast<CZLList*>(list_.p);
    list_->SetItemSink(&sink_);
    // An index of -1 appends. On the new list this makes it the first template and therefore the
    // one that rows use.
    ASSERT_EQ(S_OK, list_->AddItemTemplate(-1, kTemplate));
    CComQIPtr<IHBEventSupporter> events(list_.p);
    // Subscribes to everything from the left press to the start of a drag, which relies on these
    // ids following each other without a gap.
    for (DWORD id = ZLLISTEVT_LBUTTONDOWN; id <= ZLLISTEVT_DRAGBEGIN; ++id)
      events->AddEventListener(id, &events_);
    // Throws away the accessibility events of the set-up, so a test sees only its own.
    Util::HB::TakeAccEvents();
  }
  void TearDown() override {
    list_.Release();
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  // Groups of the given item counts, all expanded.
  void Groups(std::initializer_list<int> items) {
    int g = 0;
    for (int n : items) {
      ASSERT_EQ(S_OK, list_->InsertGroup(-1, 100 + g, TRUE, FALSE));
      ASSERT_EQ(S_OK, list_->ResizeGroup(g, n));
      ++g;
    }
    D().Pump();
  }
  hb::test::Elem ListElem() { return D().Find(HwndOf(window_), L"list"); }
  // A point of row `row` on the screen, `dy` below its top.
  POINT RowPoint(int row, int dy = 16, int x = 60) {
    RECT r{};
    list_->GetRowRect(row, -1, &r);
    RECT s = D().ScreenRect(ListElem());
    return POINT{s.left + x, s.top + r.top + dy};
  }
  // Input the driver does not offer: a press, moves and a release posted one at a time.
  void Post(UINT msg, POINT screen, WPARAM wp) {
    HWND h = HwndOf(window_);
    // The real cursor is moved along with the message, so code that asks for the cursor position
    // agrees with the coordinates in the message.
    SetCursorPos(screen.x, screen.y);
    POINT client = screen;
    ScreenToClient(h, &client);
    PostMessageW(h, msg, wp, MAKELPARAM(client.x, client.y));
    // Pumping after each message makes its effect complete on return, so a test can check the
    // state between a press and its release.
    D().Pump();
  }
  void ClickRow(int row, UINT mk = 0) {
    POINT p = RowPoint(row);
    // The move comes first, as with a real mouse. The modifier flags stay on for all three
    // messages, while the left button flag is set for the press only.
    Post(WM_MOUSEMOVE, p, mk);
    Post(WM_LBUTTONDOWN, p, mk | MK_LBUTTON);
    Post(WM_LBUTTONUP, p, mk);
  }
  std::vector<int> Selected() {
    std::vector<int> rows;
    list_->GetSelectedRows(&rows);
    return rows;
  }
  int ScrollPos() {
    int y = -1;
    list_->GetScrollPos(&y);
    return y;
  }
  void Focus() {
    list_->SetFocus();
    D().Pump();
  }

  CComPtr<IHBElement> window_;
  CComPtr<IZLList> list_;
  CZLList* impl_ = nullptr;
  Sink sink_;
  Events events_;
};

TEST_F(GroupedList, ANewListIsEmptyAndTriplesMapToRows) {
  int rows = -1, row = -1, column = -1;
  list_->GetRowCount(&rows);
  EXPECT_EQ(0, rows);
  RECT s = D().ScreenRect(ListElem());
  EXPECT_EQ(S_OK, list_->HitTest(s.left + 10, s.top + 10, &row, &column));
  EXPECT_EQ(-1, row);
  // With no rows the first visible index is not below the end index, so a loop over the visible
  // range runs zero times.
  EXPECT_GE(impl_->FirstVisibleRow(), impl_->EndVisibleRow()) << "an empty visible range";
  SIZE size{};
  CComPtr<IHBElement> view;
  list_->GetElementByName(L"ViewContainer", &view);
  ASSERT_TRUE(view);
  CComQIPtr<IHBFrame>(view.p)->get_Size(&size);
  EXPECT_EQ(200, size.cx);
  EXPECT_EQ(300, size.cy);
  CComPtr<IHBFrame> bar;
  // The bar is handed out even though the answer is S_FALSE. It exists from the start and is
  // merely hidden while there is nothing to scroll.
  EXPECT_EQ(S_FALSE, list_->GetPart(1, &bar));
  ASSERT_TRUE(bar);
  BOOL hidden = FALSE;
  bar->get_Hidden(&hidden);
  EXPECT_TRUE(hidden);

  Groups({3});
  list_->GetRowCount(&rows);
  EXPECT_EQ(4, rows);
  // The group of three has rows 0 to 3. Item 3, one past the last, is still accepted and names row
  // 4, the place where a new item would go. Anything further, or a group that does not exist,
  // answers S_FALSE and leaves the out value at -7.
  struct Case {
    int group, item;
    BOOL head;
    HRESULT hr;
    int row;
  } cases[] = {{0, -1, TRUE, S_OK, 0},     {0, 0, FALSE, S_OK, 1},     {0, 2, FALSE, S_OK, 3},
               {0, 3, FALSE, S_OK, 4},     {0, 4, FALSE, S_FALSE, -7}, {1, 0, FALSE, S_FALSE, -7},
               {-1, 0, FALSE, S_FALSE, -7}};
  for (const auto& c : cases) {
    int r = -7;
    EXPECT_EQ(c.hr, list_->RowFromItem(c.group, c.item, c.head, &r)) << c.group << "," << c.item;
    EXPECT_EQ(c.row, r) << c.group << "," << c.item;
  }
  CComBSTR head, item;
  list_->GetRowAccName(0, &head);
  list_->GetRowAccName(2, &item);
  EXPECT_STREQ(L"歌单", head);
  EXPECT_STREQ(L"歌曲条目", item);
  // Valid group indexes end one below the count, so with one group index 1 is already refused.
  EXPECT_EQ(E_FAIL, list_->SetGroupExpand(1, FALSE)) << "an index equal to the group count";
  EXPECT_EQ(E_FAIL, list_->DeleteGroup(1, FALSE));
}

TEST_F(GroupedList, RowsTakeTheirHeightsAndTheScrollPositionIsClamped) {
  Groups({3, 3});
  list_->SetHighlight(0, 1);
  // The highlighted item 1 of group 0 is row 2 and is 48 pixels high, the others 32. It spans 64
  // to 112, and every row below it starts 16 pixels lower than it otherwise would.
  struct Case {
    int row, top, bottom;
  } cases[] = {{0, 0, 32}, {1, 32, 64}, {2, 64, 112}, {3, 112, 144}, {4, 144, 176}, {5, 176, 208}};
  for (const auto& c : cases) {
    RECT r{};
    ASSERT_EQ(S_OK, list_->GetRowRect(c.row, -1, &r)) << c.row;
    EXPECT_EQ(c.top, r.top) << c.row;
    EXPECT_EQ(c.bottom, r.bottom) << c.row;
  }
  RECT r{};
  list_->GetRowRect(1, 2, &r);
  EXPECT_EQ(200, r.left) << "part 2 starts 200 pixels to the right";
  // A point on the boundary between rows 1 and 2 hits the upper row.
  int row = -1, column = -1;
  RECT s = D().ScreenRect(ListElem());
  list_->HitTest(s.left + 10, s.top + 64, &row, &column);
  EXPECT_EQ(1, row);
  EXPECT_EQ(0, column);

  // Heads of height 0 take no space; a collapsed group's items are hidden.
  list_->SetItemHeightGroupHead(0);
  list_->GetRowRect(1, -1, &r);
  EXPECT_EQ(0, r.top);
  list_->SetItemHeightGroupHead(32);
  list_->SetGroupExpand(0, FALSE);
  // A row hidden by a collapsed group keeps its number but has no rectangle, so callers must check
  // the result before they use the edges.
  EXPECT_EQ(E_FAIL, list_->GetRowRect(1, -1, &r));
  bool hidden = false;
  list_->IsRowHidden(1, &hidden);
  EXPECT_TRUE(hidden);
  list_->GetRowRect(4, -1, &r);
  EXPECT_EQ(32, r.top) << "the next head follows the collapsed head";

  // 500 pixels of content in a 300-pixel view.
  list_->SetHighlight(0, -1);
  int hg = 0, hi = 0;
  list_->GetHighlight(&hg, &hi);
  EXPECT_EQ(1, hi) << "a negative item changes nothing";
  // Without this the taller highlight row would upset the even heights that the scroll arithmetic
  // below needs.
  list_->SetHighlight(9, 0);  // names no row: no highlight
  list_->SetGroupExpand(0, TRUE);
  list_->RemoveAllGroups();
  list_->SetItemHeightNormal(50);
  list_->SetItemHeightGroupHead(50);
  // One head and nine items of 50 pixels make 500. With a view of 300 the highest scroll position
  // is 500 - 300 = 200, to which a larger request is cut; a negative one becomes 0.
  Groups({9});
  struct Scroll {
    int asked, got;
  } scrolls[] = {{1000000, 200}, {-5, 0}, {120, 120}, {200, 200}};
  for (const auto& c : scrolls) {
    list_->SetScrollPos(c.asked);
    EXPECT_EQ(c.got, ScrollPos()) << c.asked;
  }
  // Four rows of 50 pixels are 200, less than the view, so the only possible position is 0.
  list_->ResizeGroup(0, 3);
  list_->SetScrollPos(100);
  EXPECT_EQ(0, ScrollPos()) << "content that fits does not scroll";
}

TEST_F(GroupedList, EnsureRowVisibleAlignsRowsOutsideTheRangeOnly) {
  Groups({30});
  list_->SetScrollPos(320);  // rows 10 to 19 in view
  EXPECT_EQ(10, impl_->FirstVisibleRow());
  // A row already in the visible range is reported as E_FAIL and nothing moves, so this result
  // means that no scroll was needed.
  EXPECT_EQ(E_FAIL, list_->EnsureRowVisible(12, FALSE));
  EXPECT_EQ(320, ScrollPos());
  // Row 25 lies below the view and ends at 26 * 32 = 832, so the list scrolls to 832 - 300 = 532,
  // just far enough to show it whole at the bottom.
  EXPECT_EQ(S_OK, list_->EnsureRowVisible(25, FALSE));
  RECT r{};
  list_->GetRowRect(25, -1, &r);
  EXPECT_EQ(300, r.bottom) << "the row's bottom at the view's bottom";
  // A row above the view is aligned at the top instead: row 3 begins at 3 * 32 = 96, which becomes
  // the scroll position.
  EXPECT_EQ(S_OK, list_->EnsureRowVisible(3, FALSE));
  list_->GetRowRect(3, -1, &r);
  EXPECT_EQ(0, r.top);
}

TEST_F(GroupedList, AOneRowScrollMovesOneFrameAndCreatesNone) {
  Groups({40, 40});
  // Ten rows are in view at the top, since 300 / 32 leaves the tenth partly visible. This number
  // of frames has to serve all 82 rows from here on.
  const size_t created = impl_->CreatedFrameCount();
  EXPECT_EQ(size_t(impl_->EndVisibleRow() - impl_->FirstVisibleRow()), created) << "frames only for the rows in view";
  EXPECT_EQ(size_t(0), impl_->CachedFrameCount());
  list_->SetScrollPos(32);
  D().Pump();
  // Cleared after the first scroll has settled, so the notes below describe the second step of one
  // row only.
  sink_.notes.clear();
  const int first = impl_->FirstVisibleRow(), end = impl_->EndVisibleRow();
  int top = -1, col = -1;
  list_->SetScrollPos(64);
  D().Pump();
  EXPECT_EQ(first + 1, impl_->FirstVisibleRow());
  EXPECT_EQ(end + 1, impl_->EndVisibleRow());
  EXPECT_EQ(created, impl_->CreatedFrameCount()) << "no frame was created";
  EXPECT_EQ(0, sink_.Count(ZLLISTNOTIFY_CREATED));
  // The frame bound to the new bottom row is the one that showed the old top row.
  IHBFrame* bottom = nullptr;
  // The end index is exclusive, so the row that comes into view has the number that was the old
  // end.
  for (const auto& n : sink_.notes)
    if (n.code == ZLLISTNOTIFY_BIND && n.row == end)
      bottom = n.frame;
  ASSERT_TRUE(bottom);
  EXPECT_EQ(S_OK, list_->RowFromFrame(bottom, &top, &col));
  EXPECT_EQ(end, top);
  // Scrolling to the end and back creates nothing either.
  list_->SetScrollPos(1000000);
  list_->SetScrollPos(0);
  EXPECT_EQ(created, impl_->CreatedFrameCount());
}

TEST_F(GroupedList, ATemplateAtIndexZeroReplacesTheOneInUseAndRebindsEveryRow) {
  Groups({20});
  // Both numbers are taken before the change, because the new template is expected to add exactly
  // one frame for each visible row.
  const size_t created = impl_->CreatedFrameCount();
  const size_t visible = size_t(impl_->EndVisibleRow() - impl_->FirstVisibleRow());
  sink_.notes.clear();
  ASSERT_EQ(S_OK, list_->AddItemTemplate(0, L"<frame name=\"other\"><static name=\"title\"/></frame>"));
  EXPECT_EQ(created + visible, impl_->CreatedFrameCount());
  EXPECT_EQ(int(visible), sink_.Count(ZLLISTNOTIFY_CREATED));
  EXPECT_EQ(int(visible), sink_.Count(ZLLISTNOTIFY_BIND));
  EXPECT_EQ(created, impl_->CachedFrameCount()) << "the old frames wait, hidden, under their own template";
  // Refused because the index lies past the number of templates the list holds.
  EXPECT_EQ(E_FAIL, list_->AddItemTemplate(5, L"<frame/>")) << "beyond the end";
  // Appended templates are kept but not used for rows.
  ASSERT_EQ(S_OK, list_->AddItemTemplate(-1, L"<frame/>"));
  // Scrolling one row down and back reuses the frames of the template in use, which shows that the
  // appended one had no effect on rows.
  list_->SetScrollPos(32);
  list_->SetScrollPos(0);
  EXPECT_EQ(created + visible, impl_->CreatedFrameCount());
}

TEST_F(GroupedList, CollapsingHidesItemsClearsTheSelectionAndCachedFramesKeepTheirRow) {
  Groups({4, 4});
  // Item 1 of group 0 is row 2, as the head takes row 0.
  list_->SelectItem(0, 1, FALSE);
  ASSERT_EQ(std::vector<int>{2}, Selected());
  // The frame that shows row 2, and one of its elements.
  IHBFrame* frame = nullptr;
  // The loop runs to the end without stopping, so the latest frame bound to row 2 wins over
  // earlier ones.
  for (const auto& n : sink_.notes)
    if (n.code == ZLLISTNOTIFY_BIND && n.row == 2)
      frame = n.frame;
  ASSERT_TRUE(frame);
  CComPtr<IHBElement> title;
  frame->GetElementByName(L"title", &title);
  ASSERT_TRUE(title);

  ASSERT_EQ(S_OK, list_->SetGroupExpand(0, FALSE));
  D().Pump();
  EXPECT_TRUE(Selected().empty());
  BOOL expand = TRUE;
  list_->GetGroupExpand(0, &expand);
  EXPECT_FALSE(expand);
  // Only the four items of the collapsed group lose their rows. The head and the second group stay
  // in view and keep their frames.
  EXPECT_EQ(size_t(4), impl_->CachedFrameCount()) << "the hidden items gave their frames back";
  int row = -1, col = -1;
  // The lookup starts from an element inside the frame and climbs to the frame itself, so any
  // child will do. It still works for a frame that is hidden in the cache.
  EXPECT_EQ(S_OK, list_->RowFromFrame(title, &row, &col)) << "a cached frame keeps its last row";
  EXPECT_EQ(2, row);
  EXPECT_EQ(0, col);
  RECT head{};
  EXPECT_EQ(S_OK, list_->GetRowRect(0, -1, &head)) << "the head stays";
  EXPECT_EQ(E_FAIL, list_->RowFromFrame(window_, &row, &col)) << "not inside an item frame";

  const size_t created = impl_->CreatedFrameCount();
  list_->SetGroupExpand(0, TRUE);
  EXPECT_EQ(created, impl_->CreatedFrameCount()) << "expanding takes the cached frames back";
  EXPECT_EQ(size_t(0), impl_->CachedFrameCount());
  auto acc = Util::HB::TakeAccEvents();
  // Folding is reported on the head. Accessible child ids are the row number plus one, so the head
  // in row 0 is child 1.
  EXPECT_TRUE(std::any_of(acc.begin(), acc.end(),
                          [](const auto& e) { return e.event == EVENT_OBJECT_DESCRIPTIONCHANGE && e.childId == 1; }));
}

TEST_F(GroupedList, ASelectionStaysInOneGroupAndAHeadIsSelectedAlone) {
  Groups({5, 5});  // group 0: rows 0-5, group 1: rows 6-11
  // The last two arguments are the state and the mask of bits to change: 2 is selected, 1 is the
  // focus row. Leaving the focus bit out of the mask keeps the focus as it is.
  ASSERT_EQ(S_OK, list_->SetItemState(0, 2, FALSE, 2, 2));
  ASSERT_EQ(S_OK, list_->SetItemState(0, 3, FALSE, 2, 2));
  EXPECT_EQ((std::vector<int>{3, 4}), Selected());
  events_.seen.clear();
  Util::HB::TakeAccEvents();
  // Rows 3 and 4 of group 0 are selected, so an item of group 1 is refused, and so is the head of
  // their own group.
  list_->SetItemState(1, 0, FALSE, 2, 2);
  list_->SetItemState(0, -1, TRUE, 2, 2);
  EXPECT_EQ((std::vector<int>{3, 4}), Selected());
  EXPECT_EQ(0, events_.Count(ZLLISTEVT_SELCHANGE)) << "a refusal raises nothing";
  auto acc = Util::HB::TakeAccEvents();
  EXPECT_TRUE(std::none_of(acc.begin(), acc.end(), [](const auto& e) { return e.event == EVENT_OBJECT_SELECTIONADD; }));
  int count = 0;
  list_->GetSelectedCount(&count);
  EXPECT_EQ(2, count);
  // Alone, a head can be selected.
  list_->ClearSelection();
  EXPECT_EQ(S_OK, list_->SetItemState(1, -1, TRUE, 2, 2));
  EXPECT_EQ(std::vector<int>{6}, Selected());
}

TEST_F(GroupedList, ClicksSelectRowsRangesAndToggles) {
  Groups({8});
  // Shift-click with no focus row selects the clicked row alone.
  ClickRow(4, MK_SHIFT);
  EXPECT_EQ(std::vector<int>{4}, Selected());
  list_->ClearSelection();
  // Sets the focus bit alone. Row 2 becomes the anchor for the next shift-click without being
  // selected itself.
  list_->SetRowState(2, 1, 1);
  // The range runs from the focus row 2 to the clicked row 5, both included, and the focus moves
  // on to the clicked row.
  ClickRow(5, MK_SHIFT);
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5}), Selected());
  int state = 0;
  list_->GetRowState(5, &state, 3);
  EXPECT_EQ(3, state) << "5 is now the focus row, and selected";
  // Control-click on a selected row deselects it, with the event and the accessibility event.
  events_.seen.clear();
  Util::HB::TakeAccEvents();
  ClickRow(3, MK_CONTROL);
  EXPECT_EQ((std::vector<int>{2, 4, 5}), Selected());
  EXPECT_GE(events_.Count(ZLLISTEVT_SELCHANGE), 1);
  auto acc = Util::HB::TakeAccEvents();
  // Row 3 was deselected, and its accessible child id is 3 + 1 = 4.
  EXPECT_TRUE(std::any_of(acc.begin(), acc.end(),
                          [](const auto& e) { return e.event == EVENT_OBJECT_SELECTIONREMOVE && e.childId == 4; }));
  // A plain click on a head changes neither selection nor focus, but starts a band (a selection event).
  events_.seen.clear();
  ClickRow(0);
  EXPECT_EQ((std::vector<int>{2, 4, 5}), Selected());
  // The mask 1 asks for the focus bit only, so the selection of the row does not show in the
  // answer.
  list_->GetRowState(3, &state, 1);
  EXPECT_EQ(1, state) << "the focus stays on the control-clicked row";
  EXPECT_EQ(1, events_.Count(ZLLISTEVT_SELCHANGE));
  // A plain click on an item selects it alone.
  ClickRow(6);
  EXPECT_EQ(std::vector<int>{6}, Selected());
}

TEST_F(GroupedList, EventsComeInOrderAndTheOwnerCanTakeAPress) {
  Groups({6});
  events_.seen.clear();
  ClickRow(2);
  // A plain click raises two selection changes: one for selecting the row and one for starting a
  // band at the press.
  EXPECT_EQ((std::vector<DWORD>{ZLLISTEVT_LBUTTONDOWN, ZLLISTEVT_SELCHANGE, ZLLISTEVT_SELCHANGE, ZLLISTEVT_LBUTTONUP}),
            events_.Ids());
  EXPECT_EQ(0, events_.seen[1].group);
  EXPECT_EQ(1, events_.seen[1].item);
  events_.seen.clear();
  POINT p = RowPoint(3);
  Post(WM_RBUTTONDOWN, p, MK_RBUTTON);
  Post(WM_RBUTTONUP, p, 0);
  EXPECT_EQ((std::vector<DWORD>{ZLLISTEVT_RBUTTONDOWN, ZLLISTEVT_SELCHANGE, ZLLISTEVT_RBUTTONUP}), events_.Ids())
      << "a right press on an unselected row selects it alone";
  EXPECT_EQ(std::vector<int>{3}, Selected());
  events_.seen.clear();
  D().DoubleClick(hb::test::Elem{ListElem().el, HwndOf(window_)});
  EXPECT_EQ(1, events_.Count(ZLLISTEVT_DBLCLICK));
  // An owner that answers the press takes it: nothing is selected and no band starts.
  events_.answers[ZLLISTEVT_LBUTTONDOWN] = TRUE;
  list_->ClearSelection();
  events_.seen.clear();
  ClickRow(4);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ((std::vector<DWORD>{ZLLISTEVT_LBUTTONDOWN, ZLLISTEVT_LBUTTONUP}), events_.Ids());
}

TEST_F(GroupedList, ADragStartsOnlyBeyondFourPixels) {
  Groups({6});
  // Dragging is off unless it is enabled; without this a move would draw a band instead.
  CComQIPtr<IHBControl>(list_.p)->put_DragEnable(TRUE);
  list_->SetItemState(0, 1, FALSE, 2, 2);
  list_->SetItemState(0, 2, FALSE, 2, 2);
  struct Case {
    int dy;
    int drags;
    std::vector<int> after;
  } cases[] = {{4, 0, {2}}, {5, 1, {2, 3}}};
  for (const auto& c : cases) {
    // Set up anew for each case, since the click in the first case leaves only one row selected.
    list_->ClearSelection();
    list_->SetItemState(0, 1, FALSE, 2, 2);
    list_->SetItemState(0, 2, FALSE, 2, 2);
    events_.seen.clear();
    // Pressing 10 pixels below the row's top keeps both moves inside the same row, so that only
    // the distance differs between the cases.
    POINT p = RowPoint(2, 10);
    Post(WM_MOUSEMOVE, p, 0);
    Post(WM_LBUTTONDOWN, p, MK_LBUTTON);
    Post(WM_MOUSEMOVE, POINT{p.x, p.y + c.dy}, MK_LBUTTON);
    Post(WM_LBUTTONUP, POINT{p.x, p.y + c.dy}, 0);
    EXPECT_EQ(c.drags, events_.Count(ZLLISTEVT_DRAGBEGIN)) << c.dy;
    EXPECT_EQ(c.after, Selected()) << c.dy;
  }
}

TEST_F(GroupedList, ABandAboveTheViewScrollsEvery30MillisecondsUntilThePointerComesBack) {
  Groups({30});
  list_->SetScrollPos(200);
  RECT s = D().ScreenRect(ListElem());
  POINT press = RowPoint(10, 10);
  Post(WM_MOUSEMOVE, press, 0);
  Post(WM_LBUTTONDOWN, press, MK_LBUTTON);
  EXPECT_EQ(std::vector<int>{10}, Selected());
  // 20 pixels above the list: 20 pixels up per tick.
  Post(WM_MOUSEMOVE, POINT{press.x, s.top - 20}, MK_LBUTTON);
  // Read after the move, so the ticks below are measured from wherever the move itself left the
  // list.
  const int at = ScrollPos();
  // The two steps of 20 and 10 add up to the 30 milliseconds of one tick, which pins the interval
  // from both sides.
  D().Advance(20);
  EXPECT_EQ(at, ScrollPos()) << "not before 30 ms";
  D().Advance(10);
  EXPECT_EQ(at - 20, ScrollPos());
  D().Advance(30);
  EXPECT_EQ(at - 40, ScrollPos());
  std::vector<int> rows = Selected();
  ASSERT_FALSE(rows.empty());
  // The pressed row stays the lower end of the band, while its upper end follows the scroll.
  EXPECT_EQ(10, rows.back());
  EXPECT_LT(rows.front(), 10) << "the band grew upwards with the scroll";
  // Back inside: the timer stops.
  Post(WM_MOUSEMOVE, POINT{press.x, s.top + 100}, MK_LBUTTON);
  const int inside = ScrollPos();
  D().Advance(90);
  EXPECT_EQ(inside, ScrollPos());
  Post(WM_LBUTTONUP, POINT{press.x, s.top + 100}, 0);
  // Time goes on after the release as well, to show that no timer is left running.
  D().Advance(60);
  EXPECT_EQ(inside, ScrollPos());
}

TEST_F(GroupedList, KeysMoveOverHeadsAndFoldGroups) {
  Groups({3, 0, 2, 2});  // heads 0, 4, 5, 8; items 1-3, 6-7, 9-10
  Focus();
  // Each case gives the focus row before the key and the one after it. An empty selection means
  // that the focus is not expected to move, and then only the focus is checked.
  struct Case {
    int from;
    UINT key;
    int to;
    std::vector<int> selected;
  } cases[] = {
      {6, VK_UP, 3, {3}},    // skips group 2's head and the empty group 1
      {3, VK_DOWN, 3, {}},   // group 1 is empty: the head after it is another head, focus stays
      {7, VK_DOWN, 9, {9}},  // skips the next group's head
      {9, VK_LEFT, 8, {8}},  // to the group's head
      {2, VK_UP, 1, {1}},
  };
  for (const auto& c : cases) {
    list_->ClearSelection();
    list_->SetRowState(c.from, 1, 1);
    // Every starting row is selected along with the focus, apart from row 3 in the case where the
    // focus stays put.
    if (!c.selected.empty() || c.from != 3)
      list_->SetRowState(c.from, 2, 2);
    D().Key(c.key);
    int state = 0;
    list_->GetRowState(c.to, &state, 1);
    EXPECT_EQ(1, state) << c.from << " key " << c.key;
    if (!c.selected.empty()) {
      EXPECT_EQ(c.selected, Selected()) << c.from << " key " << c.key;
    }
  }
  // Left on an expanded head collapses the group, Right expands it again.
  list_->SetRowState(8, 1, 1);
  D().Key(VK_LEFT);
  BOOL expand = TRUE;
  list_->GetGroupExpand(3, &expand);
  EXPECT_FALSE(expand);
  D().Key(VK_RIGHT);
  list_->GetGroupExpand(3, &expand);
  EXPECT_TRUE(expand);
  // An owner that takes the key suppresses the navigation.
  events_.answers[ZLLISTEVT_KEYDOWN] = TRUE;
  list_->SetRowState(1, 1, 1);
  D().Key(VK_DOWN);
  int state = 0;
  list_->GetRowState(1, &state, 1);
  EXPECT_EQ(1, state);
  EXPECT_GE(events_.Count(ZLLISTEVT_KEYDOWN), 1);
}

TEST_F(GroupedList, TheWheelScrollsSmoothlyOnTheFakeClock) {
  Groups({40});
  list_->SetScrollPos(200);
  auto e = ListElem();
  // Step 10: d = 30, n = 2, a = 15, v = 30: one tick of 30 pixels up, and the animation is over.
  D().Wheel(e, 120);
  EXPECT_EQ(200, ScrollPos());
  D().Advance(10);
  EXPECT_EQ(170, ScrollPos());
  D().Advance(100);
  EXPECT_EQ(170, ScrollPos());
  // A notch down (two ticks of 30 then 15... ) stopped at once by a notch up: no movement.
  D().Wheel(e, -120);
  // The opposite notch cancels the scroll still waiting for its first tick, before the clock has
  // moved, so neither direction takes effect.
  D().Wheel(e, 120);
  D().Advance(100);
  EXPECT_EQ(170, ScrollPos());
  // Two notches down run longer and go further than one.
  D().Wheel(e, -120);
  D().Wheel(e, -120);
  D().Advance(200);
  // One notch moves 30 pixels and would end at 200, so anything above that shows that the second
  // notch adds to the first.
  EXPECT_GT(ScrollPos(), 200);
  list_->EnableWheel(FALSE);
  const int at = ScrollPos();
  D().Wheel(e, 120);
  D().Advance(100);
  EXPECT_EQ(at, ScrollPos());
}

TEST_F(GroupedList, TheThumbAtTheEndShowsTheLastPixelAndAFittingListHidesTheBar) {
  Groups({40});
  CComPtr<IHBFrame> bar;
  list_->GetPart(1, &bar);
  ASSERT_TRUE(bar);
  BOOL hidden = TRUE;
  bar->get_Hidden(&hidden);
  EXPECT_FALSE(hidden);
  D().Pump();
  CComQIPtr<IHBElement> barEl(bar.p);
  hb::test::Elem be{CComPtr<IHBElement>(barEl.p), HwndOf(window_)};
  LONG thumb = 0;
  CComQIPtr<IHBScrollBar>(bar.p)->get_ThumbLength(&thumb);
  D().Advance(250);
  // Takes the thumb at its middle and pulls it to 400, well past the end of a bar beside a
  // 300-pixel view, so the position has to be held at the last possible one.
  D().Drag(be, POINT{3, thumb / 2}, POINT{3, 400}, 1);
  // One head and 40 items of 32 pixels make 1312, so the end position is 1312 - 300 = 1012.
  const int H = 41 * 32;
  EXPECT_EQ(H - 300, ScrollPos()) << "Y = H - V";
  RECT r{};
  list_->GetRowRect(40, -1, &r);
  EXPECT_EQ(300, r.bottom);

  // Four rows need 128 pixels and fit into the view, so the bar goes away by itself.
  list_->ResizeGroup(0, 3);
  bar->get_Hidden(&hidden);
  EXPECT_TRUE(hidden);
  list_->SetStyle(0x40000);
  list_->ShowScrollBar(TRUE);
  bar->get_Hidden(&hidden);
  EXPECT_TRUE(hidden) << "content that fits hides the bar whatever the style";
}

TEST_F(GroupedList, RowBackgroundsFollowSelectionHoverAndTheOwnersDrawing) {
  Groups({6});
  auto e = ListElem();
  const HWND h = HwndOf(window_);
  // Samples a point 190 pixels from the list's left edge and 2 below the row's top, so that the
  // background is read and not the title. The snapshot covers the whole window, so the list's
  // screen position is first made relative to the window's.
  auto pixel = [&](int row) {
    RECT r{};
    list_->GetRowRect(row, -1, &r);
    RECT s = D().ScreenRect(e), w{};
    GetWindowRect(h, &w);
    return D().Snapshot(h).At(s.left - w.left + 190, s.top - w.top + r.top + 2);
  };
  EXPECT_EQ(0xFFF4F4F4u, pixel(2)) << "even";
  EXPECT_EQ(0xFFDCE8F4u, pixel(1)) << "odd";
  EXPECT_EQ(0xFF607080u, pixel(0)) << "the owner's head";
  // Selected with a select background: that alone; hovered and not selected: the mouse-over background.
  list_->SetItemState(0, 0, FALSE, 2, 2);
  D().Hover(hb::test::Elem{e.el, h});
  POINT over = RowPoint(3);
  Post(WM_MOUSEMOVE, over, 0);
  EXPECT_EQ(0xFF3070D0u, pixel(1));
  EXPECT_EQ(0xFFFFE0A0u, pixel(3));
  // Without a select background a selected row shows its parity, never the mouse-over one.
  list_->SetItemBgSelect(nullptr);
  list_->SetItemState(0, 2, FALSE, 2, 2);
  Post(WM_MOUSEMOVE, RowPoint(3), 0);
  EXPECT_EQ(0xFFDCE8F4u, pixel(3)) << "row 3 is selected and hovered: odd, no mouse-over";
  // An owner that draws row 2 itself replaces every default background of it.
  DrawItemTaker taker;
  taker.row = 2;
  // The listener is a local object, so it has to be removed again at the end of the test, before
  // it goes out of scope.
  CComQIPtr<IHBMessageSupporter>(list_.p)->AddMessageListener(&taker);
  // Asks for a new painting, as the rows were already drawn before the listener was added.
  CComQIPtr<IHBFrame>(list_.p)->Invalidate(nullptr);
  EXPECT_EQ(0xFF00A000u, pixel(2));
  EXPECT_EQ(0xFFDCE8F4u, pixel(5));
  EXPECT_GT(taker.seen, 0);
  CComQIPtr<IHBMessageSupporter>(list_.p)->RemoveMessageListener(&taker);
}

TEST_F(GroupedList, ThreeGroupsLookAsTheGoldensAtTheTopOneRowDownAndAtTheEnd) {
  Groups({3, 3, 3});
  // The highlighted row belongs to the second group, so the pictures also show the rows below it
  // shifted by its extra height.
  list_->SetHighlight(1, 1);
  list_->SetItemState(0, 1, FALSE, 2, 2);
  auto e = ListElem();
  struct Shot {
    int y;
    const char* golden;
  } shots[] = {{0, "GroupedListTop.png"}, {32, "GroupedListOneRowDown.png"}, {1000000, "GroupedListEnd.png"}};
  for (const auto& s : shots) {
    list_->SetScrollPos(s.y);
    // Frames are bound and painted through the message loop, so it has to run before the picture
    // is taken.
    D().Pump();
    hb::test::Image shot = D().Snapshot(hb::test::Elem{e.el, HwndOf(window_)});
    EXPECT_EQ("", shot.CompareGolden(std::string(HBWRAPPER_GOLDEN_DIR) + "/" + s.golden, 3)) << s.golden;
  }
  // Twelve rows of 32 pixels are 384, plus 16 for the highlight row makes 400. Less the view of
  // 300 this leaves 100 as the end position.
  EXPECT_EQ(3 * 4 * 32 + 16 - 300, ScrollPos()) << "the end: the highlight row is 16 pixels taller";
}

TEST_F(GroupedList, TheAccessibleObjectReportsRowsStatesAndHits) {
  Groups({4});  // 5 rows
  // Keyed by row: row 2 is accessible child 3, which is asked for below.
  sink_.texts[2] = L"Song two";
  CComPtr<IUnknown> unk;
  ASSERT_EQ(S_OK, CComQIPtr<IHBFrame>(list_.p)->get_AccObject(&unk));
  CComQIPtr<IAccessible> acc(unk.p);
  ASSERT_TRUE(acc);
  long children = 0;
  acc->get_accChildCount(&children);
  EXPECT_EQ(5, children);
  CComVariant child;
  child.vt = VT_I4;
  // There are five children, so 6 is the first id past the end. It is refused and the role stays
  // empty.
  child.lVal = 6;
  CComBSTR name;
  EXPECT_EQ(E_FAIL, acc->get_accName(child, &name));
  CComVariant role;
  EXPECT_EQ(E_FAIL, acc->get_accRole(child, &role));
  EXPECT_EQ(VT_EMPTY, role.vt);
  child.lVal = 1;
  acc->get_accName(child, &name);
  EXPECT_STREQ(L"歌单", name);
  child.lVal = 3;
  CComBSTR text;
  EXPECT_EQ(S_OK, acc->get_accDescription(child, &text));
  EXPECT_STREQ(L"Song two", text);
  child.lVal = 4;
  CComBSTR none;
  EXPECT_EQ(S_FALSE, acc->get_accDescription(child, &none)) << "no text from the owner";
  CComVariant wrong;
  wrong.vt = VT_BSTR;
  // Only an integer child id is accepted; a string variant is an invalid argument, not a child
  // that is missing.
  EXPECT_EQ(E_INVALIDARG, acc->get_accRole(wrong, &role));

  // A selected focus row of a focused list: 0x6; without the focus: 0x2.
  Focus();
  list_->SetRowState(2, 3, 3);
  child.lVal = 3;
  CComVariant state;
  acc->get_accState(child, &state);
  EXPECT_EQ(VT_I4, state.vt);
  // Selected is 0x2 and focused 0x4. The focused bit needs both the focus row and the keyboard
  // focus on the list, so it goes when the list loses the focus, while the row itself stays
  // selected.
  EXPECT_EQ(0x6, state.lVal);
  CComQIPtr<IHBControl>(list_.p)->KillFocus();
  D().Pump();
  acc->get_accState(child, &state);
  EXPECT_EQ(0x2, state.lVal);

  RECT s = D().ScreenRect(ListElem());
  CComVariant hit;
  EXPECT_EQ(S_OK, acc->accHitTest(s.left + 20, s.top + 2 * 32 + 5, &hit));
  EXPECT_EQ(3, hit.lVal) << "row 2 is child 3";
  // Five rows end at 160, so the point at 250 is inside the list but on no row. The answer is then
  // child 0, the list itself.
  EXPECT_EQ(S_OK, acc->accHitTest(s.left + 20, s.top + 250, &hit)) << "the free area below the last row";
  EXPECT_EQ(VT_I4, hit.vt);
  EXPECT_EQ(0, hit.lVal);
  // Outside the list the result is emptied, so an earlier hit in the same variant does not linger.
  EXPECT_EQ(S_FALSE, acc->accHitTest(s.left - 5, s.top - 30, &hit));
  EXPECT_EQ(VT_EMPTY, hit.vt);
  long l = 0, t = 0, w = 0, hgt = 0;
  child.lVal = 2;
  // Child 2 is row 1, directly below the 32-pixel head.
  EXPECT_EQ(S_OK, acc->accLocation(&l, &t, &w, &hgt, child));
  EXPECT_EQ(s.top + 32, t);
  EXPECT_EQ(32, hgt);
}

TEST_F(GroupedList, InsertingAGroupKeepsTheSelectionWhenAsked) {
  Groups({3, 3});
  list_->SelectItem(1, 2, FALSE);  // row 7
  ASSERT_EQ(std::vector<int>{7}, Selected());
  // The last argument asks to keep the selection. The new group goes to the end, so row 7 keeps
  // its number as well as its state.
  ASSERT_EQ(S_OK, list_->InsertGroup(-1, 9, TRUE, TRUE));
  EXPECT_EQ(std::vector<int>{7}, Selected());
  int state = 0;
  list_->GetRowState(7, &state, 1);
  EXPECT_EQ(1, state) << "and it is the focus row";
  int user = 0;
  BOOL expand = FALSE;
  list_->GetGroupInfo(2, &user, &expand);
  EXPECT_EQ(9, user);
  // Shrinking a group keeps the selection of the items that remain.
  list_->ResizeGroup(1, 1);
  EXPECT_TRUE(Selected().empty()) << "item 2 of group 1 is gone";
  list_->SelectItem(0, 0, FALSE);
  // The group grows below the selected item, so neither its row number nor its selection changes.
  list_->ResizeGroup(0, 5);
  EXPECT_EQ(std::vector<int>{1}, Selected());
}

TEST_F(GroupedList, AnInsertedRowMovesTheSelectionFocusAndHighlightBelowIt) {
  Groups({3, 3});                  // group 0: rows 0-3, group 1: rows 4-7
  list_->SelectItem(1, 0, FALSE);  // row 5, the focus row
  list_->SetHighlight(1, 1);       // row 6
  // The owner raises the group's count first, then names the place after its last item.
  ASSERT_EQ(S_OK, list_->SetGroupRowCount(0, 4));
  // The new item takes row 4, and everything from there on moves down by one: the selected row 5
  // becomes 6, and eight rows become nine.
  ASSERT_EQ(S_OK, list_->InsertItemRow(0, 3, FALSE));
  int rows = 0;
  list_->GetRowCount(&rows);
  EXPECT_EQ(9, rows);
  EXPECT_EQ(std::vector<int>{6}, Selected());
  int state = 0;
  list_->GetRowState(6, &state, 3);
  EXPECT_EQ(3, state) << "the focus moved with its row";
  int g = -1, i = -1;
  // The highlight is named by group and item, not by row, so it still reads 1 and 1 although its
  // row has moved from 6 to 7.
  list_->GetHighlight(&g, &i);
  EXPECT_EQ(1, g);
  EXPECT_EQ(1, i);
  BOOL head = TRUE;
  list_->GetFirstSelected(&g, &i, &head);
  EXPECT_EQ(1, g);
  EXPECT_EQ(0, i);
  // A group that does not exist is refused.
  EXPECT_EQ(E_FAIL, list_->InsertItemRow(5, 0, FALSE));
  // No groups, no rows: nothing to show, nothing selected.
  list_->RemoveAllGroups();
  list_->GetRowCount(&rows);
  EXPECT_EQ(0, rows);
  EXPECT_TRUE(Selected().empty());
}

}  // namespace
}  // namespace hbwtest
