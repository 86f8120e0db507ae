/*
 * Wraps a list view and its header in a base class, and adds an owner-drawn list on top. Binding
 * by name or from markup stores the list, caches its header and turns on drag and drop; after
 * that, row calls go to the list and column width calls to the header. The owner-drawn class keeps
 * its own vector of items, which it deletes itself. Changes to that vector reach the control
 * through UpdateData, and the control asks for drawing through an event sink that finds the item
 * by row number.
 */
#include <CantixHBWrapper/CreateHBObjectByXtml.h>
#include <CantixHBWrapper/PWHBListView.h>

// Declares list and leaves the method with the given value when nothing is bound. It expands to
// several statements, so it belongs at the top level of a method and not under an unbraced if.
// Many methods pass 1 as the failure value, which SUCCEEDED accepts, so callers should compare
// with 0.
#define LIST_OR(fail)   \
  auto* list = m_pListView.get(); \
  if (!list)            \
    return fail;

CPWHBListView::~CPWHBListView() {
  Release();
}

void CPWHBListView::AfterBinding() {
  IHBHeaderCtrl* header = nullptr;
  m_pListView->get_HeaderCtrl(&header);
  // If the list gives no header this stays null, and the column methods then do nothing or return
  // 0.
  m_pHeader.Attach(header);
  // Every binding turns both on, so a caller who wants them off has to say so after binding.
  m_pListView->put_OleDrop(1);
  m_pListView->put_OleDrag(1);
}

BOOL CPWHBListView::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  if (!hbwrapper::AttachElement(m_pListView, pParent, name, L"m_pListView", L"PWHBListView", __LINE__))
    return FALSE;
  AfterBinding();
  return TRUE;
}

BOOL CPWHBListView::CreateFrameByXml(IHBElement* pParent, wchar_t* xtml) {
  CComPtr<IHBElement> made;
  melodex::CreateHBObjectByXtml(CStringW(xtml), &typeid(IHBElement), reinterpret_cast<void**>(&made.p), pParent,
                                nullptr);
  // Asking for the list interface adds a second reference; made gives up its own at the end of the
  // method.
  CComQIPtr<IZLHBListView> list(static_cast<IUnknown*>(made.p));
  if (!list) {
    // Not this layer's list: nothing of it stays.
    if (made)
      made->Destroy();
    return FALSE;
  }
  // Detach hands the queried reference over to the member without changing the count.
  m_pListView.Attach(list.Detach());
  AfterBinding();
  return TRUE;
}

void CPWHBListView::Release() {
  m_pHeader.Release();
  m_pListView.Release();
}

