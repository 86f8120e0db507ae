// The grouped list: construction, children, layout attributes, the row model and the group operations.
#include <CantixHBWrapper/ZLList.h>

#include <algorithm>

#include "ZLListView/FrameCacheMgr.h"
#include "ZLListView/ListViewAccProxy.h"

// Keeps the list as one flat run of row numbers in which a group takes a row for its head and then
// one per item, with starts_ holding the row where each group begins. Callers speak in group and
// item, TripleToRow and RowToTriple translate, and flags, selection, focus and highlight are
// stored by row number. Inserting, deleting or resizing a group therefore keeps an order: change
// groups_, Recount, ResizeFlags, settle the selection, then AfterGroupChange to drop the frames
// and lay out again. The constructor makes the timer sink and listener helpers; Create builds the
// child frames and hooks them up.
CZLList::CZLList() : cache_(std::make_unique<CFrameCacheMgr>()) {
  auto* sink = new CHBTimerSink<CZLList>(this);
  sink->FOnTimer = FWeakCallback<HRESULT(UINT)>(this, &CZLList::OnTimer);
  timer_.Attach(sink);
  events_ = std::make_unique<CHBEventListenerHelper<CZLList>>(this);
  messages_ = std::make_unique<CHBMessageListenerHelper<CZLList>>(this);
}

// Teardown starts with the timers, so that no tick can arrive while the members it would use are
// being released.
CZLList::~CZLList() {
  if (auto* sink = timer_.get()) {
    NVTimer::EraseTimerCallback(sink, kSmoothTimer);
    NVTimer::EraseTimerCallback(sink, kBandTimer);
    // The sink is reference counted and may outlive the list, so its callback into the list is
    // emptied as well as its timers erased.
    sink->FOnTimer = {};
  }
  // The canvas is a plain handle rather than a smart pointer, so it has to be deleted by hand;
  // zero means none was made.
  if (canvas_)
    DeleteCanvas(canvas_);
  canvas_ = 0;
  savedSelection_.clear();
  band_.Release();
  spacer_.Release();
  scrollBar_.Release();
  view_.Release();
  events_.reset();
  messages_.reset();
  sink_.Release();
  bgSelect_.Release();
  bgMouseOver_.Release();
  bgHighlight_.Release();
  bgEven_.Release();
  bgOdd_.Release();
  marquee_.Release();
  acc_.Release();
  timer_.Release();
  flags_.clear();
  // This map is looked up by raw frame pointer, so it goes before rowMaps_, whose CComPtr entries
  // hold references on those frames.
  frameRows_.clear();
  rowMaps_.clear();
  cache_.reset();
  groups_.clear();
  templates_.clear();
}

// Builds the scroll bar, the spacer and the view once, after the base control exists. Each child
// is optional: one that can't be created stays null, and the rest of the class tests for it before
// use.
STDMETHODIMP CZLList::Create(IHBElement* parent, INVData* initData) {
  HRESULT hr = Control::Create(parent, initData);
  // A second call still reaches the base class but must not add a second set of children or
  // listeners.
  if (initialised_)
    return hr;
  initialised_ = true;
  // Keys and the wheel reach the list only when it can take the keyboard focus.
  Control::put_InputSwitch(TRUE);
  if (Util::HB::CreateObject(IID_IHBScrollBar, IID_IHBScrollBar, reinterpret_cast<void**>(&scrollBar_.p)) &&
      scrollBar_) {
    scrollBar_->put_Config(L"SongListView_Vertscrollbar");
    scrollBar_->put_Name(L"vertscrollbar");
    scrollBar_->put_Size(SIZE{7, 100});
    scrollBar_->put_Hidden(TRUE);
    scrollBar_->put_Anchor(L"TOPRIGHT,BOTTOM");
    scrollBar_->put_Vertical(TRUE);
    scrollBar_->put_ShowButtons(FALSE);
    scrollBar_->put_ZOrder(-2);
  }
  // The spacer starts with no width; SetViewMargins later gives it the right and bottom margins as
  // its size.
  if (Util::HB::CreateObject(IID_IHBFrame, IID_IHBFrame, reinterpret_cast<void**>(&spacer_.p)) && spacer_) {
    spacer_->put_Size(SIZE{0, 100});
    spacer_->put_Anchor(L"TOPRIGHT,BOTTOM");
    spacer_->put_ZOrder(2);
  }
  // The view fills the list and is the parent of the item frames. It passes the wheel on to its
  // parent, because the list does the scrolling.
  if (Util::HB::CreateObject(IID_IHBControl, IID_IHBControl, reinterpret_cast<void**>(&view_.p)) && view_) {
    view_->put_Name(L"ViewContainer");
    view_->put_Anchor(L"FILL");
    view_->put_SkipHiddenLayout(TRUE);
    view_->put_WheelToParent(TRUE);
    view_->put_MergeChildPaint(TRUE);
  }
  // The children are added after they are configured, in the order scroll bar, spacer, view.
  if (scrollBar_)
    Control::AddFrame(scrollBar_, 0);
  if (spacer_)
    Control::AddFrame(spacer_, 0);
  if (view_)
    Control::AddFrame(view_, 0);
  // Line and page steps share one handler, while thumb tracking has its own because it is
  // throttled.
  if (scrollBar_) {
    for (DWORD id : {HBEVT_SCROLL_LINEUP, HBEVT_SCROLL_LINEDOWN, HBEVT_SCROLL_PAGEUP, HBEVT_SCROLL_PAGEDOWN})
      events_->AddListener(scrollBar_, id, &CZLList::OnBarScroll);
    events_->AddListener(scrollBar_, HBEVT_SCROLL_THUMBTRACK, &CZLList::OnBarTrack);
    // The throttled track may skip the thumb's last move: its release puts the list where the thumb is.
    events_->AddListener(scrollBar_, HBEVT_SCROLL_THUMBEND, &CZLList::OnBarScroll);
  }
  // The view has to be registered as a message source before listeners are put on it; if that
  // fails, none are added.
  if (view_ && messages_->AddMessageSupporter(view_)) {
    messages_->AddMessageListener(view_, HBMSG_RENDER, &CZLList::OnViewRender);
    messages_->AddMessageListener(view_, HBMSG_SIZECHANGED, &CZLList::OnViewSize);
    messages_->AddMessageListener(view_, HBMSG_QUERYVIEW, &CZLList::OnViewQuery);
    messages_->AddMessageListener(view_, HBMSG_HIDDENCHANGED, &CZLList::OnViewShowChange);
    messages_->AddMessageListener(view_, HBMSG_VISIBLECHANGED, &CZLList::OnViewShowChange);
  }
  Control::put_ClipChildren(TRUE);
  // Passing the current style back in derives the fields that depend on it, such as extraSpace_
  // and the scroll bar flags, and runs the first layout with the children in place.
  SetStyle(style_);
  return hr;
}

