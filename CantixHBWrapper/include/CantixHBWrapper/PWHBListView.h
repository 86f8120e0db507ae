/*
 * Two list wrappers share one counted element pointer here. The base class addresses the element
 * by row and column and remembers a cell being edited. The derived class adds a vector of item
 * objects, and its count, insertion and deletion methods replace the base ones by name. Drawing
 * requests come in through a sink object that passes them to callbacks, whose signatures match the
 * derived list's OnDraw and OnCustomDraw; an item's own drawing methods take the same record plus
 * the list.
 */
#pragma once
// The list view wrapper over the layer's own list view element (IZLHBListView): rows, columns, selection,
// styles, colours, scrolling and cell frames, with the header control at hand; and the owner-drawn list, whose
// engine list keeps only the row count (user-data mode) and whose rows are drawn by item objects of the owner.
// Unbound: statuses 1 (or the stated value).
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBElementRef.h>
#include <CantixHBWrapper/ZLHBListView.h>

#include <vector>

// A copy shares the element, since the counted pointers add a reference, but the edit cell and the
// lock count are plain integers that go their separate ways after copying.
class CPWHBListView {
 public:
  CPWHBListView() = default;
  virtual ~CPWHBListView();
  virtual BOOL SelectItem(int row);
  virtual void GetSelected(std::vector<int>& rows);

  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  BOOL CreateFrameByXml(IHBElement* pParent, wchar_t* xtml);
  void Release();
  BOOL IsList() const { return m_pListView.get() != nullptr; }
  // Lends the pointer without adding a reference, so it is good only while something else, such as
  // this wrapper, still holds the element.
  operator IZLHBListView*() const { return m_pListView.get(); }  // NOLINT

  HRESULT LockUpdate();
  HRESULT UnlockUpdate();
  HRESULT IsLockUpdate(int* locked);
  unsigned long GetStyle();
  HRESULT SetStyle(unsigned long style);
  HRESULT EnableEdit(int on);
  HRESULT HideHeader(int on);
  HRESULT SetUserDataMode(int on);
  int GetUserDataMode(int& unused);
  HRESULT SetColorText(unsigned long colorref);
  HRESULT SetColorSelText(unsigned long colorref);
  HRESULT SetClrSelText(tagARGB color);
  HRESULT GetClrSelText(tagARGB* color);
  int GetItemCount();
  int GetSelectItemCount();
  int GetItemHighlight();
  // Another name for the highlight query, so it yields a single row; GetSelected fills a vector
  // for selections of several.
  int GetSelectItem() { return GetItemHighlight(); }
  int GetNextSelectItem(int after);
  void SelectAllItem();
  void ClearAllSelection(int resetMarker);
  BOOL SetItemState(int row, unsigned int state, unsigned int mask);
  unsigned int GetItemState(int row, unsigned int mask);
  HRESULT SetItemEdit(int row, int col);
  // Forgets the remembered cell only; no call goes to the element.
  void ResetEditItem() { m_editRow = m_editCol = -1; }
  HRESULT GetItemEdit(IHBEdit** edit);
  HRESULT EnsureVisible(int row, int col);
  HRESULT ShowWindow(int command);
  HRESULT ShowItem(int row, bool show);
  HRESULT InsertItem(int row);
  HRESULT DeleteItem(int row);
  HRESULT Update(int row);
  HRESULT DeleteAllItems();
  HRESULT SetItemCount(int count);
  HRESULT InsertColumn(int width, wchar_t* title, wchar_t* config);
  HRESULT InsertColumn(int pos, int width, wchar_t* title, wchar_t* config);
  HRESULT SetItemText(int row, int col, wchar_t* text);
  HRESULT SetItemTips(int row, int col, wchar_t* tip);
  HRESULT GetItemFrame(int row, int col, IHBFrame** frame);
  HRESULT GetItemFromInnerFrame(IHBEventSupporter* inner, int* row, int* col);
  HRESULT SetItemCustomDraw(int row, int flag);
  HRESULT SetUserDataInterface(IHBListViewEvent* sink);
  HRESULT ConfigScrollBar(EHBScrollBarType type, wchar_t* config);
  HRESULT GetViewPosition(int* position);
  HRESULT ScrollToPosition(int position);
  void SetColumnWidth(int col, int width);
  void SetFixedAllColumnsWidth(int fixed);
  void SetFixedColumnWidth(unsigned int col, int width);
  void SetMinColumnWidth(unsigned int col, int width);
  int GetFixedWidthColumnCount();
  int IsColumnFixed(int col);
  int GetColumnMinWidth(int col);
  HRESULT GetHeaderCtrl(CComPtr<IHBHeaderCtrl>& header);
  HRESULT GetFontString(IHBFontString** font);
  HRESULT SetFontString(IHBFontString* font);
  HRESULT InvalidateRect();
  HRESULT SetHidden(int hidden);
  HRESULT GetHidden(int* hidden);
  HRESULT GetMargin(RECT* margin);
  HRESULT GetScreenRect(RECT* rect);
  HRESULT SetOleDrag(int on);
  HRESULT GetOleDrag(int* on);
  HRESULT SetOleDrop(int on);
  HRESULT GetOleDrop(int* on);
  HRESULT SetFocus();
  HRESULT SetMargin(RECT margin);
  HRESULT SetFrameRect(RECT rect);
  HRESULT GetFrameRect(RECT* rect);