// Locks nest, and only the outermost pair reaches the control. For Lock, Lock, Unlock, Unlock the
// count runs 1, 2, 1, 0, and the control is called at the first 1 and at 0. Every lock therefore
// needs its own unlock.
HRESULT CPWHBListView::LockUpdate() {
  if (++m_lockCount == 1 && m_pListView)
    return m_pListView->LockUpdate();
  return 0;
}
HRESULT CPWHBListView::UnlockUpdate() {
  if (--m_lockCount <= 0 && m_pListView)
    return m_pListView->UnlockUpdate();
  return 0;
}
HRESULT CPWHBListView::IsLockUpdate(int* locked) {
  LIST_OR(1)
  return list->IsLockUpdate(locked);
}
unsigned long CPWHBListView::GetStyle() {
  LIST_OR(0)
  DWORD style = 0;
  list->get_Style(&style);
  return style;
}
HRESULT CPWHBListView::SetStyle(unsigned long style) {
  LIST_OR(1)
  return list->put_Style(static_cast<DWORD>(style));
}
// Reads the style, changes one bit and writes it back, so the other bits survive: clearing 0x4000
// in 0x5000 leaves 0x1000.
HRESULT CPWHBListView::SetStyleBit(DWORD bit, int on) {
  LIST_OR(1)
  DWORD style = 0;
  list->get_Style(&style);
  return list->put_Style(on ? (style | bit) : (style & ~bit));
}
HRESULT CPWHBListView::EnableEdit(int on) {
  return SetStyleBit(0x200, on);
}
HRESULT CPWHBListView::HideHeader(int on) {
  return SetStyleBit(0x4000, on);
}
HRESULT CPWHBListView::SetUserDataMode(int on) {
  return SetStyleBit(0x1000, on);
}
// Mode on is reported as 0x1000, not 1; a result of 1 means there is no list. The reference
// parameter is not used.
int CPWHBListView::GetUserDataMode(int&) {
  LIST_OR(1)
  return static_cast<int>(GetStyle() & 0x1000);
}
HRESULT CPWHBListView::SetColorText(unsigned long colorref) {
  LIST_OR(1)
  return list->put_TextColor(HBARGB_FROM_COLORREF(colorref));
}
// Takes a COLORREF and converts it, whereas SetClrSelText expects ARGB and passes it on unchanged.
HRESULT CPWHBListView::SetColorSelText(unsigned long colorref) {
  LIST_OR(1)
  return list->put_SelTextColor(HBARGB_FROM_COLORREF(colorref));
}
HRESULT CPWHBListView::SetClrSelText(tagARGB color) {
  LIST_OR(1)
  return list->put_SelTextColor(color);
}
HRESULT CPWHBListView::GetClrSelText(tagARGB* color) {
  LIST_OR(1)
  return list->get_SelTextColor(color);
}
// -1 means no list or a failed query, which keeps it apart from 0 for an empty list.
int CPWHBListView::GetItemCount() {
  LIST_OR(-1)
  LONG n = -1;
  return FAILED(list->get_ItemCount(&n)) ? -1 : n;
}
int CPWHBListView::GetSelectItemCount() {
  LIST_OR(-1)
  LONG n = -1;
  return FAILED(list->get_SelectItemCount(&n)) ? -1 : n;
}
int CPWHBListView::GetItemHighlight() {
  LIST_OR(-1)
  LONG n = -1;
  return FAILED(list->get_ItemHighlight(&n)) ? -1 : n;
}
int CPWHBListView::GetNextSelectItem(int after) {
  LIST_OR(-1)
  LONG n = -1;
  return FAILED(list->GetNextSelectItem(after, &n)) ? -1 : n;
}
// Also moves the highlight and the row marker to this row. The result is 1 whether or not the
// state could be set.
BOOL CPWHBListView::SelectItem(int row) {
  if (auto* list = m_pListView.get()) {
    list->put_ItemHighlight(row);
    list->put_RowMarker(row);
  }
  // This engine takes (state, mask): the selected bit in both selects the row (a state of 0 would clear it).
  SetItemState(row, HBLVIS_SELECTED, HBLVIS_SELECTED);
  return 1;
}
void CPWHBListView::SelectAllItem() {
  int n = GetItemCount();
  // A count of -1 ends the loop at once. Each pass moves the highlight and marker, so they finish
  // on the last row.
  for (int i = 0; i < n; ++i)
    SelectItem(i);
}
void CPWHBListView::ClearAllSelection(int resetMarker) {
  // If the caller already holds a lock, this pair only moves the count from 1 to 2 and back, and
  // the list stays locked.
  LockUpdate();
  if (auto* list = m_pListView.get()) {
    list->ClearSelection();
    if (resetMarker)
      list->put_RowMarker(-1);
  }
  UnlockUpdate();
}
// Appends to rows without clearing it. Each row found is the starting point for the next search:
// with rows 2 and 5 selected, the calls take -1, 2 and 5 and return 2, 5 and -1. A failed query
// also returns -1 and ends the loop.
void CPWHBListView::GetSelected(std::vector<int>& rows) {
  for (int row = GetNextSelectItem(-1); row != -1; row = GetNextSelectItem(row))
    rows.push_back(row);
}
BOOL CPWHBListView::SetItemState(int row, unsigned int state, unsigned int mask) {
  LIST_OR(FALSE)
  return list->SetItemState(row, state, mask) == S_OK;
}
unsigned int CPWHBListView::GetItemState(int row, unsigned int mask) {
  LIST_OR(0)
  UINT state = 0;
  return FAILED(list->GetItemState(row, mask, &state)) ? 0 : state;
}
HRESULT CPWHBListView::SetItemEdit(int row, int col) {
  LIST_OR(E_FAIL)
  m_editRow = row;
  m_editCol = col;
  return list->SetItemEdit(row, col);
}
// Returns 0 whenever a list exists, so the caller should start with a null pointer and test it
// afterwards.
HRESULT CPWHBListView::GetItemEdit(IHBEdit** edit) {
  LIST_OR(1)
  list->GetItemEdit(edit);
  return 0;
}
HRESULT CPWHBListView::EnsureVisible(int row, int col) {
  LIST_OR(E_FAIL)
  return list->EnsureVisible(row, col);
}
HRESULT CPWHBListView::ShowWindow(int command) {
  LIST_OR(E_FAIL)
  return list->ShowWindow(command);
}
HRESULT CPWHBListView::ShowItem(int row, bool show) {
  LIST_OR(1)
  return list->ShowItem(row, show);
}
HRESULT CPWHBListView::InsertItem(int row) {
  LIST_OR(1)
  return list->InsertItem(row);
}
HRESULT CPWHBListView::DeleteItem(int row) {
  LIST_OR(1)
  return list->DeleteItem(row);
}
HRESULT CPWHBListView::Update(int row) {
  LIST_OR(1)
  return list->UpdateItem(row);
}
HRESULT CPWHBListView::DeleteAllItems() {
  return SetItemCount(0);
}
HRESULT CPWHBListView::SetItemCount(int count) {
  LIST_OR(1)
  return list->put_ItemCount(count);
}
HRESULT CPWHBListView::InsertColumn(int width, wchar_t* title, wchar_t* config) {
  return InsertColumn(-1, width, title, config);
}
HRESULT CPWHBListView::InsertColumn(int pos, int width, wchar_t* title, wchar_t* config) {
  LIST_OR(1)
  return list->InsertColumn(pos, width, hbwrapper::SysText(title), hbwrapper::SysText(config));
}
HRESULT CPWHBListView::SetItemText(int row, int col, wchar_t* text) {
  LIST_OR(1)
  return list->SetItemText(row, col, hbwrapper::SysText(text));
}
HRESULT CPWHBListView::SetItemTips(int row, int col, wchar_t* tip) {
  LIST_OR(1)
  return list->SetItemTips(row, col, hbwrapper::SysText(tip));
}
HRESULT CPWHBListView::GetItemFrame(int row, int col, IHBFrame** frame) {
  LIST_OR(1)
  return list->GetItemFrame(row, col, frame);
}
// row and col may each be null when not wanted. If the control writes no answer, they receive -1.
HRESULT CPWHBListView::GetItemFromInnerFrame(IHBEventSupporter* inner, int* row, int* col) {
  LIST_OR(1)
  LONG r = -1, c = -1;
  HRESULT hr = list->GetItemFromInnerFrame(inner, &r, &c);
  if (row)
    *row = r;
  if (col)
    *col = c;
  return hr;
}
HRESULT CPWHBListView::SetItemCustomDraw(int row, int flag) {
  LIST_OR(1)
  return list->SetItemCustomDraw(row, flag ? 1 : 0);
}
HRESULT CPWHBListView::SetUserDataInterface(IHBListViewEvent* sink) {
  LIST_OR(1)
  return list->put_UserDataInterface(sink);
}
HRESULT CPWHBListView::ConfigScrollBar(EHBScrollBarType type, wchar_t* config) {
  LIST_OR(1)
  CComPtr<IHBScrollBar> bar;
  list->GetScrollBar(type, &bar.p);
  // A list without this kind of scroll bar gives 1, the same as having no list.
  if (!bar)
    return 1;
  return bar->put_Config(hbwrapper::SysText(config));
}
// position may be null; when the query writes nothing it receives 0, so the return value has to be
// checked.
HRESULT CPWHBListView::GetViewPosition(int* position) {
  LIST_OR(1)
  LONG p = 0;
  HRESULT hr = list->get_ViewPosition(&p);
  if (position)
    *position = p;
  return hr;
}
HRESULT CPWHBListView::ScrollToPosition(int position) {
  LIST_OR(1)
  return list->ScrollToPosition(position);
}
// Like the other column calls, this goes to the header cached at binding and does nothing without
// one.
void CPWHBListView::SetColumnWidth(int col, int width) {
  if (auto* h = m_pHeader.get())
    h->SetColumnWidth(col, width);
}
void CPWHBListView::SetFixedAllColumnsWidth(int fixed) {
  if (auto* h = m_pHeader.get())
    h->SetFixedAllColumnsWidth(fixed);
}
void CPWHBListView::SetFixedColumnWidth(unsigned int col, int width) {
  if (auto* h = m_pHeader.get())
    h->SetFixedColumnWidth(col, width);
}
void CPWHBListView::SetMinColumnWidth(unsigned int col, int width) {
  if (auto* h = m_pHeader.get())
    h->SetMinColumnWidth(col, width);
}
int CPWHBListView::GetFixedWidthColumnCount() {
  LONG n = 0;
  if (auto* h = m_pHeader.get())
    h->GetFixedWidthColumnCount(&n);
  return n;
}
int CPWHBListView::IsColumnFixed(int col) {
  BOOL fixed = 0;
  if (auto* h = m_pHeader.get())
    h->IsColumnFixed(col, &fixed);
  return fixed;
}
int CPWHBListView::GetColumnMinWidth(int col) {
  LONG w = 0;
  if (auto* h = m_pHeader.get())
    h->GetColumnMinWidth(col, &w);
  return w;
}
HRESULT CPWHBListView::GetHeaderCtrl(CComPtr<IHBHeaderCtrl>& header) {
  LIST_OR(1)
  header.Release();
  return list->get_HeaderCtrl(&header.p);
}
HRESULT CPWHBListView::GetFontString(IHBFontString** font) {
  LIST_OR(1)
  list->get_FontString(font);
  return 0;
}
HRESULT CPWHBListView::SetFontString(IHBFontString* font) {
  LIST_OR(1)
  list->put_FontString(font);
  return 0;
}
HRESULT CPWHBListView::InvalidateRect() {
  LIST_OR(1)
  RECT r{};
  list->get_FrameRect(&r);
  list->Invalidate(&r);
  return 0;
}
HRESULT CPWHBListView::SetHidden(int hidden) {
  LIST_OR(1)
  list->put_Hidden(hidden);
  return 0;
}
HRESULT CPWHBListView::GetHidden(int* hidden) {
  if (!hidden) {
    hbwrapper::LogAssert(L"PWHBListView", __LINE__, L"bHidden");
    return 1;
  }
  // The null check on the output comes before this one, so a null pointer is logged even with no
  // list bound.
  LIST_OR(1)
  list->get_Hidden(hidden);
  return 0;
}
HRESULT CPWHBListView::GetMargin(RECT* margin) {
  if (!margin) {
    hbwrapper::LogAssert(L"PWHBListView", __LINE__, L"pRectMargin");
    return 1;
  }
  LIST_OR(1)
  return list->get_Margin(margin);
}
HRESULT CPWHBListView::GetScreenRect(RECT* rect) {
  auto* list = m_pListView.get();
  if (!list) {
    hbwrapper::LogAssert(L"PWHBListView", __LINE__, L"m_pListView");
    return 1;
  }
  return list->get_ScreenRect(rect);
}
HRESULT CPWHBListView::SetOleDrag(int on) {
  LIST_OR(1)
  return list->put_OleDrag(on);
}
HRESULT CPWHBListView::GetOleDrag(int* on) {
  LIST_OR(1)
  return list->get_OleDrag(on);
}
HRESULT CPWHBListView::SetOleDrop(int on) {
  LIST_OR(1)
  return list->put_OleDrop(on);
}
HRESULT CPWHBListView::GetOleDrop(int* on) {
  LIST_OR(1)
  return list->get_OleDrop(on);
}
HRESULT CPWHBListView::SetFocus() {
  LIST_OR(1)
  return list->SetFocus();
}
HRESULT CPWHBListView::SetMargin(RECT margin) {
  LIST_OR(1)
  return list->put_Margin(margin);
}
HRESULT CPWHBListView::SetFrameRect(RECT rect) {
  LIST_OR(1)
  return list->put_FrameRect(rect);
}
HRESULT CPWHBListView::GetFrameRect(RECT* rect) {
  LIST_OR(1)
  return list->get_FrameRect(rect);
}