// Reads the layout attributes through tables that pair a key with its setter, so values from
// markup pass the same range checks as values set in code. A missing key, or a number its setter
// refuses, leaves the present value alone.
STDMETHODIMP CZLList::LoadAttributes(INVData* attributes) {
  HRESULT hr = Control::LoadAttributes(attributes);
  if (!attributes)
    return hr;
  struct IntSetter {
    const wchar_t* key;
    HRESULT (CZLList::*set)(int);
  };
  const IntSetter ints[] = {{L"wheelStep", &CZLList::SetWheelStep},
                            {L"itemHeightNormal", &CZLList::SetItemHeightNormal},
                            {L"itemHeightHighlight", &CZLList::SetItemHeightHighlight},
                            {L"itemHeightGroupHead", &CZLList::SetItemHeightGroupHead}};
  for (const auto& s : ints) {
    INT v = 0;
    if (Util::Metadata::Get(attributes, s.key, &v))
      (this->*s.set)(v);
  }
  LPWSTR text = nullptr;
  if (Util::Metadata::Get(attributes, L"style", &text) && text) {
    wchar_t* end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x10" gives 16, "10" gives 10 and "010" gives 8.
    // When no digits are read, end equals text and the style stays as it was.
    unsigned long v = std::wcstoul(text, &end, 0);
    if (end != text)
      SetStyle(static_cast<int>(v));
  }
  Util::Metadata::FreeData(text);
  struct DrawSetter {
    const wchar_t* key;
    HRESULT (CZLList::*set)(IHBDraw*);
  };
  const DrawSetter draws[] = {{L"itemBgSelect", &CZLList::SetItemBgSelect},
                              {L"itemBgMouseOver", &CZLList::SetItemBgMouseOver},
                              {L"itemBgHighlight", &CZLList::SetItemBgHighlight},
                              {L"itemBgEven", &CZLList::SetItemBgEven},
                              {L"itemBgOdd", &CZLList::SetItemBgOdd},
                              {L"marqueeEffect", &CZLList::SetMarqueeEffect}};
  for (const auto& s : draws) {
    // Declared inside the loop so that each texture's local reference is dropped before the next
    // key is read; the setter keeps its own.
    CComPtr<IHBDraw> draw;
    if (Util::Metadata::TransMd2HBElement(attributes, s.key, IID_IHBDraw, reinterpret_cast<void**>(&draw.p)) && draw)
      (this->*s.set)(draw);
  }
  return hr;
}

STDMETHODIMP CZLList::Destroy() {
  // The proxy holds the list: both let go here, so that neither keeps the other alive.
  if (acc_) {
    static_cast<CListViewAccProxy*>(acc_.p)->SetList(nullptr);
    acc_.Release();
  }
  NVTimer::EraseTimerCallback(timer_.get(), 0);
  return Control::Destroy();
}

// Makes the accessible object on first request and hands out the same one afterwards. The proxy
// holds a reference on the list and the list one on the proxy, a cycle that lasts until Destroy
// cuts it.
STDMETHODIMP CZLList::get_AccObject(IUnknown** accessible) {
  if (!accessible)
    return E_POINTER;
  *accessible = nullptr;
  if (!acc_) {
    CComPtr<CListViewAccProxy> proxy;
    // A new proxy starts with a count of one, so Attach takes over that reference; assigning to
    // acc_ below adds the list's own.
    proxy.Attach(new (std::nothrow) CListViewAccProxy());
    if (!proxy)
      return E_NOTIMPL;
    proxy->SetList(static_cast<IZLList*>(this));
    acc_ = proxy.p;
  }
  return acc_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(accessible));
}

