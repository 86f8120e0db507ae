#pragma once
// The grouped list: a custom control (on the engine's default control) that scrolls vertically through rows
// grouped under head rows. Rows are numbered from 0 across all groups; group g has one head row followed by its
// items and can be collapsed. The list paints only row backgrounds; each visible row is shown by an item frame
// built from an XTML template and recycled through a frame cache, so a list of any length owns only the frames
// of the rows in view. Owners drive it through IZLList, fill frames through an item sink and listen to the
// ZLLISTEVT_* events of the list element. UI thread only.
#include <CantixHBWrapper/HBCustomControl.h>
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/HBMessageListenerHelper.h>
#include <CantixHBWrapper/HBSinks.h>
#include <win/oleacc.h>
#include <win/window.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

inline constexpr GUID CLSID_CZLList = win::GuidFromLiteral("{EA3E18BD-AAAA-4E89-858F-775EE36379B7}");

// Events of the list element (data objects: see each).
#define ZLLISTEVT_LBUTTONDOWN 66537  // nGroup, nItemInGroup, bHead, nKeyFlag, bExpand, pFrame, bHandle (answer)
#define ZLLISTEVT_DBLCLICK 66538     // nItem (row), nGroup, nItemInGroup, bHead, bExpand, strName
#define ZLLISTEVT_SELCHANGE 66539    // nGroup, nItemInGroup, bHead
#define ZLLISTEVT_RBUTTONDOWN 66540  // nGroup, nItemInGroup, bHead, bExpand, bHandle (answer)
#define ZLLISTEVT_RBUTTONUP 66541    // as 66540
#define ZLLISTEVT_KEYDOWN 66542      // uFlag, key, bHandle (answer)
#define ZLLISTEVT_KEY 66543          // key, bHandle
#define ZLLISTEVT_HOVER 66544        // nGroup, nItemInGroup, bHead, nItemFrame, old row's values, bExpand, bMouseMove
#define ZLLISTEVT_LBUTTONUP 66545    // nGroup, nItemInGroup, bHead, bExpand, bHandle
#define ZLLISTEVT_DRAGBEGIN 66546    // nGroup, nItemInGroup, bHead, bExpand

// A row background drawn by the owner: dispatched to the list's own frame; a handler that answers it handled
// replaces every default background of that row.
#define ZLLISTMSG_DRAWITEM 1401

// Style bits.
#define ZLLS_EXTRASPACE 0x10000        // 10 pixels below the last row
#define ZLLS_KEEPSELECTION 0x20000     // clicks outside rows and right clicks on unselected rows keep the selection
#define ZLLS_SCROLLBARONHOVER 0x40000  // the scroll bar shows only while the pointer is over the list
#define ZLLS_SCROLLBARAUTOHIDE 0x80000

// Item notification codes.
#define ZLLISTNOTIFY_TEXT 1
#define ZLLISTNOTIFY_BIND 8
#define ZLLISTNOTIFY_CREATED 16

struct ZLListItemNotify {
  UINT code;
  int row;
  int group;
  int item;  // -1 for a head
  BOOL head;
  BSTR text;        // code 1: the sink puts the row's text here (the list frees it)
  IHBFrame* frame;  // the item frame (codes 8 and 16)
  IUnknown* extra;  // always null when passed; released afterwards
};

struct ZLListHeadDraw {
  int row;
  HPKCANVAS canvas;
  int left, top, right, bottom;
  BYTE selected;
  int hover;
};

// ZLLISTMSG_DRAWITEM: p1 the canvas, p2 left, p3 top, p4 right of the row, then the fields below.
struct ZLListDrawItemArg : tagBaseArg {
  LONG_PTR bottom;
  LONG_PTR row;
  LONG_PTR selected;
  LONG_PTR hover;
};

struct IZLListItemSink : public IDispatch {
  STDMETHOD(OnItemNotify)(ZLListItemNotify* notify) = 0;
  STDMETHOD(OnDrawHead)(ZLListHeadDraw* head) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IZLListItemSink, "{3F0D2C61-8B4A-4E27-9C15-7A6E2B9D4F30}")