// ---- owner-drawn list ----

CPWHBListViewCustomDraw::CPWHBListViewCustomDraw() {
  m_event.Attach(new CHBListViewEvent<CPWHBListViewCustomDraw>(this));
}

// Deletes the items still in the vector, then lets go of the sink and the control. The base
// destructor calls Release once more.
CPWHBListViewCustomDraw::~CPWHBListViewCustomDraw() {
  for (auto* item : m_items)
    delete item;
  m_items.clear();
  m_event.Release();
  Release();
}

// Has to run after the list is bound, since the mode and the sink are set on the control and are
// lost without one. With mode 0 no sink is connected, so OnDraw and OnCustomDraw are not called
// through it. The element parameter is not used.
HRESULT CPWHBListViewCustomDraw::Init(IHBElement*, int userDataMode) {
  SetUserDataMode(userDataMode);
  if (!userDataMode)
    return 0;
  auto* sink = m_event.get();
  SetUserDataInterface(sink);
  sink->FOnUserData = FWeakCallback<HRESULT(tagListViewEvent*)>(this, &CPWHBListViewCustomDraw::OnDraw);
  sink->FOnCustomDraw =
      FWeakCallback<HRESULT(tagListViewCustomDraw*)>(this, &CPWHBListViewCustomDraw::OnCustomDraw);
  return 0;
}