STDMETHODIMP CZLList::get_AccRole(LONG* role) {
  if (!role)
    return E_POINTER;
  *role = ROLE_SYSTEM_LIST;
  return S_OK;
}

// ---- row model ----

void CZLList::RebuildStarts() {
  starts_.resize(groups_.size());
  int s = 0;
  for (size_t g = 0; g < groups_.size(); ++g) {
    starts_[g] = s;
    s += groups_[g].nRows;
  }
}

// Brings starts_ and totalRows_ back in line with groups_. It must run before anything that sizes
// by the total or translates rows, which is why the group operations call it right after they
// change groups_.
void CZLList::Recount() {
  RebuildStarts();
  // The total is summed in 64 bits and capped at INT_MAX, since row numbers are ints.
  long long sum = 0;
  for (const auto& g : groups_)
    sum += g.nRows;
  totalRows_ = static_cast<int>(std::min<long long>(sum, INT_MAX));
}

int CZLList::GroupOfRow(int row) const {
  if (row < 0 || groups_.empty())
    return -1;
  // upper_bound finds the first group that starts after the row, so the one before it is the
  // owner. With starts 0, 3 and 4, row 5 lands past the end and gives group 2; row 3 stops at the
  // 4 and gives group 1.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
  int g = static_cast<int>(it - starts_.begin()) - 1;
  // Empty groups share a start with the next one: the row belongs to the last group starting there.
  if (g < 0 || row >= starts_[g] + groups_[g].nRows)
    return -1;
  return g;
}

// Turns a group and item into a row; for a head the item is ignored. It doesn't compare the result
// with totalRows_, so callers that index flags_ check InTable as well. On failure *row is left
// untouched.
bool CZLList::TripleToRow(int group, int item, BOOL head, int* row) const {
  if (group < 0 || group >= static_cast<int>(groups_.size()))
    return false;
  if (head) {
    *row = starts_[group];
    return true;
  }
  if (item < 0 || item >= groups_[group].nRows)
    return false;
  *row = starts_[group] + item + 1;
  return true;
}

// The inverse of TripleToRow: with a group starting at row 4, row 4 is its head and row 5 its item
// 0. For a head the item field keeps the value it came with, and on failure the whole triple does.
bool CZLList::RowToTriple(int row, Triple* t) const {
  if (row < 0 || row >= totalRows_)
    return false;
  int g = GroupOfRow(row);
  if (g < 0)
    return false;
  t->group = g;
  t->head = row == starts_[g];
  if (!t->head)
    t->item = row - starts_[g] - 1;
  return true;
}

// A row that belongs to no group yields a default Triple rather than an error, so this suits
// callers that have checked the row or can use the defaults.
CZLList::Triple CZLList::TripleOf(int row) const {
  Triple t;
  RowToTriple(row, &t);
  return t;
}

// A row outside the table counts as a head. RowHeight tests the range first and so never relies on
// that answer.
bool CZLList::IsHead(int row) const {
  if (!InTable(row))
    return true;
  int g = GroupOfRow(row);
  return g >= 0 && starts_[g] == row;
}

// An item is hidden when its group is collapsed, while a head always shows so that the group can
// be opened again. Rows outside the table or past the last group count as hidden.
bool CZLList::IsHidden(int row) const {
  if (!InTable(row))
    return true;
  int g = GroupOfRow(row);
  if (g < 0)
    return true;
  if (starts_[g] == row)
    return false;
  return groups_[g].bExpand == 0;
}

int CZLList::RowHeight(int row) const {
  if (row < 0 || row >= totalRows_)
    return 0;
  if (IsHead(row))
    return headHeight_;
  if (row == highlightRow_)
    return highlightHeight_;
  if (IsHidden(row))
    return 0;
  return normalHeight_;
}

void CZLList::DropHiddenMarks(int from, int to) {
  for (int r = from; r < to; ++r)
    if (IsHidden(r))
      --hiddenMarks_;
}

// Records the selected items as group and item pairs, because row numbers shift when an earlier
// group changes size. If group 0 grows from 2 items to 5, item 0 of group 1 moves from row 4 to
// row 7, yet its pair stays the same. Heads are left out.
std::vector<CZLList::SelectedItem> CZLList::SnapshotSelection() const {
  std::vector<SelectedItem> snap;
  for (int row : selectedRows_) {
    Triple t;
    if (RowToTriple(row, &t) && !t.head)
      snap.push_back({t.group, t.item, 1});
  }
  return snap;
}

// Adds to the present selection, so callers clear it first. A pair that no longer gives a row in
// the table is skipped. Focus isn't touched, unlike in SelectItem.
void CZLList::RestoreFrom(const std::vector<SelectedItem>& snapshot) {
  for (const auto& s : snapshot) {
    int row = -1;
    if (TripleToRow(s.group, s.item, FALSE, &row) && InTable(row))
      SetSelectedBit(row, true);
  }
}