// A row is named by its index or by (group, item, head): the head of group g, or its item i; item = item count
// names the place after the group's last item.
struct IZLList : public IHBControl {
  STDMETHOD(GetStyle)(int* style) = 0;
  STDMETHOD(SetStyle)(int style) = 0;
  STDMETHOD(GetWheelStep)(int* step) = 0;
  STDMETHOD(SetWheelStep)(int step) = 0;
  STDMETHOD(GetItemHeightNormal)(int* height) = 0;
  STDMETHOD(SetItemHeightNormal)(int height) = 0;
  STDMETHOD(GetItemHeightHighlight)(int* height) = 0;
  STDMETHOD(SetItemHeightHighlight)(int height) = 0;
  STDMETHOD(GetItemHeightGroupHead)(int* height) = 0;
  STDMETHOD(SetItemHeightGroupHead)(int height) = 0;
  STDMETHOD(SetItemBgSelect)(IHBDraw* texture) = 0;
  STDMETHOD(GetItemBgSelect)(IHBDraw** texture) = 0;
  STDMETHOD(SetItemBgMouseOver)(IHBDraw* texture) = 0;
  STDMETHOD(GetItemBgMouseOver)(IHBDraw** texture) = 0;
  STDMETHOD(SetItemBgHighlight)(IHBDraw* texture) = 0;
  STDMETHOD(GetItemBgHighlight)(IHBDraw** texture) = 0;
  STDMETHOD(SetItemBgOdd)(IHBDraw* texture) = 0;
  STDMETHOD(GetItemBgOdd)(IHBDraw** texture) = 0;
  STDMETHOD(SetItemBgEven)(IHBDraw* texture) = 0;
  STDMETHOD(GetItemBgEven)(IHBDraw** texture) = 0;
  STDMETHOD(SetMarqueeEffect)(IHBDraw* texture) = 0;
  STDMETHOD(GetMarqueeEffect)(IHBDraw** texture) = 0;
  STDMETHOD(SetViewMargins)(int left, int top, int right, int bottom) = 0;
  STDMETHOD(AddItemTemplate)(int index, LPCWSTR xtml) = 0;
  STDMETHOD(GetPart)(int id, IHBFrame** part) = 0;
  STDMETHOD(SetItemSink)(IZLListItemSink* sink) = 0;
  STDMETHOD(RowFromFrame)(IUnknown* element, int* row, int* column) = 0;
  STDMETHOD(GetSelectedCount)(int* count) = 0;
  STDMETHOD(RemoveAllGroups)() = 0;
  STDMETHOD(ClearSelection)() = 0;
  STDMETHOD(SetScrollPos)(int y) = 0;
  STDMETHOD(GetScrollPos)(int* y) = 0;
  STDMETHOD(InsertGroup)(int index, int userData, BOOL expand, BOOL keepSelection) = 0;
  STDMETHOD(DeleteGroup)(int index, BOOL keepSelection) = 0;
  STDMETHOD(ResizeGroup)(int index, int items) = 0;
  STDMETHOD(GetGroupItemCount)(int index, int* items) = 0;
  STDMETHOD(SetGroupExpand)(int index, BOOL expand) = 0;
  STDMETHOD(GetGroupExpand)(int index, BOOL* expand) = 0;
  STDMETHOD(GetGroupInfo)(int index, int* userData, BOOL* expand) = 0;
  STDMETHOD(SelectItem)(int group, int item, BOOL head) = 0;
  STDMETHOD(GetFirstSelected)(int* group, int* item, BOOL* head) = 0;
  STDMETHOD(SetHighlight)(int group, int item) = 0;
  STDMETHOD(GetHighlight)(int* group, int* item) = 0;
  STDMETHOD(SetScrollBarMargins)(int left, int top, int right, int bottom) = 0;
  STDMETHOD(SetItemState)(int group, int item, BOOL head, int state, int mask) = 0;
  STDMETHOD(GetItemState)(int group, int item, BOOL head, int* state, int mask) = 0;
  STDMETHOD(GetNextSelected)(int group, int item, BOOL head, int* nextGroup, int* nextItem, BOOL* nextHead) = 0;
  STDMETHOD(GetSelectedRows)(std::vector<int>* rows) = 0;
  STDMETHOD(RedrawItem)(int group, int item, BOOL head) = 0;
  STDMETHOD(InsertItemRow)(int group, int item, BOOL head) = 0;
  // The interface's second entry for the same operation.
  STDMETHOD(InsertItemRow2)(int group, int item, BOOL head) = 0;
  STDMETHOD(GetGroupCount)(int* count) = 0;
  STDMETHOD(EnsureItemVisible)(int group, int item, BOOL head, BOOL partial) = 0;
  STDMETHOD(EnsureRowVisible)(int row, BOOL partial) = 0;
  STDMETHOD(EnsureGroupItemVisible)(int item, BOOL partial, int group) = 0;
  STDMETHOD(GetItemRect)(int group, int item, BOOL head, RECT* rect) = 0;
  STDMETHOD(EnableWheel)(BOOL enable) = 0;
  STDMETHOD(RowFromItem)(int group, int item, BOOL head, int* row) = 0;
  STDMETHOD(SetGroupInfo)(int index, int userData, BOOL expand) = 0;
  // state/mask bit 0: focus row, bit 1: selected.
  STDMETHOD(SetRowState)(int row, int state, int mask) = 0;
  STDMETHOD(GetRowState)(int row, int* state, int mask) = 0;
  STDMETHOD(IsFrozen)(BOOL* frozen) = 0;
  STDMETHOD(GetRowCount)(int* rows) = 0;
  STDMETHOD(SetRowCount)(int rows) = 0;
  STDMETHOD(SetRowHidden)(int row, bool hide) = 0;
  STDMETHOD(IsRowHidden)(int row, bool* hidden) = 0;
  STDMETHOD(GetRowText)(int row, BSTR* text) = 0;
  STDMETHOD(GetRowAccName)(int row, BSTR* name) = 0;
  // x, y on the screen; column 0 inside the view's width, else 1.
  STDMETHOD(HitTest)(int x, int y, int* row, int* column) = 0;
  // The interface's second entry of GetRowState.
  STDMETHOD(GetRowState2)(int row, int* state, int mask) = 0;
  // View-relative; part > 0 moves the left edge by 100 per part.
  STDMETHOD(GetRowRect)(int row, int part, RECT* rect) = 0;
  STDMETHOD(SaveSelection)() = 0;
  STDMETHOD(SetGroupRowCount)(int index, int items) = 0;
  STDMETHOD(RestoreSelection)() = 0;
  STDMETHOD(ShowScrollBar)(BOOL show) = 0;
  STDMETHOD(GetFirstVisibleItem)(int* group, int* item, BOOL* head) = 0;
  STDMETHOD(GetLastVisibleItem)(int* group, int* item, BOOL* head) = 0;
  STDMETHOD(ScrollNearItem)(int group, int item, BOOL head) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IZLList, "{B6EBA524-C861-4543-B77E-F676F824F7EE}")