  int EditRow() const { return m_editRow; }
  int EditColumn() const { return m_editCol; }

 protected:
  HRESULT SetStyleBit(DWORD bit, int on);
  void AfterBinding();

  hbwrapper::ElementRef<IZLHBListView> m_pListView;
  // Declared after the list view, so at destruction a header reference still held is dropped
  // before the list view's.
  hbwrapper::ElementRef<IHBHeaderCtrl> m_pHeader;
  // Row and column are both -1 while no cell is remembered; ResetEditItem writes the two together.
  int m_editRow = -1;
  int m_editCol = -1;
  int m_lockCount = 0;
};

// Needed ahead of its definition because items take the list as an argument while the list stores
// pointers to items.
class CPWHBListViewCustomDraw;

// One row of an owner-drawn list; the owner derives one class per kind of row.
class CPWHBListViewCustomDrawItem {
 public:
  virtual ~CPWHBListViewCustomDrawItem() = default;
  virtual HRESULT OnDraw(tagListViewEvent* event, CPWHBListViewCustomDraw* list) = 0;
  virtual HRESULT OnCustomDraw(tagListViewCustomDraw* record, CPWHBListViewCustomDraw* list) = 0;
  // Stores a plain number with no link to the list's vector: when an insertion turns row 3 into
  // row 4, GetItem() answers 4 only after SetItem(4).
  void SetItem(int row) { m_item = row; }
  int GetItem() const { return m_item; }
  void SetType(int type) { m_type = type; }
  int GetType() const { return m_type; }

 private:
  // A new item answers 0 as well, so 0 alone does not show that it was placed in the first row.
  int m_item = 0;
  int m_type = -1;
};

// The notification carries no arguments, so the receiver has to ask the list for whatever it
// needs.
class CPWHBListViewCustomDrawSink {
 public:
  virtual ~CPWHBListViewCustomDrawSink() = default;
  virtual void OnListSink() = 0;
};

// The engine's user-data requests of a list, bound to members of its owner.
template <class T>
class CHBListViewEvent : public CParamComObjectNoLock<T, IHBListViewEvent> {
 public:
  using CParamComObjectNoLock<T, IHBListViewEvent>::CParamComObjectNoLock;
  // The callback's HRESULT goes back to the engine as the answer to its request.
  STDMETHODIMP OnUserDataEvent(tagListViewEvent* event) override { return this->Call(FOnUserData, event); }
  STDMETHODIMP OnCustomDraw(tagListViewCustomDraw* record) override { return this->Call(FOnCustomDraw, record); }
  FWeakCallback<HRESULT(tagListViewEvent*)> FOnUserData;
  FWeakCallback<HRESULT(tagListViewCustomDraw*)> FOnCustomDraw;
};

// InsertItem, DeleteItem, DeleteAllItems and GetItemCount hide non-virtual base methods. Called
// through a CPWHBListView pointer or reference, the base versions run and m_items is not
// consulted, so row changes must be made through this type.
class CPWHBListViewCustomDraw : public CPWHBListView {
 public:
  CPWHBListViewCustomDraw();
  ~CPWHBListViewCustomDraw() override;

  virtual HRESULT Init(IHBElement* element, int userDataMode);
  // Refuses by default and ignores both arguments; a derived class overrides it to accept
  // listeners.
  virtual HRESULT AddEventListener(CComQIPtr<IHBEventSupporter>& supporter, int id) { return E_FAIL; }

  int InsertItem(int index, CPWHBListViewCustomDrawItem* item);
  int DeleteItem(int index);
  HRESULT DeleteAllItems();
  // Counts the item objects rather than asking the element, so it also answers while unbound.
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  CPWHBListViewCustomDrawItem* GetItem(int index) const;
  void UpdateData();
  HRESULT OnDraw(tagListViewEvent* event);
  HRESULT OnCustomDraw(tagListViewCustomDraw* record);
  // Keeps one uncounted pointer, replaced by each call; the sink must outlive its use here or be
  // cleared with null.
  void SetSink(CPWHBListViewCustomDrawSink* sink) { m_sink = sink; }
  int SavedViewPosition() const { return m_savedPosition; }

 private:
  // Raw pointers: erasing an entry or clearing the vector does not by itself delete the item.
  std::vector<CPWHBListViewCustomDrawItem*> m_items;
  ATL::CComSinkPtr<CHBListViewEvent<CPWHBListViewCustomDraw>> m_event;
  CPWHBListViewCustomDrawSink* m_sink = nullptr;
  // -1 until a position has been stored.
  int m_savedPosition = -1;
};