// Keeps the flag bit, the ordered set and the count in step; change them together or GetRowState
// and GetSelectedCount will disagree. The row must already be a valid index into flags_, as
// nothing here checks it.
void CZLList::SetSelectedBit(int row, bool on) {
  if (on) {
    flags_[row] |= kSelected;
    selectedRows_.insert(row);
  } else {
    flags_[row] &= ~kSelected;
    selectedRows_.erase(row);
  }
  selectedCount_ = static_cast<int>(selectedRows_.size());
}

// A flag word stays with its row index; words beyond the new end go, with their selection.
void CZLList::ResizeFlags() {
  const size_t n = static_cast<size_t>(totalRows_ < 0 ? 0 : totalRows_);
  flags_.resize(n, 0);
  // The set is sorted, so everything from the first row past the end can go in one erase. When the
  // total falls from 8 to 5, rows 5, 6 and 7 leave the selection.
  selectedRows_.erase(selectedRows_.lower_bound(static_cast<int>(std::min<size_t>(n, INT_MAX))), selectedRows_.end());
  selectedCount_ = static_cast<int>(selectedRows_.size());
}

// The last step of a group change. Frames are held by row number and a frame kept for its row
// isn't given new data, so all of them go back to the cache before Refresh binds afresh.
void CZLList::AfterGroupChange() {
  ReleaseAllFrames();
  Refresh(-1);
  // Refresh may just have found a row under the cursor; clearing this last leaves the list without
  // a hover row after the change.
  hoverRow_ = -1;
}

// ---- simple members ----

STDMETHODIMP CZLList::GetStyle(int* style) {
  if (!style)
    return E_FAIL;
  *style = style_;
  return S_OK;
}

STDMETHODIMP CZLList::SetStyle(int style) {
  // The extra space is set before the Refresh below so that this pass already lays out with it.
  extraSpace_ = (style & ZLLS_EXTRASPACE) ? 10 : 0;
  ReleaseAllFrames();
  Refresh(-1);
  keepSelectionStyle_ = (style & ZLLS_KEEPSELECTION) != 0;
  barOnHover_ = (style & ZLLS_SCROLLBARONHOVER) != 0;
  barAutoHide_ = (style & ZLLS_SCROLLBARAUTOHIDE) != 0;
  style_ = style;
  // Lays out a second time because the selection and scroll bar flags were only stored after the
  // Refresh above.
  Relayout(-1);
  return S_OK;
}

STDMETHODIMP CZLList::GetWheelStep(int* step) {
  if (!step)
    return E_FAIL;
  *step = wheelStep_;
  return S_OK;
}

// Zero is accepted; only negative steps are refused and leave the old step in force.
STDMETHODIMP CZLList::SetWheelStep(int step) {
  if (step < 0)
    return E_FAIL;
  wheelStep_ = step;
  return S_OK;
}

STDMETHODIMP CZLList::GetItemHeightNormal(int* height) {
  if (!height)
    return E_FAIL;
  *height = normalHeight_;
  return S_OK;
}

STDMETHODIMP CZLList::SetItemHeightNormal(int height) {
  if (height <= 0)
    return E_FAIL;
  normalHeight_ = height;
  // The old offset was measured in the old row heights and would point at some other row, so the
  // list goes back to the top.
  scrollY_ = 0;
  Relayout(-1);
  return S_OK;
}

STDMETHODIMP CZLList::GetItemHeightHighlight(int* height) {
  if (!height)
    return E_FAIL;
  *height = highlightHeight_;
  return S_OK;
}

STDMETHODIMP CZLList::SetItemHeightHighlight(int height) {
  if (height <= 0)
    return E_FAIL;
  highlightHeight_ = height;
  scrollY_ = 0;
  Relayout(-1);
  return S_OK;
}

STDMETHODIMP CZLList::GetItemHeightGroupHead(int* height) {
  if (!height)
    return E_FAIL;
  *height = headHeight_;
  return S_OK;
}

STDMETHODIMP CZLList::SetItemHeightGroupHead(int height) {
  // Unlike item heights, a head height of zero is allowed: the heads then keep their row numbers
  // but take up no space.
  if (height < 0)
    return E_FAIL;
  headHeight_ = height;
  scrollY_ = 0;
  Relayout(-1);
  return S_OK;
}

// Generates a setter and getter for each background. The setter holds a reference and accepts null
// to clear the texture; the getter hands the caller a reference to release, and succeeds with null
// when none is set.
#define ZLLIST_TEXTURE(Name, member)                   \
  STDMETHODIMP CZLList::Set##Name(IHBDraw* texture) {  \
    member = texture;                                  \
    Control::Invalidate(nullptr);                      \
    return S_OK;                                       \
  }                                                    \
  STDMETHODIMP CZLList::Get##Name(IHBDraw** texture) { \
    if (!texture)                                      \
      return E_FAIL;                                   \
    return member.CopyTo(texture);                     \
  }
ZLLIST_TEXTURE(ItemBgSelect, bgSelect_)
ZLLIST_TEXTURE(ItemBgMouseOver, bgMouseOver_)
ZLLIST_TEXTURE(ItemBgHighlight, bgHighlight_)
ZLLIST_TEXTURE(ItemBgOdd, bgOdd_)
ZLLIST_TEXTURE(ItemBgEven, bgEven_)
#undef ZLLIST_TEXTURE