class CFrameCacheMgr;
class CListViewAccProxy;

class CZLList : public THBCustomControl<IZLList, IHBControl> {
  using Control = THBCustomControl<IZLList, IHBControl>;

 public:
  CZLList();
  ~CZLList() override;

  // ---- replaced engine members ----
  STDMETHODIMP Create(IHBElement* parent, INVData* initData) override;
  STDMETHODIMP LoadAttributes(INVData* attributes) override;
  STDMETHODIMP Destroy() override;
  STDMETHODIMP get_AccObject(IUnknown** accessible) override;
  STDMETHODIMP get_AccRole(LONG* role) override;
  STDMETHODIMP OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, DWORD flags) override;

  // ---- IZLList ----
  STDMETHODIMP GetStyle(int* style) override;
  STDMETHODIMP SetStyle(int style) override;
  STDMETHODIMP GetWheelStep(int* step) override;
  STDMETHODIMP SetWheelStep(int step) override;
  STDMETHODIMP GetItemHeightNormal(int* height) override;
  STDMETHODIMP SetItemHeightNormal(int height) override;
  STDMETHODIMP GetItemHeightHighlight(int* height) override;
  STDMETHODIMP SetItemHeightHighlight(int height) override;
  STDMETHODIMP GetItemHeightGroupHead(int* height) override;
  STDMETHODIMP SetItemHeightGroupHead(int height) override;
  STDMETHODIMP SetItemBgSelect(IHBDraw* texture) override;
  STDMETHODIMP GetItemBgSelect(IHBDraw** texture) override;
  STDMETHODIMP SetItemBgMouseOver(IHBDraw* texture) override;
  STDMETHODIMP GetItemBgMouseOver(IHBDraw** texture) override;
  STDMETHODIMP SetItemBgHighlight(IHBDraw* texture) override;
  STDMETHODIMP GetItemBgHighlight(IHBDraw** texture) override;
  STDMETHODIMP SetItemBgOdd(IHBDraw* texture) override;
  STDMETHODIMP GetItemBgOdd(IHBDraw** texture) override;
  STDMETHODIMP SetItemBgEven(IHBDraw* texture) override;
  STDMETHODIMP GetItemBgEven(IHBDraw** texture) override;
  STDMETHODIMP SetMarqueeEffect(IHBDraw* texture) override;
  STDMETHODIMP GetMarqueeEffect(IHBDraw** texture) override;
  STDMETHODIMP SetViewMargins(int left, int top, int right, int bottom) override;
  STDMETHODIMP AddItemTemplate(int index, LPCWSTR xtml) override;
  STDMETHODIMP GetPart(int id, IHBFrame** part) override;
  STDMETHODIMP SetItemSink(IZLListItemSink* sink) override;
  STDMETHODIMP RowFromFrame(IUnknown* element, int* row, int* column) override;
  STDMETHODIMP GetSelectedCount(int* count) override;
  STDMETHODIMP RemoveAllGroups() override;
  STDMETHODIMP ClearSelection() override;
  STDMETHODIMP SetScrollPos(int y) override;
  STDMETHODIMP GetScrollPos(int* y) override;
  STDMETHODIMP InsertGroup(int index, int userData, BOOL expand, BOOL keepSelection) override;
  STDMETHODIMP DeleteGroup(int index, BOOL keepSelection) override;
  STDMETHODIMP ResizeGroup(int index, int items) override;
  STDMETHODIMP GetGroupItemCount(int index, int* items) override;
  STDMETHODIMP SetGroupExpand(int index, BOOL expand) override;
  STDMETHODIMP GetGroupExpand(int index, BOOL* expand) override;
  STDMETHODIMP GetGroupInfo(int index, int* userData, BOOL* expand) override;
  STDMETHODIMP SelectItem(int group, int item, BOOL head) override;
  STDMETHODIMP GetFirstSelected(int* group, int* item, BOOL* head) override;
  STDMETHODIMP SetHighlight(int group, int item) override;
  STDMETHODIMP GetHighlight(int* group, int* item) override;
  STDMETHODIMP SetScrollBarMargins(int left, int top, int right, int bottom) override;
  STDMETHODIMP SetItemState(int group, int item, BOOL head, int state, int mask) override;
  STDMETHODIMP GetItemState(int group, int item, BOOL head, int* state, int mask) override;
  STDMETHODIMP GetNextSelected(int group, int item, BOOL head, int* nextGroup, int* nextItem, BOOL* nextHead) override;
  STDMETHODIMP GetSelectedRows(std::vector<int>* rows) override;
  STDMETHODIMP RedrawItem(int group, int item, BOOL head) override;
  STDMETHODIMP InsertItemRow(int group, int item, BOOL head) override;
  STDMETHODIMP InsertItemRow2(int group, int item, BOOL head) override;
  STDMETHODIMP GetGroupCount(int* count) override;
  STDMETHODIMP EnsureItemVisible(int group, int item, BOOL head, BOOL partial) override;
  STDMETHODIMP EnsureRowVisible(int row, BOOL partial) override;
  STDMETHODIMP EnsureGroupItemVisible(int item, BOOL partial, int group) override;
  STDMETHODIMP GetItemRect(int group, int item, BOOL head, RECT* rect) override;
  STDMETHODIMP EnableWheel(BOOL enable) override;
  STDMETHODIMP RowFromItem(int group, int item, BOOL head, int* row) override;
  STDMETHODIMP SetGroupInfo(int index, int userData, BOOL expand) override;
  STDMETHODIMP SetRowState(int row, int state, int mask) override;
  STDMETHODIMP GetRowState(int row, int* state, int mask) override;
  STDMETHODIMP IsFrozen(BOOL* frozen) override;
  STDMETHODIMP GetRowCount(int* rows) override;
  STDMETHODIMP SetRowCount(int rows) override;
  STDMETHODIMP SetRowHidden(int row, bool hide) override;
  STDMETHODIMP IsRowHidden(int row, bool* hidden) override;
  STDMETHODIMP GetRowText(int row, BSTR* text) override;
  STDMETHODIMP GetRowAccName(int row, BSTR* name) override;
  STDMETHODIMP HitTest(int x, int y, int* row, int* column) override;
  STDMETHODIMP GetRowState2(int row, int* state, int mask) override;
  STDMETHODIMP GetRowRect(int row, int part, RECT* rect) override;
  STDMETHODIMP SaveSelection() override;
  STDMETHODIMP SetGroupRowCount(int index, int items) override;
  STDMETHODIMP RestoreSelection() override;
  STDMETHODIMP ShowScrollBar(BOOL show) override;
  STDMETHODIMP GetFirstVisibleItem(int* group, int* item, BOOL* head) override;
  STDMETHODIMP GetLastVisibleItem(int* group, int* item, BOOL* head) override;
  STDMETHODIMP ScrollNearItem(int group, int item, BOOL head) override;

  // What tests and benchmarks look at: frames created so far, frames waiting in the cache, the visible range.
  size_t CreatedFrameCount() const { return createdFrames_; }
  size_t CachedFrameCount() const;
  int FirstVisibleRow() const { return first_; }
  int EndVisibleRow() const { return end_; }

 private:
  struct Group {
    int nUserData;
    int bExpand;
    int nRows;
  };
  struct Triple {
    int group = -1;
    int item = -1;
    BOOL head = FALSE;
  };
  struct SelectedItem {
    int group, item, state;
  };
  static constexpr uint32_t kHiddenMark = 1;
  static constexpr uint32_t kSelected = 2;
  static constexpr UINT kSmoothTimer = 3;
  static constexpr UINT kBandTimer = 4;

  // ---- row model ----
  void Recount();
  void RebuildStarts();
  int GroupStart(int g) const { return starts_[g]; }
  int GroupOfRow(int row) const;  // -1 when none
  bool TripleToRow(int group, int item, BOOL head, int* row) const;
  bool RowToTriple(int row, Triple* t) const;
  Triple TripleOf(int row) const;
  bool InTable(int row) const { return row >= 0 && row < static_cast<int>(flags_.size()); }
  bool IsHead(int row) const;
  bool IsHidden(int row) const;
  int RowHeight(int row) const;
  bool IsSelected(int row) const { return InTable(row) && (flags_[row] & kSelected); }
  void SetSelectedBit(int row, bool on);
  void ResizeFlags();
  // The first row at or after `row` (below `end`) that is not hidden, skipping collapsed groups whole.
  int NextShown(int row, int end) const;
  void DropHiddenMarks(int from, int to);
  std::vector<SelectedItem> SnapshotSelection() const;
  void RestoreFrom(const std::vector<SelectedItem>& snapshot);
  void AfterGroupChange();

  // ---- geometry ----
  bool FastForm() const { return groupCount_ == 0 && hiddenMarks_ == 0; }
  int ContentHeight() const;
  int RowTop(int row) const;    // content coordinates, over the rows that are not hidden
  int RowAtPixel(int y) const;  // the row whose height covers content pixel y, or the total
  void ComputeVisibleRange(int y, int* first, int* end, int* offset) const;
  int ViewHeight();
  int ViewWidth();
  void ClampScroll();
  HRESULT EnsureVisible(int row, BOOL partial);
  RECT ViewScreenRect();

  // ---- layout and frames ----
  bool Frozen();
  bool Relayout(int row);
  HRESULT Refresh(int row);
  void LayoutPass(int row);
  void ReleaseAllFrames();
  CComPtr<IHBFrame> TakeFrame(const CComBSTR& xtml, bool* created);
  void PrepareNewFrame(IHBFrame* frame);
  void BindData(IHBFrame* frame, const Triple& t);
  void Notify(UINT code, int row, const Triple& t, IHBFrame* frame);
  void InvalidateRow(int row);
  void InvalidateView();
  IHBFrame* FrameOfRow(int row) const;
  void ResetVisibleRange() {
    first_ = INT_MAX;
    end_ = INT_MIN;
  }

  // ---- input, selection, events ----
  void Select(int row);
  void Deselect(int row);
  void SetFocusRow(int row, bool on);
  void HoverChange(int row);
  void HoverState();
  CComPtr<INVData> RowData(int row, bool headAsBool);
  bool FireAsked(DWORD id, INVData* data);
  void Fire(DWORD id, INVData* data) { Control::FireEvent(id, data); }
  void FireSelChange(int row, bool headAsBool);
  void AccEvent(DWORD event, int row);
  bool WindowActive();
  bool HasFocus();
  void TakeFocus();
  POINT ContentPoint(POINT screen);
  int BandEndRow(int hit, LONG screenY);
  void AdjustRange(int anchor, int oldEnd, int newEnd);
  void UpdateBandFrame();
  void EndBandTimer();
  IHBFrame* target_ = nullptr;  // the element the record being handled was aimed at
  void OnMouseMove(tagBaseArg* arg);
  void OnLButtonDown(tagBaseArg* arg);
  void OnLButtonUp(tagBaseArg* arg);
  void OnRButtonDown(tagBaseArg* arg);
  void OnRButtonUp(tagBaseArg* arg);
  void OnDoubleClick(tagBaseArg* arg);
  void OnKey(tagBaseArg* arg);
  bool OnKeyDown(tagBaseArg* arg);
  void OnPointerLeave();
  void OnCancelBand();
  void AutoScrollTick();

  // ---- painting and scrolling ----
  HRESULT OnViewRender(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnViewSize(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnViewQuery(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnViewShowChange(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnBarScroll(INVData* data);
  HRESULT OnBarTrack(INVData* data);
  HRESULT OnTimer(UINT id);
  void ScrollFromBar();
  void UpdateScrollBar();
  bool BarHidden();
  bool CursorInList();
  bool HoverInList();
  void PointerShowBar(UINT message);
  void InitWheelState();
  void WheelScroll(int delta);
  void SmoothTick();
  void StopSmooth();
  void PaintRows(HPKCANVAS canvas, const RECT& dirty);

  // row model
  std::vector<Group> groups_;
  std::vector<int> starts_;
  std::vector<uint32_t> flags_;
  std::set<int> selectedRows_;  // the rows whose selected bit is set, in order
  int totalRows_ = 0, groupCount_ = 0, hiddenMarks_ = 0, selectedCount_ = 0;
  int normalHeight_ = 32, highlightHeight_ = 48, headHeight_ = 32, extraSpace_ = 0;
  int wheelStep_ = 10;
  BOOL wheelEnabled_ = TRUE;
  int focusRow_ = -1, highlightRow_ = -1, hoverRow_ = -1;
  int scrollY_ = 0, scrollX_ = 0;
  int first_ = INT_MAX, end_ = INT_MIN, firstOffset_ = 0;
  int thumbLength_ = 0;
  int style_ = 0x2000;
  bool keepSelectionStyle_ = false, barOnHover_ = false, barAutoHide_ = false;
  std::vector<SelectedItem> savedSelection_;
  int savedTotal_ = 0;

  // appearance and children
  CComPtr<IHBDraw> bgSelect_, bgMouseOver_, bgHighlight_, bgEven_, bgOdd_, marquee_;
  CComPtr<IHBScrollBar> scrollBar_;
  CComPtr<IHBFrame> spacer_;
  CComPtr<IHBControl> view_;
  CComPtr<IHBFrame> band_;
  CComPtr<IZLListItemSink> sink_;
  bool initialised_ = false;

  // frames
  std::vector<CComBSTR> templates_;
  std::vector<std::map<int, CComPtr<IHBFrame>>> rowMaps_;
  std::map<IHBFrame*, std::pair<int, int>> frameRows_;
  std::unique_ptr<CFrameCacheMgr> cache_;
  size_t createdFrames_ = 0;

  // interaction
  bool bandActive_ = false;
  POINT bandStart_{-1, -1}, bandEnd_{-1, -1};
  int bandStartRow_ = -1, bandEndRow_ = -1, autoStep_ = 0;
  bool dragPending_ = false;
  POINT pressPoint_{0, 0};

  // painting and scrolling
  HPKCANVAS canvas_ = 0;
  SIZE canvasSize_{0, 0};
  int lastPaintX_ = 0, lastPaintY_ = 0;
  bool scrollPaint_ = false;
  bool wheelInit_ = false;
  int steps_ = 0, distance_ = 0, direction_ = 2;
  double velocity_ = 0, decel_ = 0;

  CComPtr<IAccessible> acc_;
  CHBTimerSinkPtr<CZLList> timer_;
  std::unique_ptr<CHBEventListenerHelper<CZLList>> events_;
  std::unique_ptr<CHBMessageListenerHelper<CZLList>> messages_;
};