// On success the list owns item and will delete it, so it must not be null or be added twice; on 1
// the caller still owns it. The control learns of the new row only at the next UpdateData.
int CPWHBListViewCustomDraw::InsertItem(int index, CPWHBListViewCustomDrawItem* item) {
  // Past the end is refused like a negative index: the caller's row numbers would not match the list.
  if (index < 0 || index > GetItemCount())
    return 1;
  m_items.insert(m_items.begin() + index, item);
  return 0;
}

// Deletes the item at once but leaves the control's row count to UpdateData, and works out where
// the view should then stand.
int CPWHBListViewCustomDraw::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount())
    return 1;
  int position = 0;
  GetViewPosition(&position);
  LONG height = 0;
  if (auto* list = m_pListView.get())
    list->get_ItemHeight(&height);
  delete m_items[index];
  m_items.erase(m_items.begin() + index);
  // Moves the view up by one row height: position 120 with height 24 saves 96. Position 23 would
  // give -1, which UpdateData reads as nothing saved, so negative results become 0.
  m_savedPosition = position - height < 0 ? 0 : position - height;
  return 0;
}

// Unlike DeleteItem, this also sets the control's row count to 0, so no UpdateData is needed.
HRESULT CPWHBListViewCustomDraw::DeleteAllItems() {
  for (auto* item : m_items)
    delete item;
  m_items.clear();
  return CPWHBListView::DeleteAllItems();
}