STDMETHODIMP CZLList::SetMarqueeEffect(IHBDraw* texture) {
  marquee_ = texture;
  // The band frame is made on the first call that finds a view to put it in; before Create the
  // texture is merely stored.
  if (!band_ && view_ && Util::HB::CreateObject(IID_IHBFrame, IID_IHBFrame, reinterpret_cast<void**>(&band_.p)) &&
      band_) {
    band_->put_ZOrder(1);
    band_->put_Hidden(TRUE);
    // The band lies over the rows, so it lets the mouse through; otherwise it would take the input
    // meant for them.
    band_->put_MouseTransparent(TRUE);
    view_->AddFrame(band_, 0);
  }
  if (band_)
    band_->put_Background(texture);
  Control::Invalidate(nullptr);
  return S_OK;
}

STDMETHODIMP CZLList::GetMarqueeEffect(IHBDraw** texture) {
  if (!texture)
    return E_FAIL;
  return marquee_.CopyTo(texture);
}

// The right and bottom margins go to the spacer as its size as well as to the view, which keeps
// the two in agreement.
STDMETHODIMP CZLList::SetViewMargins(int left, int top, int right, int bottom) {
  if (spacer_)
    spacer_->put_Size(SIZE{right, bottom});
  if (view_)
    view_->put_Margin(RECT{left, top, right, bottom});
  return S_OK;
}

STDMETHODIMP CZLList::GetPart(int id, IHBFrame** part) {
  if (!part)
    return E_FAIL;
  if (id == 1 && scrollBar_) {
    *part = scrollBar_;
    // The caller gets a raw pointer and owns this added reference.
    scrollBar_->AddRef();
  }
  return S_FALSE;
}

STDMETHODIMP CZLList::SetItemSink(IZLListItemSink* sink) {
  sink_ = sink;
  return S_OK;
}

STDMETHODIMP CZLList::GetSelectedCount(int* count) {
  if (!count)
    return E_FAIL;
  *count = selectedCount_;
  return S_OK;
}

STDMETHODIMP CZLList::GetScrollPos(int* y) {
  if (!y)
    return E_FAIL;
  *y = scrollY_;
  return S_OK;
}

STDMETHODIMP CZLList::EnableWheel(BOOL enable) {
  wheelEnabled_ = enable;
  return S_OK;
}

STDMETHODIMP CZLList::IsFrozen(BOOL* frozen) {
  if (!frozen)
    return E_FAIL;
  *frozen = FALSE;
  Control::get_Frozen(frozen);
  return S_OK;
}

STDMETHODIMP CZLList::GetRowCount(int* rows) {
  if (!rows)
    return E_FAIL;
  *rows = totalRows_;
  return S_OK;
}

STDMETHODIMP CZLList::GetGroupCount(int* count) {
  if (!count)
    return E_FAIL;
  *count = static_cast<int>(groups_.size());
  return S_OK;
}

STDMETHODIMP CZLList::SetScrollBarMargins(int left, int top, int right, int bottom) {
  if (!initialised_ || !scrollBar_)
    return E_FAIL;
  return scrollBar_->put_Margin(RECT{left, top, right, bottom});
}

// ---- groups and rows ----

STDMETHODIMP CZLList::RemoveAllGroups() {
  groups_.clear();
  groupCount_ = 0;
  Recount();
  hiddenMarks_ = 0;
  // The selection is cleared while flags_ still has its words, since the selected bits live there;
  // the set and count are then emptied along with the flags.
  ClearSelection();
  flags_.clear();
  selectedRows_.clear();
  selectedCount_ = 0;
  ReleaseAllFrames();
  Refresh(-1);
  hoverRow_ = -1;
  return S_OK;
}

// Adds a group that has only its head; ResizeGroup gives it items later. An index of -1 appends.
STDMETHODIMP CZLList::InsertGroup(int index, int userData, BOOL expand, BOOL keepSelection) {
  // Any place beyond the end appends: a group is never lost to a bad index.
  if (index < -1)
    return E_FAIL;
  Triple remembered;
  GetFirstSelected(&remembered.group, &remembered.item, &remembered.head);
  Group record{userData, expand ? 1 : 0, 1};
  ResetVisibleRange();
  if (index == -1 || index >= static_cast<int>(groups_.size()))
    groups_.push_back(record);
  else
    groups_.insert(groups_.begin() + index, record);
  ++groupCount_;
  // Recount comes first because ResizeFlags takes its size from totalRows_ and SelectItem finds
  // its row through starts_.
  Recount();
  ResizeFlags();
  if (keepSelection) {
    ClearSelection();
    if (remembered.item != -1 || remembered.head)
      SelectItem(remembered.group, remembered.item, remembered.head);
  }
  AfterGroupChange();
  return S_OK;
}

