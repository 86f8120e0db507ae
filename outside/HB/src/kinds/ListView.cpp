// The list view: rows and columns under a header, with selection, scrolling, cell frames, in-place editing,
// user-data mode (the owner draws rows) and custom-drawn rows.
#include <win/window.h>

#include <algorithm>
#include <map>

#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// Both sizes are in element units, as are row heights, column widths and the view position;
// painting converts them with ToPx.
constexpr LONG kHeaderHeight = 24;
constexpr LONG kBarWidth = 8;

struct Column {
  LONG width = 80;
  std::wstring title;
  std::wstring config;
  bool fixed = false;
  LONG minWidth = 0;
};

// Holds the columns for the whole list: the list view reads them directly when it places cells and
// paints rows. Column widths are therefore changed here, and Changed makes the list lay out again.
class Header : public TControlPart<IHBHeaderCtrl> {
 public:
  using TControlPart::TControlPart;
  std::vector<Column> columns;
  bool fixedAll = false;

  STDMETHODIMP get_ColumnCount(LONG* count) override {
    if (!count)
      return E_POINTER;
    *count = LONG(columns.size());
    return S_OK;
  }
  STDMETHODIMP SetColumnWidth(LONG column, LONG width) override {
    if (!Valid(column) || width < 0)
      return E_INVALIDARG;
    // The minimum wins over the request: with a minimum of 50, asking for 30 gives 50.
    columns[size_t(column)].width = std::max(width, columns[size_t(column)].minWidth);
    Changed();
    return S_OK;
  }
  STDMETHODIMP GetColumnWidth(LONG column, LONG* width) override {
    if (!width)
      return E_POINTER;
    if (!Valid(column))
      return E_INVALIDARG;
    *width = columns[size_t(column)].width;
    return S_OK;
  }
  STDMETHODIMP SetFixedAllColumnsWidth(BOOL fixed) override {
    fixedAll = fixed != FALSE;
    for (auto& c : columns)
      c.fixed = fixedAll;
    return S_OK;
  }
  STDMETHODIMP SetFixedColumnWidth(UINT column, LONG width) override {
    if (!Valid(LONG(column)))
      return E_INVALIDARG;
    columns[column].fixed = true;
    columns[column].width = width;
    Changed();
    return S_OK;
  }
  STDMETHODIMP SetMinColumnWidth(UINT column, LONG width) override {
    if (!Valid(LONG(column)) || width < 0)
      return E_INVALIDARG;
    columns[column].minWidth = width;
    // A column narrower than its new minimum is widened at once, which keeps the width from lying
    // below it.
    columns[column].width = std::max(columns[column].width, width);
    Changed();
    return S_OK;
  }
  STDMETHODIMP GetFixedWidthColumnCount(LONG* count) override {
    if (!count)
      return E_POINTER;
    *count = LONG(std::count_if(columns.begin(), columns.end(), [](const Column& c) { return c.fixed; }));
    return S_OK;
  }
  STDMETHODIMP IsColumnFixed(LONG column, BOOL* fixed) override {
    if (!fixed)
      return E_POINTER;
    if (!Valid(column))
      return E_INVALIDARG;
    *fixed = columns[size_t(column)].fixed;
    return S_OK;
  }
  STDMETHODIMP GetColumnMinWidth(LONG column, LONG* width) override {
    if (!width)
      return E_POINTER;
    if (!Valid(column))
      return E_INVALIDARG;
    *width = columns[size_t(column)].minWidth;
    return S_OK;
  }
  bool HasContent() override { return true; }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    FillRect(cr, pc.bounds, 0xFFF3F3F3u);
    LONG x = 0;
    for (auto& c : columns) {
      LONG w = ToPx(c.width);
      RECT cell{x + ToPx(4), 0, x + w, pc.bounds.bottom};
      PaintLabel(pc, this, layout_, c.title, cell, EffectiveTextColor(), 0, 1);
      // Taken from pc again after PaintLabel, which works on pc itself, so the fills do not depend
      // on a pointer got before that call.
      cr = pc.Cairo();
      FillRect(cr, RECT{x + w - 1, ToPx(4), x + w, pc.bounds.bottom - ToPx(4)}, 0xFFD0D0D0u);
      x += w;
    }
    FillRect(cr, RECT{0, pc.bounds.bottom - 1, pc.bounds.right, pc.bounds.bottom}, 0xFFD0D0D0u);
  }

 private:
  bool Valid(LONG c) const { return c >= 0 && size_t(c) < columns.size(); }
  // Layout is asked of the parent, because cell frames and the in-place editor stand at column
  // positions and have to move along.
  void Changed() {
    if (Parent())
      Parent()->NeedLayout();
    InvalidateUnits(nullptr);
  }
  TextLayout layout_;
};