// Returns null outside the range. The drawing handlers depend on that, because the control's row
// count can differ from the vector until UpdateData runs.
CPWHBListViewCustomDrawItem* CPWHBListViewCustomDraw::GetItem(int index) const {
  return index < 0 || index >= GetItemCount() ? nullptr : m_items[index];
}

// Call this after inserting or deleting items. It gives each item its current row number, passes
// the new count to the control, and only then scrolls, so the position applies to the updated
// rows.
void CPWHBListViewCustomDraw::UpdateData() {
  for (size_t i = 0; i < m_items.size(); ++i)
    m_items[i]->SetItem(static_cast<int>(i));
  SetItemCount(GetItemCount());
  if (m_savedPosition != -1) {
    ScrollToPosition(m_savedPosition);
    // The saved position is used once; -1 marks it as spent, so later updates leave the view where
    // it is.
    m_savedPosition = -1;
  }
}

// Hands the draw request to the item of that row: 0 means it was passed on, 1 that the row has no
// item, and E_FAIL that there was no event.
HRESULT CPWHBListViewCustomDraw::OnDraw(tagListViewEvent* event) {
  if (!event)
    return E_FAIL;
  CPWHBListViewCustomDrawItem* item = GetItem(event->nItem);
  if (!item)
    return 1;
  item->OnDraw(event, this);
  return 0;
}

// Follows the same path and return values as OnDraw, but for custom draw records.
HRESULT CPWHBListViewCustomDraw::OnCustomDraw(tagListViewCustomDraw* record) {
  if (!record)
    return E_FAIL;
  CPWHBListViewCustomDrawItem* item = GetItem(record->nItem);
  if (!item)
    return 1;
  item->OnCustomDraw(record, this);
  return 0;
}