STDMETHODIMP CZLList::DeleteGroup(int index, BOOL keepSelection) {
  Triple remembered;
  GetFirstSelected(&remembered.group, &remembered.item, &remembered.head);
  if (index < 0 || index >= groupCount_ || index >= static_cast<int>(groups_.size()))
    return E_FAIL;
  const int oldTotal = totalRows_;
  groups_.erase(groups_.begin() + index);
  --groupCount_;
  Recount();
  DropHiddenMarks(totalRows_, oldTotal);
  ResizeFlags();
  if (keepSelection) {
    ClearSelection();
    if (remembered.item != -1 || remembered.head)
      SelectItem(remembered.group, remembered.item, remembered.head);
  }
  AfterGroupChange();
  return S_OK;
}

// Sets a group's item count and carries the selected items over to their new rows, including those
// in later groups.
STDMETHODIMP CZLList::ResizeGroup(int index, int items) {
  // INT_MAX is refused because the head adds one to the count and the sum would overflow.
  if (items < 0 || items == INT_MAX || index < 0 || index >= static_cast<int>(groups_.size()))
    return E_FAIL;
  // The snapshot must be taken while starts_ still describes the old rows; after Recount the same
  // row numbers would name other items.
  auto snapshot = SnapshotSelection();
  const int oldTotal = totalRows_;
  groups_[index].nRows = items + 1;
  Recount();
  DropHiddenMarks(totalRows_, oldTotal);
  ResizeFlags();
  // The surviving bits sit at the old row numbers, so they are cleared before the pairs are mapped
  // through the new starts.
  ClearSelection();
  RestoreFrom(snapshot);
  AfterGroupChange();
  return S_OK;
}

// With RestoreSelection this brackets a batch of SetGroupRowCount calls: save, change the counts,
// then restore once for a single recount and layout.
STDMETHODIMP CZLList::SaveSelection() {
  savedSelection_ = SnapshotSelection();
  savedTotal_ = totalRows_;
  return S_OK;
}

// Ends the batch by recounting the rows and mapping the saved pairs onto them. The saved list
// isn't emptied, so a further call would apply the same selection again.
STDMETHODIMP CZLList::RestoreSelection() {
  Recount();
  DropHiddenMarks(totalRows_, savedTotal_);
  ResizeFlags();
  ClearSelection();
  RestoreFrom(savedSelection_);
  AfterGroupChange();
  return S_OK;
}

// Changes the count and the group starts but not totalRows_, the flags or the frames. Until the
// caller finishes with a call that updates those, such as RestoreSelection, the total still
// describes the old rows.
STDMETHODIMP CZLList::SetGroupRowCount(int index, int items) {
  if (items > 2147483646 || items < 0 || index < 0 || index >= static_cast<int>(groups_.size()))
    return E_FAIL;
  groups_[index].nRows = items + 1;
  RebuildStarts();
  return S_OK;
}

STDMETHODIMP CZLList::GetGroupItemCount(int index, int* items) {
  if (!items || index < 0 || index >= static_cast<int>(groups_.size()))
    return E_FAIL;
  *items = groups_[index].nRows - 1;
  return S_OK;
}

STDMETHODIMP CZLList::GetGroupExpand(int index, BOOL* expand) {
  if (!expand || index < 0 || index >= static_cast<int>(groups_.size()))
    return E_FAIL;
  *expand = groups_[index].bExpand;
  return S_OK;
}

STDMETHODIMP CZLList::GetGroupInfo(int index, int* userData, BOOL* expand) {
  if (!userData || !expand || index < 0 || index >= static_cast<int>(groups_.size()))
    return E_FAIL;
  *userData = groups_[index].nUserData;
  *expand = groups_[index].bExpand;
  return S_OK;
}

// Stores the values without a layout or any notification; SetGroupExpand is the call that shows a
// change at once.
STDMETHODIMP CZLList::SetGroupInfo(int index, int userData, BOOL expand) {
  if (index < 0 || index >= static_cast<int>(groups_.size()))
    return E_FAIL;
  groups_[index].nUserData = userData;
  groups_[index].bExpand = expand;
  return S_OK;
}

STDMETHODIMP CZLList::SetGroupExpand(int index, BOOL expand) {
  if (index < 0 || index >= groupCount_ || index >= static_cast<int>(groups_.size()))
    return E_FAIL;
  // Both sides are reduced to true or false first, because a BOOL may hold any non-zero value for
  // true.
  if ((groups_[index].bExpand != 0) == (expand != 0))
    return S_OK;
  // The accessible child id is the row plus one. Collapsing keeps the items' row numbers and only
  // hides them, so starts_ and the flags need no rebuild here.
  const int head = starts_[index];
  if (WindowActive())
    Control::NotifyAccEvent(EVENT_OBJECT_FOCUS, head + 1);
  Control::NotifyAccEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, head + 1);
  groups_[index].bExpand = expand ? 1 : 0;
  // The update bracket spans the layout, scroll bar and invalidation steps so that they reach the
  // view as one change.
  if (view_)
    view_->BeginUpdate();
  ClearSelection();
  LayoutPass(-1);
  UpdateScrollBar();
  InvalidateView();
  if (view_)
    view_->EndUpdate();
  return S_OK;
}

