// The combo box: a text line with a drop-down list in a popup window of its own.
#include <win/window.h>

#include <algorithm>

#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"
#include "window/WindowElement.h"

namespace hb {
namespace {

// The list and the combo box refer to each other, so the larger method bodies of the list follow
// after both classes.
class ComboBox;

// The drop-down list: rows of the combo box's items.
class Dropdown : public TPopupPart<IHBPopupWin> {
 public:
  explicit Dropdown(const Kind* kind) : TPopupPart(kind, WindowKind::kDropdown) {}
  // A plain back pointer, set when the list is made and cleared when the combo box is destroyed;
  // the list's methods test it before use.
  ComboBox* owner = nullptr;
  bool HasContent() override { return true; }
  void PaintContent(PaintContext& pc) override;
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override;
  LONG RowAt(POINT screen);
  // The row under the pointer. At -1 there is none, and the current selection is highlighted
  // instead.
  LONG hot = -1;
  TextLayout layout;
};

// Owns the items and the selection; the list keeps no copy and reads them while painting. A choice
// by the user goes through Choose and fires an event, while put_CurSel changes the selection
// silently.
class ComboBox : public TControlPart<IHBComboBox2> {
 public:
  using TControlPart::TControlPart;

  STDMETHODIMP AddItem(LPCWSTR text) override { return InsertItem(-1, text); }
  STDMETHODIMP InsertItem(LONG index, LPCWSTR text) override {
    std::wstring t = text ? text : L"";
    if (index < 0 || size_t(index) > items_.size())
      items_.push_back(t);
    else
      items_.insert(items_.begin() + index, t);
    // Keeps the selection on the same item: with item 2 selected, inserting at 1 makes it 3. The
    // test for a negative index is needed, as appending moves nothing.
    if (index >= 0 && cur_ >= index)
      ++cur_;
    Changed();
    return S_OK;
  }
  STDMETHODIMP DeleteItem(LONG index) override {
    if (index < 0 || size_t(index) >= items_.size())
      return E_INVALIDARG;
    items_.erase(items_.begin() + index);
    // Deleting the selected item leaves none selected; deleting an earlier one moves the index
    // down, so 3 becomes 2.
    if (cur_ == index)
      cur_ = -1;
    else if (cur_ > index)
      --cur_;
    Changed();
    return S_OK;
  }
  STDMETHODIMP Clear() override {
    items_.clear();
    cur_ = -1;
    Changed();
    return S_OK;
  }
  STDMETHODIMP GetItem(LONG index, BSTR* text) override {
    if (!text)
      return E_POINTER;
    if (index < 0 || size_t(index) >= items_.size())
      return E_INVALIDARG;
    return CopyOut(items_[size_t(index)], text);
  }
  STDMETHODIMP get_ItemCount(LONG* count) override {
    if (!count)
      return E_POINTER;
    *count = LONG(items_.size());
    return S_OK;
  }
  STDMETHODIMP get_CurSel(LONG* index) override {
    if (!index)
      return E_POINTER;
    *index = cur_;
    return S_OK;
  }
  STDMETHODIMP put_CurSel(LONG index) override {
    // -1 is allowed and means no selection. The size is cast to LONG because against an unsigned
    // size -1 would turn into a huge number and be refused.
    if (index < -1 || index >= LONG(items_.size()))
      return E_INVALIDARG;
    cur_ = index;
    if (index >= 0)
      PutTextCore(items_[size_t(index)].c_str());
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP put_ItemHeight(LONG height) override {
    if (height <= 0)
      return E_INVALIDARG;
    itemHeight_ = height;
    return S_OK;
  }
  STDMETHODIMP ShowDropDown(BOOL show) override {
    if (!show) {
      // The window is hidden, not destroyed, and Open shows the same one again.
      if (drop_)
        ::ShowWindow(drop_->Win()->Hwnd(), SW_HIDE);
      return S_OK;
    }
    return Open() ? S_OK : E_FAIL;
  }
  STDMETHODIMP get_DroppedDown(BOOL* shown) override {
    if (!shown)
      return E_POINTER;
    *shown = drop_ && drop_->Win()->Visible();
    return S_OK;
  }
  STDMETHODIMP put_Style(EHBComboBoxStyle2 style) override {
    style_ = style;
    return S_OK;
  }

  // Closes the list first, even for an index out of range, which is how a release off the rows
  // ends. Selection and text are set before the event, so a handler already reads the new ones.
  void Choose(LONG index) {
    ShowDropDown(FALSE);
    if (index < 0 || size_t(index) >= items_.size())
      return;
    cur_ = index;
    PutTextCore(items_[size_t(index)].c_str());
    CComPtr<INVData> d = NewData();
    if (d) {
      d->PutInt(L"nIndex", index);
      d->PutString(L"text", items_[size_t(index)].c_str());
    }
    FireEventCore(HBEVT_COMBO_SELCHANGE, d);
  }
  const std::vector<std::wstring>& Items() const { return items_; }
  LONG ItemHeight() const { return itemHeight_; }
  LONG Current() const { return cur_; }

  bool HasContent() override { return true; }
  std::wstring DumpDetail() override { return text_ + L" (" + std::to_wstring(items_.size()) + L" items)"; }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    FillRect(cr, pc.bounds, EnabledInTree() ? 0xFFFFFFFFu : 0xFFF4F4F4u);
    StrokeRect(cr, pc.bounds, mouseOver_ ? 0xFF3C7FB1u : 0xFFB0B0B0u);
    // The arrow takes a square as wide as the box is high, and the text ends where it begins.
    LONG a = Height(pc.bounds);
    RECT text{pc.bounds.left + ToPx(4), 0, pc.bounds.right - a, pc.bounds.bottom};
    PaintLabel(pc, this, layout_, text_, text, EnabledInTree() ? EffectiveTextColor() : Greyed(EffectiveTextColor()), 0,
               1);
    cr = pc.Cairo();
    SetSourceArgb(cr, 0xFF606060u);
    // The arrow scales with the height: at 24 pixels s is 4, giving a triangle 8 wide and 4 high.
    double cx = pc.bounds.right - a / 2.0, cy = a / 2.0, s = a / 6.0;
    cairo_move_to(cr, cx - s, cy - s / 2);
    cairo_line_to(cr, cx + s, cy - s / 2);
    cairo_line_to(cr, cx, cy + s / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    if (name == L"items"sv) {
      // Empty parts are dropped, so "a;;b" adds two items. A cursel attribute must come after this
      // one, since put_CurSel refuses an index that has no item yet.
      for (auto& i : Split(v, L';'))
        if (!i.empty())
          items_.push_back(i);
    } else if (name == L"itemHeight"sv && ParseInt(v, &n) && n > 0) {
      itemHeight_ = n;
    } else if (name == L"cursel"sv && ParseInt(v, &n)) {
      put_CurSel(n);
    } else {
      return TControlPart::ApplyAttribute(name, v);
    }
    return true;
  }
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    if (arg.uMsg == HBMSG_LBUTTONDOWN) {
      BOOL open = FALSE;
      get_DroppedDown(&open);
      ShowDropDown(!open);
      return true;
    }
    if (arg.uMsg == HBMSG_KEYDOWN && (arg.p1 == VK_UP || arg.p1 == VK_DOWN) && !items_.empty()) {
      // From no selection either key picks the first item, and at the ends the index stays put, so
      // no event is fired. The list must not be empty, as clamp needs its upper bound not below
      // the lower.
      LONG n = std::clamp<LONG>(cur_ + (arg.p1 == VK_UP ? -1 : 1), 0, LONG(items_.size()) - 1);
      if (n != cur_)
        Choose(n);
      return true;
    }
    return false;
  }
  void OnFocusChanged(bool focused) override {
    if (!focused)
      ShowDropDown(FALSE);
  }
  void OnDestroy() override {
    if (drop_) {
      // Cut before the list is destroyed, so that nothing it still handles reaches back into this
      // combo box.
      drop_->owner = nullptr;
      drop_->Destroy();
      drop_.Release();
    }
  }