// Texts and tips are stored by column number and only where set; a missing text reads as empty. A
// row with shown false keeps its number but takes up no height.
struct Row {
  UINT state = 0;
  bool custom = false;
  bool shown = true;
  std::map<LONG, std::wstring> texts;
  std::map<LONG, std::wstring> tips;
};

// Rows are plain data painted by the list itself; the header, scroll bar, cell frames and one
// editor are child elements. view_ is the scroll offset, and LayoutChildren places the cell
// children by it, so a change of the view needs a new layout as well as a repaint.
class ListView : public TControlPart<IHBListView>, public IHBEventListener {
 public:
  using TControlPart::TControlPart;

  // Both base interfaces bring in the IUnknown methods. Defining them once here makes both use the
  // same reference count.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return TControlPart::QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefCore(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseCore(); }
  void* QueryExtra(REFIID riid) override {
    // The cast matters: the listener base lies at another address in the object, so a plain this
    // would be the wrong pointer.
    return riid == IID_IHBEventListener ? static_cast<IHBEventListener*>(this) : nullptr;
  }

  void OnCreated(INVData*) override { EnsureParts(); }

  // ---- IHBEventListener: the list's own scroll bar ----
  STDMETHODIMP OnEvent(DWORD id, IHBElement* sender, INVData* data) override {
    if (id >= HBEVT_SCROLL_LINEUP && id <= HBEVT_SCROLL_THUMBTRACK && bar_) {
      LONG pos = 0;
      bar_->get_ThumbPos(&pos);
      // The position is read from the bar, not from the event data. SetView ignores an unchanged
      // position, and LayoutChildren writes to the bar only on a difference, so the two do not
      // keep calling each other.
      SetView(pos);
    }
    return S_OK;
  }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }

  // ---- IHBListView ----
  STDMETHODIMP get_Style(DWORD* style) override {
    if (!style)
      return E_POINTER;
    *style = style_;
    return S_OK;
  }
  STDMETHODIMP put_Style(DWORD style) override {
    style_ = style;
    NeedLayout();
    return S_OK;
  }
  STDMETHODIMP get_ItemCount(LONG* count) override {
    if (!count)
      return E_POINTER;
    *count = LONG(rows_.size());
    return S_OK;
  }
  STDMETHODIMP put_ItemCount(LONG count) override {
    if (count < 0)
      return E_INVALIDARG;
    // Growing adds empty rows and shrinking cuts them from the end, with their texts and states.
    rows_.resize(size_t(count));
    if (highlight_ >= count)
      highlight_ = -1;
    // Frames are filed under row numbers, so a change in the number of rows drops them all; a
    // caller has to ask for its frames again.
    DropFrames();
    Changed();
    return S_OK;
  }
  STDMETHODIMP get_ItemHeight(LONG* height) override {
    if (!height)
      return E_POINTER;
    *height = itemHeight_;
    return S_OK;
  }
  STDMETHODIMP put_ItemHeight(LONG height) override {
    if (height <= 0)
      return E_INVALIDARG;
    itemHeight_ = height;
    Changed();
    return S_OK;
  }
  STDMETHODIMP get_ItemHighlight(LONG* row) override {
    if (!row)
      return E_POINTER;
    *row = highlight_;
    return S_OK;
  }
  STDMETHODIMP put_ItemHighlight(LONG row) override {
    // The value -1 is allowed and means that no row is highlighted.
    if (row < -1 || row >= LONG(rows_.size()))
      return E_INVALIDARG;
    highlight_ = row;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP get_RowMarker(LONG* row) override {
    if (!row)
      return E_POINTER;
    *row = marker_;
    return S_OK;
  }
  STDMETHODIMP put_RowMarker(LONG row) override {
    marker_ = row;
    return S_OK;
  }
  STDMETHODIMP SetItemState(LONG row, UINT state, UINT mask) override {
    if (!ValidRow(row))
      return E_INVALIDARG;
    UINT& s = rows_[size_t(row)].state;
    // Only bits in the mask change: state 5 with new bits 2 and mask 3 becomes 6, as bit 4 is
    // kept, bit 1 cleared and bit 2 set.
    s = (s & ~mask) | (state & mask);
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP GetItemState(LONG row, UINT mask, UINT* state) override {
    if (!state)
      return E_POINTER;
    if (!ValidRow(row))
      return E_INVALIDARG;
    *state = rows_[size_t(row)].state & mask;
    return S_OK;
  }
  STDMETHODIMP get_SelectItemCount(LONG* count) override {
    if (!count)
      return E_POINTER;
    *count = LONG(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.state & HBLVIS_SELECTED; }));
    return S_OK;
  }
  // To walk the selection, start with -1 and pass in each row returned. The end is shown by row
  // -1, still with S_OK.
  STDMETHODIMP GetNextSelectItem(LONG after, LONG* row) override {
    if (!row)
      return E_POINTER;
    *row = -1;
    for (LONG i = std::max<LONG>(0, after + 1); i < LONG(rows_.size()); ++i)
      if (rows_[size_t(i)].state & HBLVIS_SELECTED) {
        *row = i;
        break;
      }
    return S_OK;
  }
  STDMETHODIMP ClearSelection() override {
    for (auto& r : rows_)
      r.state &= ~UINT(HBLVIS_SELECTED);
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP SetItemEdit(LONG row, LONG column) override {
    // In-place editing needs the HBLVS_EDIT style; without it even a valid cell is refused.
    if (!ValidRow(row) || column < 0 || !(style_ & HBLVS_EDIT))
      return E_INVALIDARG;
    editRow_ = row;
    editColumn_ = column;
    // One editor serves all cells. It is made at the first use and later only gets a new text and
    // place.
    if (!edit_) {
      CComPtr<IHBElement> e;
      CreateElementOfKind(&kEditKind, IID_IHBElement, reinterpret_cast<void**>(&e));
      if (!e || FAILED(e->Create(Self(), nullptr)))
        return E_FAIL;
      edit_ = e;
    }
    CComQIPtr<IHBControl> c(edit_.p);
    if (c) {
      c->put_Text(Text(row, column).c_str());
      c->put_Hidden(FALSE);
    }
    // The editor is moved over its cell by LayoutChildren, from editRow_ and editColumn_.
    NeedLayout();
    if (c)
      c->SetFocus();
    return S_OK;
  }
  STDMETHODIMP GetItemEdit(IHBEdit** edit) override {
    if (!edit)
      return E_POINTER;
    *edit = nullptr;
    if (!edit_)
      return S_FALSE;
    return edit_->QueryInterface(IID_IHBEdit, reinterpret_cast<void**>(edit));
  }
  STDMETHODIMP EnsureVisible(LONG row, LONG) override {
    if (!ValidRow(row))
      return E_INVALIDARG;
    // Scrolls as little as needed. With rows of 24 and a view of 100 at position 0, row 5 covers
    // 120 to 144, so the view goes to 44. A row above the view is brought to its top edge.
    LONG top = RowTop(row), view = ViewHeight();
    if (top < view_)
      SetView(top);
    else if (top + itemHeight_ > view_ + view)
      SetView(top + itemHeight_ - view);
    return S_OK;
  }
  STDMETHODIMP ShowItem(LONG row, BOOL show) override {
    if (!ValidRow(row))
      return E_INVALIDARG;
    rows_[size_t(row)].shown = show != FALSE;
    Changed();
    return S_OK;
  }
  STDMETHODIMP InsertItem(LONG row) override {
    // A row outside the range, -1 included, means append.
    if (row < 0 || row > LONG(rows_.size()))
      row = LONG(rows_.size());
    rows_.insert(rows_.begin() + row, Row{});
    // The highlight stays with its row, not its number: with row 3 highlighted, an insert at 1
    // makes it 4.
    if (highlight_ >= row)
      ++highlight_;
    DropFrames();
    Changed();
    return S_OK;
  }
  STDMETHODIMP DeleteItem(LONG row) override {
    if (!ValidRow(row))
      return E_INVALIDARG;
    rows_.erase(rows_.begin() + row);
    // Deleting the highlighted row clears the highlight; deleting one above it moves the number
    // down by one.
    if (highlight_ == row)
      highlight_ = -1;
    else if (highlight_ > row)
      --highlight_;
    DropFrames();
    Changed();
    return S_OK;
  }
  STDMETHODIMP UpdateItem(LONG row) override {
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP InsertColumn(LONG position, LONG width, LPCWSTR title, LPCWSTR config) override {
    // Columns live in the header, so it has to exist before one can be added.
    EnsureParts();
    if (!header_)
      return E_FAIL;
    Column c;
    c.width = std::max<LONG>(0, width);
    c.title = title ? title : L"";
    c.config = config ? config : L"";
    auto& cols = header_->columns;
    // A position outside the range appends the column, and a negative width was already raised to
    // 0.
    if (position < 0 || size_t(position) > cols.size())
      cols.push_back(c);
    else
      cols.insert(cols.begin() + position, c);
    Changed();
    return S_OK;
  }
  STDMETHODIMP SetItemText(LONG row, LONG column, LPCWSTR text) override {
    // The column is not compared with the header, so texts can be set before their columns are
    // inserted; they are painted once the column exists.
    if (!ValidRow(row) || column < 0)
      return E_INVALIDARG;
    rows_[size_t(row)].texts[column] = text ? text : L"";
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP GetItemText(LONG row, LONG column, BSTR* text) override {
    if (!text)
      return E_POINTER;
    if (!ValidRow(row))
      return E_INVALIDARG;
    return CopyOut(Text(row, column), text);
  }
  STDMETHODIMP SetItemTips(LONG row, LONG column, LPCWSTR tip) override {
    if (!ValidRow(row) || column < 0)
      return E_INVALIDARG;
    rows_[size_t(row)].tips[column] = tip ? tip : L"";
    return S_OK;
  }
  STDMETHODIMP GetItemFrame(LONG row, LONG column, IHBFrame** frame) override {
    if (!frame)
      return E_POINTER;
    *frame = nullptr;
    if (!ValidRow(row) || column < 0)
      return E_INVALIDARG;
    auto key = std::make_pair(row, column);
    auto it = frames_.find(key);
    // The frame is created at the first request and kept, so later calls for the same cell give
    // the same one until the rows change in number. The new frame has no place until the next
    // layout.
    if (it == frames_.end()) {
      CComPtr<IHBElement> f;
      CreateElementOfKind(&kFrameKind, IID_IHBElement, reinterpret_cast<void**>(&f));
      if (!f || FAILED(f->Create(Self(), nullptr)))
        return E_FAIL;
      it = frames_.emplace(key, f).first;
      NeedLayout();
    }
    return it->second->QueryInterface(IID_IHBFrame, reinterpret_cast<void**>(frame));
  }
  STDMETHODIMP GetItemFromInnerFrame(IHBEventSupporter* element, LONG* row, LONG* column) override {
    if (!row || !column)
      return E_POINTER;
    *row = *column = -1;
    Element* e = CoreOf(element);
    // Climbs from the element through its parents until one is a cell frame, so anything nested
    // inside a frame finds its cell. It stops at the list itself, leaving row and column at -1.
    for (; e && e != this; e = e->Parent())
      for (auto& [key, f] : frames_)
        if (CoreOf(f) == e) {
          *row = key.first;
          *column = key.second;
          return S_OK;
        }
    return E_FAIL;
  }
  STDMETHODIMP SetItemCustomDraw(LONG row, BOOL custom) override {
    if (!ValidRow(row))
      return E_INVALIDARG;
    rows_[size_t(row)].custom = custom != FALSE;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP put_UserDataInterface(IHBListViewEvent* sink) override {
    sink_ = sink;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP GetScrollBar(EHBScrollBarType type, IHBScrollBar** bar) override {
    if (!bar)
      return E_POINTER;
    *bar = nullptr;
    EnsureParts();
    // There is only a vertical bar; other types give S_FALSE and a null pointer.
    if (type != HBSB_VERT || !bar_)
      return S_FALSE;
    *bar = bar_;
    (*bar)->AddRef();
    return S_OK;
  }
  STDMETHODIMP get_HeaderCtrl(IHBHeaderCtrl** header) override {
    if (!header)
      return E_POINTER;
    EnsureParts();
    *header = header_;
    if (*header)
      (*header)->AddRef();
    return *header ? S_OK : S_FALSE;
  }
  STDMETHODIMP get_ViewPosition(LONG* position) override {
    if (!position)
      return E_POINTER;
    *position = view_;
    return S_OK;
  }
  STDMETHODIMP ScrollToPosition(LONG position) override {
    SetView(position);
    return S_OK;
  }
  STDMETHODIMP get_FontString(IHBFontString** font) override {
    if (!font)
      return E_POINTER;
    *font = fontString_;
    if (*font)
      (*font)->AddRef();
    return *font ? S_OK : S_FALSE;
  }
  STDMETHODIMP put_FontString(IHBFontString* font) override {
    fontString_ = font;
    CComPtr<IHBFont> f;
    // A null font string, or one that yields no font, is stored but leaves the current font in
    // use.
    if (font && SUCCEEDED(font->get_Font(&f)))
      PutFontCore(f);
    return S_OK;
  }
  STDMETHODIMP get_SelTextColor(tagARGB* color) override {
    if (!color)
      return E_POINTER;
    *color = selColor_;
    return S_OK;
  }
  STDMETHODIMP put_SelTextColor(tagARGB color) override {
    selColor_ = color;
    InvalidateUnits(nullptr);
    return S_OK;
  }

  // ---- kind ----
  bool HasContent() override { return true; }
  std::wstring DumpDetail() override { return std::to_wstring(rows_.size()) + L" rows"; }
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    if (name == L"itemHeight"sv && ParseInt(v, &n) && n > 0)
      itemHeight_ = n;
    else if (name == L"listStyle"sv && ParseInt(v, &n))
      style_ = DWORD(n);
    else
      return TControlPart::ApplyAttribute(name, v);
    return true;
  }
  void LayoutChildren() override {
    TControlPart::LayoutChildren();
    LONG W = Width(rect_), H = Height(rect_);
    LONG top = HeaderShown() ? kHeaderHeight : 0;
    if (header_) {
      header_->hidden_ = !HeaderShown();
      header_->SetLaidOutRect(RECT{0, 0, W, kHeaderHeight});
    }
    // The bar appears only when the rows do not fit. At height 200 the header leaves 176: 7 rows
    // of 24 need 168 and fit, 8 need 192 and bring up the bar.
    LONG content = ContentHeight(), view = std::max<LONG>(0, H - top);
    bool bar = content > view;
    if (bar_) {
      CoreOf(bar_)->hidden_ = !bar;
      CoreOf(bar_)->SetLaidOutRect(RECT{W - kBarWidth, top, W, H});
      // Only what changed: the setters repaint.
      LONG lo = 0, hi = 0, len = 0, pos = 0;
      bar_->get_Range(&lo, &hi);
      bar_->get_ThumbLength(&len);
      bar_->get_ThumbPos(&pos);
      if (lo != 0 || hi != content)
        bar_->put_Range(0, content);
      if (len != view)
        bar_->put_ThumbLength(view);
      if (pos != view_)
        bar_->put_ThumbPos(view_);
    }
    for (auto& [key, f] : frames_) {
      // CellRect takes off the scroll offset, so frames travel with their rows when the view
      // moves.
      RECT cell = CellRect(key.first, key.second);
      CoreOf(f)->SetLaidOutRect(cell);
    }
    if (edit_ && editRow_ >= 0)
      CoreOf(edit_)->SetLaidOutRect(CellRect(editRow_, editColumn_));
  }
  void PaintContent(PaintContext& pc) override {
    LONG top = ToPx(HeaderShown() ? kHeaderHeight : 0);
    LONG first = RowAtContent(view_);
    for (LONG i = std::max<LONG>(0, first); i < LONG(rows_.size()); ++i) {
      if (!rows_[size_t(i)].shown)
        continue;
      RECT r = ToPx(Offset(RowRect(i), 0, 0));
      // Rows follow one another downwards, so the first one below the bounds ends the loop.
      if (r.top >= pc.bounds.bottom)
        break;
      // A row that has scrolled wholly under the header is skipped.
      if (r.bottom <= top)
        continue;
      PaintRow(pc, i, r);
    }
  }
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    switch (arg.uMsg) {
      case HBMSG_LBUTTONDOWN: {
        LONG row = RowAtScreen(HBArgPoint(&arg));
        // A click on the header or below the last row is left unhandled and keeps the selection.
        if (row < 0)
          return false;
        bool ctrl = (arg.p3 & MK_CONTROL) != 0, shift = (arg.p3 & MK_SHIFT) != 0;
        if (ctrl) {
          rows_[size_t(row)].state ^= HBLVIS_SELECTED;
          marker_ = row;
        } else if (shift && marker_ >= 0) {
          ClearSelection();
          // The range runs from the marker, which is not moved, so another Shift click starts from
          // the same row: with marker 2, clicking 5 selects 2 to 5. The row count bounds the loop
          // because put_RowMarker takes any number.
          for (LONG i = std::min(marker_, row); i <= std::max(marker_, row) && i < LONG(rows_.size()); ++i)
            rows_[size_t(i)].state |= HBLVIS_SELECTED;
        } else {
          ClearSelection();
          rows_[size_t(row)].state |= HBLVIS_SELECTED;
          marker_ = row;
        }
        highlight_ = row;
        InvalidateUnits(nullptr);
        return true;
      }
      case HBMSG_MOUSEWHEEL:
        // One wheel notch moves three rows, 72 units at a height of 24. Multiplying before
        // dividing keeps small steps: a delta of 40 still gives 24.
        SetView(view_ - HBArgWheelDelta(&arg) * itemHeight_ * 3 / WHEEL_DELTA);
        return true;
      case HBMSG_KEYDOWN:
        if ((arg.p1 == VK_UP || arg.p1 == VK_DOWN) && !rows_.empty()) {
          // With no highlight, -1, both keys lead to row 0; at either end the highlight stays
          // where it is.
          LONG row = std::clamp<LONG>(highlight_ + (arg.p1 == VK_UP ? -1 : 1), 0, LONG(rows_.size()) - 1);
          ClearSelection();
          rows_[size_t(row)].state |= HBLVIS_SELECTED;
          highlight_ = marker_ = row;
          EnsureVisible(row, 0);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  bool HeaderShown() const { return !(style_ & HBLVS_NOHEADER); }
  bool ValidRow(LONG row) const { return row >= 0 && size_t(row) < rows_.size(); }
  // The row must already be checked, as it is used as an index without a test.
  std::wstring Text(LONG row, LONG column) const {
    auto it = rows_[size_t(row)].texts.find(column);
    return it == rows_[size_t(row)].texts.end() ? L"" : it->second;
  }
  LONG ViewHeight() { return std::max<LONG>(0, Size().cy - (HeaderShown() ? kHeaderHeight : 0)); }
  LONG ContentHeight() const {
    LONG n = LONG(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.shown; }));
    return n * itemHeight_;
  }
  // Hidden rows add nothing: with heights of 24 and row 1 hidden, row 3 starts at 48. View and
  // header are left out of this value.
  LONG RowTop(LONG row) const {
    LONG y = 0;
    for (LONG i = 0; i < row && size_t(i) < rows_.size(); ++i)
      if (rows_[size_t(i)].shown)
        y += itemHeight_;
    return y;
  }
  // Units, in the list's client area.
  RECT RowRect(LONG row) {
    // Goes negative once the row has scrolled up. Under the header, row 3 at height 24 with a view
    // of 30 starts at 24 + 72 - 30 = 66.
    LONG top = (HeaderShown() ? kHeaderHeight : 0) + RowTop(row) - view_;
    return RECT{0, top, Width(rect_) - (ContentHeight() > ViewHeight() ? kBarWidth : 0), top + itemHeight_};
  }
  RECT CellRect(LONG row, LONG column) {
    RECT r = RowRect(row);
    // Without columns the cell is the whole row, so a frame can fill it. With widths 80 and 60,
    // column 1 runs from 80 to 140; a column past the last gets no width.
    if (!header_ || header_->columns.empty())
      return r;
    LONG x = 0;
    for (LONG c = 0; c < column && size_t(c) < header_->columns.size(); ++c)
      x += header_->columns[size_t(c)].width;
    LONG w = size_t(column) < header_->columns.size() ? header_->columns[size_t(column)].width : 0;
    return RECT{x, r.top, x + w, r.bottom};
  }
  // The reverse of RowTop: with rows of 24, 30 falls in row 1. Past the last shown row it returns
  // the number of rows, which is not a valid index, so callers have to check.
  LONG RowAtContent(LONG y) const {
    LONG acc = 0;
    for (LONG i = 0; i < LONG(rows_.size()); ++i) {
      if (!rows_[size_t(i)].shown)
        continue;
      if (y < acc + itemHeight_)
        return i;
      acc += itemHeight_;
    }
    return LONG(rows_.size());
  }
  LONG RowAtScreen(POINT p) {
    RECT s = ScreenRectPixels();
    LONG y = ToUnits(p.y - s.top) - (HeaderShown() ? kHeaderHeight : 0);
    // Points over the header are sorted out here, since RowAtContent might otherwise match them to
    // a scrolled row.
    if (y < 0)
      return -1;
    LONG row = RowAtContent(y + view_);
    return ValidRow(row) ? row : -1;
  }
  void SetView(LONG y) {
    LONG maxPos = std::max<LONG>(0, ContentHeight() - ViewHeight());
    // Callers may pass any position: it is clamped so that the last row stops at the bottom edge,
    // and to 0 when everything fits.
    y = std::clamp<LONG>(y, 0, maxPos);
    if (y != view_) {
      view_ = y;
      NeedLayout();
      InvalidateUnits(nullptr);
    }
  }
  void Changed() {
    NeedLayout();
    InvalidateUnits(nullptr);
  }
  void DropFrames() {
    // Clearing the map only gives up references, so each frame is destroyed first.
    for (auto& [key, f] : frames_)
      f->Destroy();
    frames_.clear();
  }
  void EnsureParts() {
    // Header and bar are made independently, so if one could not be created, a later call tries
    // again for that one alone.
    if (header_ && bar_)
      return;
    if (!header_) {
      CComPtr<IHBElement> h;
      CreateElementOfKind(&kHeaderKind, IID_IHBElement, reinterpret_cast<void**>(&h));
      if (h && SUCCEEDED(h->Create(Self(), nullptr)))
        header_ = static_cast<Header*>(CoreOf(h));
    }
    if (!bar_) {
      CComPtr<IHBScrollBar> b;
      CreateElementOfKind(&kScrollBarKind, IID_IHBScrollBar, reinterpret_cast<void**>(&b));
      if (b && SUCCEEDED(b->Create(Self(), nullptr))) {
        bar_ = b;
        b->put_Name(L"vertscrollbar");
        // The loop needs the scroll event ids to be consecutive; OnEvent tests the same range.
        for (DWORD id = HBEVT_SCROLL_LINEUP; id <= HBEVT_SCROLL_THUMBTRACK; ++id)
          CoreOf(b)->AddEventListener(id, static_cast<IHBEventListener*>(this));
        // Hidden until LayoutChildren finds that the rows do not fit.
        CoreOf(b)->hidden_ = true;
      }
    }
  }
  void OnDestroy() override {
    // The bar was given this list as a listener, and a caller may hold the bar longer than the
    // list lives, so the listeners go before the reference does.
    if (bar_)
      CoreOf(bar_)->RemoveAllEventListeners();
    bar_.Release();
    frames_.clear();
    edit_.Release();
    sink_.Release();
  }
  // Painting goes in a fixed order: selection or highlight, the owner's first custom call with
  // stage 1, the row's content, then a second call with stage 2 on top.
  void PaintRow(PaintContext& pc, LONG row, const RECT& r) {
    Row& data = rows_[size_t(row)];
    bool selected = (data.state & HBLVIS_SELECTED) != 0;
    cairo_t* cr = pc.Cairo();
    if (selected)
      FillRect(cr, r, 0xFF3399FFu);
    else if (row == highlight_)
      FillRect(cr, r, 0xFFE5F1FBu);
    if (data.custom && sink_) {
      // Cairo is closed before the owner draws on the canvas directly. After this, cr must not be
      // used; PaintLabel takes its own context from pc.
      pc.CloseCairo();
      tagListViewCustomDraw rec{row, pc.Canvas(), r, data.state, 1};
      sink_->OnCustomDraw(&rec);
    }
    // In user-data mode the owner draws the content in place of the stored texts, with column -1
    // in the event. Without a sink the texts are painted as usual.
    if ((style_ & HBLVS_USERDATA) && sink_) {
      pc.CloseCairo();
      tagListViewEvent ev{row, -1, pc.Canvas(), r, data.state};
      sink_->OnUserDataEvent(&ev);
    } else if (header_) {
      LONG x = r.left;
      for (size_t c = 0; c < header_->columns.size(); ++c) {
        LONG w = ToPx(header_->columns[c].width);
        RECT cell{x + ToPx(4), r.top, x + w, r.bottom};
        auto it = data.texts.find(LONG(c));
        if (it != data.texts.end())
          PaintLabel(pc, this, layout_, it->second, cell, selected ? selColor_ : EffectiveTextColor(), 0, 1);
        // The position moves on even when the cell has no text, which keeps later cells under
        // their titles.
        x += w;
      }
    }
    if (data.custom && sink_) {
      pc.CloseCairo();
      tagListViewCustomDraw rec{row, pc.Canvas(), r, data.state, 2};
      sink_->OnCustomDraw(&rec);
    }
  }

  DWORD style_ = 0;
  std::vector<Row> rows_;
  LONG itemHeight_ = 24;
  LONG highlight_ = -1;
  // The row from which a Shift click selects; -1 means none yet, and such a click then acts as a
  // plain one.
  LONG marker_ = -1;
  LONG view_ = 0;
  LONG editRow_ = -1, editColumn_ = -1;
  CComPtr<Header> header_;
  CComPtr<IHBScrollBar> bar_;
  CComPtr<IHBElement> edit_;
  std::map<std::pair<LONG, LONG>, CComPtr<IHBElement>> frames_;
  CComPtr<IHBListViewEvent> sink_;
  CComPtr<IHBFontString> fontString_;
  tagARGB selColor_ = 0xFFFFFFFFu;
  TextLayout layout_;
};

HRESULT CreateListView(REFIID iid, void** o) {
  return CreateKind<ListView>(&kListViewKind, iid, o);
}
HRESULT CreateHeader(REFIID iid, void** o) {
  return CreateKind<Header>(&kHeaderKind, iid, o);
}

}  // namespace

const Kind kListViewKind{L"listview", IID_IHBListView, kKindVisual | kKindClickable | kKindFocusable | kKindControl,
                         CreateListView};
// Unlike the list, the header cannot take the focus; the arrow keys are handled by the list.
const Kind kHeaderKind{L"header", IID_IHBHeaderCtrl, kKindVisual | kKindClickable | kKindControl, CreateHeader};

}  // namespace hb