// Sets the total directly and leaves groups_ alone. Rows past the last group may then exist; they
// belong to no group and count as hidden.
STDMETHODIMP CZLList::SetRowCount(int rows) {
  if (rows < 0)
    return E_FAIL;
  Triple remembered;
  GetFirstSelected(&remembered.group, &remembered.item, &remembered.head);
  const int oldTotal = totalRows_;
  totalRows_ = rows;
  DropHiddenMarks(rows, oldTotal);
  ResizeFlags();
  ClearSelection();
  if (remembered.item != -1 || remembered.head)
    SelectItem(remembered.group, remembered.item, remembered.head);
  AfterGroupChange();
  return S_OK;
}

// Makes room for one row in everything stored by row number. The total grows here, but groups_ and
// starts_ don't; SetGroupRowCount is the call that changes those.
STDMETHODIMP CZLList::InsertItemRow(int group, int item, BOOL head) {
  int r = -1;
  if (!TripleToRow(group, item, head, &r) || r < 0 || r > totalRows_)
    return E_FAIL;
  ++totalRows_;
  // Rows at or after the insertion point move down by one, so the highlight and focus follow the
  // items they were on.
  if (highlightRow_ >= r)
    ++highlightRow_;
  if (focusRow_ >= r)
    ++focusRow_;
  flags_.insert(flags_.begin() + std::min<size_t>(r, flags_.size()), 0u);
  // Set elements can't be changed in place, so a shifted copy is built. Inserting at row 5 turns a
  // selection of 2 and 5 into 2 and 6; the count doesn't change.
  std::set<int> moved;
  for (int row : selectedRows_)
    moved.insert(row >= r ? row + 1 : row);
  selectedRows_.swap(moved);
  // A row added at or below the end of the visible range moves no frame, so only the scroll bar
  // needs updating. Anywhere above that, frames would sit on the wrong rows.
  if (r >= end_) {
    UpdateScrollBar();
  } else {
    ReleaseAllFrames();
    Refresh(-1);
  }
  return S_OK;
}

STDMETHODIMP CZLList::InsertItemRow2(int group, int item, BOOL head) {
  return InsertItemRow(group, item, head);
}

STDMETHODIMP CZLList::SetRowHidden(int row, bool hide) {
  if (row < 0 || row >= totalRows_)
    return E_FAIL;
  if (hide == IsHidden(row))
    return S_OK;
  if (hide) {
    flags_[row] |= kHiddenMark;
    ++hiddenMarks_;
    Deselect(row);
  } else {
    flags_[row] &= ~kHiddenMark;
    --hiddenMarks_;
  }
  ReleaseAllFrames();
  Refresh(-1);
  return S_OK;
}

STDMETHODIMP CZLList::IsRowHidden(int row, bool* hidden) {
  if (!hidden || row < 0 || row >= totalRows_)
    return E_FAIL;
  *hidden = IsHidden(row);
  return S_OK;
}

STDMETHODIMP CZLList::RowFromItem(int group, int item, BOOL head, int* row) {
  if (!row)
    return E_FAIL;
  int r = -1;
  if (!TripleToRow(group, item, head, &r))
    return S_FALSE;
  *row = r;
  return S_OK;
}

// Asks the owner for the row's text. The string passes to the caller, who frees it, while the
// extra object isn't wanted here and is released. Without a sink the call succeeds with null text.
STDMETHODIMP CZLList::GetRowText(int row, BSTR* text) {
  if (!text || row < 0 || row >= totalRows_)
    return E_FAIL;
  *text = nullptr;
  if (!sink_)
    return S_OK;
  Triple t = TripleOf(row);
  ZLListItemNotify n{ZLLISTNOTIFY_TEXT, row, t.group, t.item, t.head, nullptr, nullptr, nullptr};
  sink_->OnItemNotify(&n);
  if (n.extra)
    n.extra->Release();
  *text = n.text;
  return S_OK;
}

STDMETHODIMP CZLList::GetRowAccName(int row, BSTR* name) {
  // A new string is allocated on each call and belongs to the caller. The two names mean "song
  // list" for a head and "song entry" for an item.
  if (!name || row < 0 || row >= totalRows_)
    return E_FAIL;
  *name = SysAllocString(IsHead(row) ? L"歌单" : L"歌曲条目");
  return S_OK;
}

// Gives the lowest selected row, since the set is sorted. With nothing selected just *item is set,
// to -1, so callers initialise the other two and must test head as well as item.
STDMETHODIMP CZLList::GetFirstSelected(int* group, int* item, BOOL* head) {
  if (!group || !item || !head)
    return E_FAIL;
  for (int r : selectedRows_) {
    Triple t;
    if (RowToTriple(r, &t)) {
      *group = t.group;
      *item = t.item;
      *head = t.head;
      return S_OK;
    }
  }
  *item = -1;
  return S_OK;
}

STDMETHODIMP CZLList::GetNextSelected(int group, int item, BOOL head, int* nextGroup, int* nextItem, BOOL* nextHead) {
  if (!nextGroup || !nextItem || !nextHead)
    return E_FAIL;
  int from = -1;
  // A start that names no row becomes -1, so the search begins with the first selected row.
  if (!TripleToRow(group, item, head, &from))
    from = -1;
  // upper_bound moves strictly past the start, so feeding each result back in walks the selection
  // once and ends with item -1. With rows 2 and 5 selected, starting from 2 gives 5.
  for (auto it = selectedRows_.upper_bound(from); it != selectedRows_.end(); ++it) {
    Triple t;
    if (RowToTriple(*it, &t)) {
      *nextGroup = t.group;
      *nextItem = t.item;
      *nextHead = t.head;
      return S_OK;
    }
  }
  *nextItem = -1;
  return S_OK;
}