 private:
  void Changed() {
    if (drop_ && drop_->Win()->Visible())
      drop_->InvalidateUnits(nullptr);
    InvalidateUnits(nullptr);
  }
  // Makes the list window on first use and keeps it for later, then places it under the box on
  // every call.
  bool Open() {
    Window* w = WindowOf();
    if (!w || !w->Hwnd())
      return false;
    if (!drop_) {
      CComPtr<IHBElement> made;
      CreateElementOfKind(&kDropdownKind, IID_IHBElement, reinterpret_cast<void**>(&made));
      if (!made)
        return false;
      drop_ = static_cast<Dropdown*>(CoreOf(made));
      drop_->owner = this;
      if (FAILED(made->Create(Root()->Face(), nullptr))) {
        // Forgetting the failed list lets the next call try again from the start.
        drop_.Release();
        return false;
      }
      made.Detach()->Release();  // drop_ keeps one reference
    }
    RECT s = ScreenRectPixels();
    // Shows at most eight rows, and one for an empty list: 20 items of 22 units give a window 176
    // units high.
    LONG rows = std::clamp<LONG>(LONG(items_.size()), 1, 8);
    // Shown without activation, since losing the focus would make the combo box close its list.
    SetWindowPos(drop_->Win()->Hwnd(), HWND_TOPMOST, s.left, s.bottom, Width(s), ToPx(itemHeight_ * rows),
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    drop_->InvalidateUnits(nullptr);
    return true;
  }

  std::vector<std::wstring> items_;
  LONG cur_ = -1;
  LONG itemHeight_ = 22;
  EHBComboBoxStyle2 style_ = HBCBS2_DROPDOWNLIST;
  CComPtr<Dropdown> drop_;
  TextLayout layout_;
};

void Dropdown::PaintContent(PaintContext& pc) {
  cairo_t* cr = pc.Cairo();
  FillRect(cr, pc.bounds, 0xFFFFFFFFu);
  StrokeRect(cr, pc.bounds, 0xFFB0B0B0u);
  if (!owner)
    return;
  LONG h = ToPx(owner->ItemHeight());
  const auto& items = owner->Items();
  for (size_t i = 0; i < items.size(); ++i) {
    RECT row{0, LONG(i) * h, pc.bounds.right, LONG(i + 1) * h};
    // Rows below the window's edge are not drawn.
    if (row.top >= pc.bounds.bottom)
      break;
    bool on = LONG(i) == hot || (hot < 0 && LONG(i) == owner->Current());
    if (on)
      FillRect(cr, row, 0xFF3399FFu);
    RECT text{row.left + ToPx(4), row.top, row.right, row.bottom};
    PaintLabel(pc, owner, layout, items[i], text, on ? 0xFFFFFFFFu : owner->EffectiveTextColor(), 0, 1);
    cr = pc.Cairo();
  }
}

LONG Dropdown::RowAt(POINT screen) {
  if (!owner)
    return -1;
  RECT s = ScreenRectPixels();
  // The minimum of 1 keeps the division below from dividing by zero.
  LONG h = std::max<LONG>(1, ToPx(owner->ItemHeight()));
  LONG row = (screen.y - s.top) / h;
  // The test against the top is needed because division rounds towards zero: 5 pixels above the
  // list with rows of 22 would otherwise count as row 0.
  return screen.y >= s.top && row < LONG(owner->Items().size()) ? row : -1;
}

bool Dropdown::DefaultMessage(tagBaseArg& arg, LRESULT* result) {
  if (arg.uMsg == HBMSG_MOUSEMOVE) {
    LONG r = RowAt(HBArgPoint(&arg));
    if (r != hot) {
      hot = r;
      InvalidateUnits(nullptr);
    }
    return true;
  }
  if (arg.uMsg == HBMSG_LBUTTONUP && owner) {
    LONG r = RowAt(HBArgPoint(&arg));
    // Choose fires an event whose handlers may destroy the combo box and so clear owner, hence the
    // local copy; nothing here uses either afterwards.
    ComboBox* o = owner;
    ElementRef keep(o);
    o->Choose(r);
    return true;
  }
  return false;
}

HRESULT CreateComboBox(REFIID iid, void** o) {
  return CreateKind<ComboBox>(&kComboBoxKind, iid, o);
}
HRESULT CreateDropdown(REFIID iid, void** o) {
  return CreateKind<Dropdown>(&kDropdownKind, iid, o);
}

}  // namespace

const Kind kComboBoxKind{L"combobox", IID_IHBComboBox2, kKindVisual | kKindClickable | kKindFocusable | kKindControl,
                         CreateComboBox};
const Kind kDropdownKind{L"dropdown", IID_IHBPopupWin, kKindVisual | kKindWindow, CreateDropdown};

}  // namespace hb