STDMETHODIMP CZLList::GetSelectedRows(std::vector<int>* rows) {
  if (!rows)
    return E_FAIL;
  // Appends in ascending order without emptying the caller's vector first.
  rows->insert(rows->end(), selectedRows_.begin(), selectedRows_.end());
  return S_OK;
}

STDMETHODIMP CZLList::SelectItem(int group, int item, BOOL head) {
  int row = -1;
  // The table check is needed besides the translation because SetRowCount can set a total smaller
  // than the groups add up to.
  if (!TripleToRow(group, item, head, &row) || !InTable(row))
    return E_FAIL;
  SetFocusRow(row, true);
  Select(row);
  Relayout(-1);
  return S_OK;
}

STDMETHODIMP CZLList::SetHighlight(int group, int item) {
  if (group < 0 || item < 0)
    return S_OK;
  int row = -1;
  if (!TripleToRow(group, item, FALSE, &row))
    row = -1;
  if (row != -1 && (row < 0 || row >= totalRows_))
    return E_FAIL;
  highlightRow_ = row;
  Relayout(normalHeight_ == headHeight_ ? row : -1);
  return S_OK;
}

STDMETHODIMP CZLList::GetHighlight(int* group, int* item) {
  if (!group || !item)
    return E_FAIL;
  Triple t = TripleOf(highlightRow_);
  *group = t.group;
  *item = t.item;
  return S_OK;
}

STDMETHODIMP CZLList::SetItemState(int group, int item, BOOL head, int state, int mask) {
  int row = -1;
  if (!TripleToRow(group, item, head, &row))
    return E_FAIL;
  return SetRowState(row, state, mask);
}

STDMETHODIMP CZLList::GetItemState(int group, int item, BOOL head, int* state, int mask) {
  int row = -1;
  if (!TripleToRow(group, item, head, &row))
    return E_FAIL;
  return GetRowState(row, state, mask);
}

// Bit 1 is focus and bit 2 selection; the mask says which of them to change. State 2 with mask 3
// selects the row and turns its focus off, while mask 2 leaves the focus alone.
STDMETHODIMP CZLList::SetRowState(int row, int state, int mask) {
  if (!InTable(row))
    return E_FAIL;
  if (mask & 1)
    SetFocusRow(row, (state & 1) != 0);
  if (mask & 2) {
    if (state & 2)
      Select(row);
    else
      Deselect(row);
  }
  Relayout(-1);
  return S_OK;
}

STDMETHODIMP CZLList::GetRowState(int row, int* state, int mask) {
  if (!state || !InTable(row))
    return E_FAIL;
  *state = ((mask & 1) && row == focusRow_ ? 1 : 0) | ((mask & 2) && (flags_[row] & kSelected) ? 2 : 0);
  return S_OK;
}

STDMETHODIMP CZLList::GetRowState2(int row, int* state, int mask) {
  return GetRowState(row, state, mask);
}

STDMETHODIMP CZLList::RedrawItem(int group, int item, BOOL head) {
  int row = -1;
  // An item that can't be found refreshes the whole list instead of failing.
  return Refresh(TripleToRow(group, item, head, &row) ? row : -1);
}

// first_ comes from the last completed layout pass, so while the list is frozen this still reports
// the earlier position.
STDMETHODIMP CZLList::GetFirstVisibleItem(int* group, int* item, BOOL* head) {
  if (!group || !item || !head)
    return E_FAIL;
  Triple t = TripleOf(first_);
  *group = t.group;
  *item = t.item;
  *head = t.head;
  return S_OK;
}

STDMETHODIMP CZLList::GetLastVisibleItem(int* group, int* item, BOOL* head) {
  if (!group || !item || !head)
    return E_FAIL;
  Triple t = TripleOf(end_);
  *group = t.group;
  *item = t.item;
  *head = t.head;
  return S_OK;
}

size_t CZLList::CachedFrameCount() const {
  return cache_ ? cache_->Count() : 0;
}

// Helpers shared by the other parts of the list.
bool CZLList::Frozen() {
  // Starting from FALSE means that a failed query counts as not frozen.
  BOOL frozen = FALSE;
  Control::get_Frozen(&frozen);
  return frozen != FALSE;
}

bool CZLList::WindowActive() {
  HWND h = nullptr;
  Control::get_hWndContainer(&h);
  // GetActiveWindow looks at the calling thread's own windows, so this has to run on the list's UI
  // thread.
  return h && GetActiveWindow() == h;
}

bool CZLList::HasFocus() {
  BOOL focus = FALSE;
  Control::get_HasFocus(&focus);
  return focus != FALSE;
}

void CZLList::TakeFocus() {
  Control::SetFocus();
}

void CZLList::AccEvent(DWORD event, int row) {
  // Child id 0 stands for the list itself, so row 0 is reported as child 1.
  Control::NotifyAccEvent(event, row + 1);
}
