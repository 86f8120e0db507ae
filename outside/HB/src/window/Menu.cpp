// Popup menus: a window of rows (menu items), shown at a point; items may open submenus.
#include <win/window.h>

#include <algorithm>

#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"
#include "window/WindowElement.h"

namespace hb {
namespace {

// Shows a popup window of stacked rows and lets rows open further popups. Changes that affect the
// row list or the menu's sizes go through Resize, which sums the row heights, sizes the window and
// asks for a layout; LayoutChildren then stacks the rows by the same rules. TrackPopupMenu shows
// the window and returns at once, so a choice arrives later as a click event. Entering a row
// closes the other rows' submenus and opens its own, while a click on a plain row hides the menu.
// Losing activation hides it too.
constexpr LONG kDefaultItemHeight = 24;
constexpr LONG kSeparatorHeight = 7;
// In layout units: painting converts it with ToPx, while Measure adds it as it stands.
constexpr LONG kIconColumn = 28;

class Menu;

// One row of a menu. Type 2 is a separator, type 1 shows a tick while its state is nonzero and it
// has no icon, and type 0 is a plain row.
class MenuItem : public TControlPart<IHBMenuItem> {
 public:
  using TControlPart::TControlPart;

  STDMETHODIMP SetText(LPCWSTR text, BOOL redraw) override {
    HRESULT hr = PutTextCore(text);
    if (redraw)
      UpdateCore();
    return hr;
  }
  STDMETHODIMP put_SecondText(LPCWSTR text) override {
    second_ = text ? text : L"";
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP put_Icon(LPCWSTR icon) override {
    // Null and the empty string both clear the icon without a texture lookup.
    icon_ = icon && *icon ? TextureOf(icon) : nullptr;
    InvalidateUnits(nullptr);
    // S_FALSE tells the caller that a name was given but gave no texture; the former icon is gone
    // by then.
    return icon && *icon && !icon_ ? S_FALSE : S_OK;
  }
  STDMETHODIMP put_IconSize(SIZE size) override {
    if (size.cx < 0 || size.cy < 0)
      return E_INVALIDARG;
    iconSize_ = size;
    return S_OK;
  }
  STDMETHODIMP put_State(LONG state) override {
    state_ = state;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP get_State(LONG* state) override {
    if (!state)
      return E_POINTER;
    *state = state_;
    return S_OK;
  }
  // The row holds a reference on the submenu. Null detaches it, after which a click on the row
  // hides the menu again.
  STDMETHODIMP put_SubMenu(IHBMenu* menu) override {
    sub_ = menu;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP get_SubMenu(IHBMenu** menu) override {
    if (!menu)
      return E_POINTER;
    *menu = sub_;
    // The plain assignment above took no reference, so one is added here for the caller to
    // release.
    if (*menu)
      (*menu)->AddRef();
    return *menu ? S_OK : S_FALSE;
  }
  STDMETHODIMP put_ItemHeight(LONG height) override {
    if (height < 0)
      return E_INVALIDARG;
    // Zero returns the row to its default height. The parent only restacks its rows here; the
    // window's own height follows at the next Resize, which TrackPopupMenu runs before showing.
    height_ = height;
    if (Parent())
      Parent()->NeedLayout();
    return S_OK;
  }
  STDMETHODIMP put_ItemType(LONG type) override {
    if (type < 0 || type > 2)
      return E_INVALIDARG;
    type_ = type;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP get_ItemType(LONG* type) override {
    if (!type)
      return E_POINTER;
    *type = type_;
    return S_OK;
  }
  STDMETHODIMP put_NoHover(BOOL noHover) override {
    noHover_ = noHover != FALSE;
    return S_OK;
  }

  // The row's own height wins, then the separator height, then the menu's default. A separator
  // with height_ 0 gives 7, one with height_ 30 gives 30.
  LONG RowHeight(LONG fallback) const { return height_ > 0 ? height_ : type_ == 2 ? kSeparatorHeight : fallback; }
  IHBMenu* SubMenu() const { return sub_; }
  LONG Type() const { return type_; }

  bool HasContent() override { return true; }
  std::wstring DumpDetail() override { return type_ == 2 ? L"-" : text_ + (second_.empty() ? L"" : L"\t" + second_); }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    if (type_ == 2) {
      // A one pixel line across the middle: bounds 7 pixels high give y = 3, so the line fills 3
      // to 4.
      LONG y = Height(pc.bounds) / 2;
      FillRect(cr, RECT{ToPx(kIconColumn), y, pc.bounds.right - ToPx(6), y + 1}, 0xFFE0E0E0u);
      return;
    }
    bool enabled = EnabledInTree();
    if (mouseOver_ && !noHover_ && enabled)
      FillRect(cr, pc.bounds, 0xFFE5F1FBu);
    if (icon_) {
      // The texture draws on the canvas itself, so the cairo context is closed first. The old cr
      // must not be used after this; the arrow below asks for a new one.
      pc.CloseCairo();
      SIZE s = ToPx(iconSize_);
      // Centred in the icon column: at 100% scale a 16 pixel icon in a 28 by 24 area lands at x =
      // 6, y = 4.
      LONG x = (ToPx(kIconColumn) - s.cx) / 2, y = (Height(pc.bounds) - s.cy) / 2;
      RECT r{x, y, x + s.cx, y + s.cy};
      icon_->Draw(pc.Canvas(), &r, enabled ? 255 : 128);
    } else if (type_ == 1 && state_) {
      SetSourceArgb(cr, 0xFF333333u);
      LONG y = Height(pc.bounds) / 2, x = ToPx(kIconColumn) / 2;
      cairo_set_line_width(cr, 1.5);
      cairo_move_to(cr, x - 4, y);
      cairo_line_to(cr, x - 1, y + 3);
      cairo_line_to(cr, x + 4, y - 3);
      cairo_stroke(cr);
    }
    tagARGB color = enabled ? EffectiveTextColor() : Greyed(EffectiveTextColor());
    // The 16 units at the right are kept free even without a submenu, so second texts line up
    // across rows with and without an arrow.
    RECT text{ToPx(kIconColumn), 0, pc.bounds.right - ToPx(16), pc.bounds.bottom};
    PaintLabel(pc, this, layout_, text_, text, color, 0, 1);
    if (!second_.empty())
      PaintLabel(pc, this, second_layout_, second_, text, color, 2, 1);
    if (sub_) {
      cr = pc.Cairo();
      SetSourceArgb(cr, color);
      double x = pc.bounds.right - ToPx(10), y = Height(pc.bounds) / 2.0;
      cairo_move_to(cr, x - 3, y - 4);
      cairo_line_to(cr, x + 1, y);
      cairo_line_to(cr, x - 3, y + 4);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
  }
  // The offered size is ignored. A text 50 units wide asks for 50 + 28 + 24 = 102, and the height
  // does not know the menu's own default.
  SIZE Measure(LONG cx, LONG cy) override {
    SIZE t = MeasureText(this, measure_, text_ + L"  " + second_, -1, false);
    return SIZE{t.cx + kIconColumn + 24, RowHeight(kDefaultItemHeight)};
  }
  // A number that does not parse falls through to the base class. A negative itemHeight is stored
  // but acts like 0, because RowHeight accepts only values above zero.
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    if (name == L"icon"sv)
      put_Icon(v.c_str());
    else if (name == L"secondText"sv)
      second_ = v;
    else if (name == L"type"sv && ParseInt(v, &n))
      put_ItemType(n);
    else if (name == L"itemHeight"sv && ParseInt(v, &n))
      height_ = n;
    else
      return TControlPart::ApplyAttribute(name, v);
    return true;
  }
  // Defined after Menu, because it calls into that class and needs its full definition.
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override;
  void OnDestroy() override { sub_.Release(); }

 private:
  std::wstring second_;
  CComPtr<IHBTexture> icon_;
  SIZE iconSize_{16, 16};
  LONG state_ = 0;
  CComPtr<IHBMenu> sub_;
  LONG height_ = 0;
  LONG type_ = 0;
  bool noHover_ = false;
  TextLayout layout_, second_layout_, measure_;
};

class Menu : public TPopupPart<IHBMenu> {
 public:
  explicit Menu(const Kind* kind) : TPopupPart(kind, WindowKind::kMenu) {
    // The window calls this when it is deactivated, which is how a click elsewhere closes the
    // menu.
    Win()->onDeactivate = [this] { Hide(); };
  }

  // The new row belongs to no menu until it is passed to AppendItem.
  STDMETHODIMP CreateItem(IHBMenuItem** item) override {
    if (!item)
      return E_POINTER;
    return CreateElementOfKind(&kMenuItemKind, IID_IHBMenuItem, reinterpret_cast<void**>(item));
  }
  STDMETHODIMP AppendItem(IHBMenuItem* item) override {
    Element* e = CoreOf(item);
    if (!e || e->GetKind() != &kMenuItemKind)
      return E_INVALIDARG;
    if (!InsertChildCore(e, -1))
      return E_FAIL;
    // Listeners given to ListenAllItem earlier are attached to the new row too, so the order of
    // the two calls does not matter.
    for (auto& l : listeners_)
      e->AddEventListener(HBEVT_CLICK, l);
    Resize();
    return S_OK;
  }
  STDMETHODIMP GetItemByName(LPCWSTR name, IHBMenuItem** item) override {
    if (!name || !item)
      return E_POINTER;
    *item = nullptr;
    for (Element* c : Children())
      if (c->Name() == name)
        return c->Face()->QueryInterface(IID_IHBMenuItem, reinterpret_cast<void**>(item));
    // No match is S_FALSE with a null item, not an error; with equal names the first child wins.
    return S_FALSE;
  }
  STDMETHODIMP get_ItemCount(LONG* count) override {
    if (!count)
      return E_POINTER;
    *count = LONG(Children().size());
    return S_OK;
  }
  STDMETHODIMP put_ItemWidth(LONG width) override {
    if (width <= 0)
      return E_INVALIDARG;
    itemWidth_ = width;
    Resize();
    return S_OK;
  }
  STDMETHODIMP get_ItemWidth(LONG* width) override {
    if (!width)
      return E_POINTER;
    *width = itemWidth_;
    return S_OK;
  }
  STDMETHODIMP put_MaxHeight(LONG height) override {
    maxHeight_ = std::max<LONG>(0, height);
    Resize();
    return S_OK;
  }
  STDMETHODIMP put_DefaultItemHeight(LONG height) override {
    if (height <= 0)
      return E_INVALIDARG;
    itemHeight_ = height;
    Resize();
    return S_OK;
  }
  // x and y are screen pixels. A null frame leaves the window's present owner as it is.
  STDMETHODIMP TrackPopupMenu(IHBFrame* frame, LONG x, LONG y) override {
    HWND h = Win()->Hwnd();
    if (!h)
      return E_FAIL;
    if (frame) {
      Element* f = CoreOf(frame);
      Window* w = f ? f->WindowOf() : nullptr;
      if (w && w->Hwnd())
        SetWindowLongPtrW(h, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(w->Hwnd()));
    }
    // Row heights and visibility may have changed since the last showing, so the size is worked
    // out before the window appears.
    Resize();
    SetWindowPos(h, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    Win()->InvalidatePixels(nullptr);
    return S_OK;
  }
  // Only hides: the menu can be shown again, unlike after DestroyMenuWindow.
  STDMETHODIMP CloseMenuWindow() override {
    Hide();
    return S_OK;
  }
  STDMETHODIMP DestroyMenuWindow() override { return Destroy(); }
  STDMETHODIMP ListenAllItem(IHBEventListener* listener, LONG) override {
    if (!listener)
      return E_POINTER;
    listeners_.emplace_back(listener);
    for (Element* c : Children())
      c->AddEventListener(HBEVT_CLICK, listener);
    return S_OK;
  }
  STDMETHODIMP put_BlockMode(LONG mode) override {
    blockMode_ = mode;
    return S_OK;
  }
  STDMETHODIMP put_FixHeight(LONG height) override {
    fixHeight_ = std::max<LONG>(0, height);
    Resize();
    return S_OK;
  }
  STDMETHODIMP put_ScrollBarMode(LONG mode) override {
    scrollMode_ = mode;
    return S_OK;
  }

  // Hides the menu and the submenus it opened.
  void Hide() {
    // A menu that is already hidden is left alone, so no second close event is fired for one
    // showing.
    if (Win()->Hwnd() && Win()->Visible()) {
      for (Element* c : Children())
        if (c->GetKind() == &kMenuItemKind)
          if (auto* item = static_cast<MenuItem*>(c); item->SubMenu())
            item->SubMenu()->CloseMenuWindow();
      ::ShowWindow(Win()->Hwnd(), SW_HIDE);
      FireEventCore(HBEVT_MENU_CLOSE, nullptr);
    }
  }
  // The siblings' submenus are closed even when this row has none, so moving onto a plain row
  // folds an open branch.
  void OpenSubMenu(MenuItem* item) {
    for (Element* c : Children())
      if (c->GetKind() == &kMenuItemKind)
        if (auto* other = static_cast<MenuItem*>(c); other != item && other->SubMenu())
          other->SubMenu()->CloseMenuWindow();
    if (!item->SubMenu())
      return;
    RECT r = item->ScreenRectPixels();
    // Passing this menu as the frame makes its window the owner of the submenu's window.
    item->SubMenu()->TrackPopupMenu(this, r.right, r.top);
  }

  bool HasContent() override { return true; }
  void PaintContent(PaintContext& pc) override {
    if (Background())
      return;
    cairo_t* cr = pc.Cairo();
    FillRect(cr, pc.bounds, 0xFFFFFFFFu);
    StrokeRect(cr, pc.bounds, 0xFFCCCCCCu);
  }
  // Hidden rows take no space. With rows of 24, 7 and 24 the tops are 2, 26 and 33, and the last
  // row ends at 57; Resize counts 59, which leaves 2 units below.
  void LayoutChildren() override {
    LONG y = 2;
    for (Element* c : Children()) {
      if (c->GetKind() != &kMenuItemKind || c->Hidden())
        continue;
      LONG h = static_cast<MenuItem*>(c)->RowHeight(itemHeight_);
      c->SetLaidOutRect(RECT{1, y, Width(rect_) - 1, y + h});
      y += h;
    }
  }
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    if (name == L"itemWidth"sv && ParseInt(v, &n) && n > 0)
      itemWidth_ = n;
    else if (name == L"itemHeight"sv && ParseInt(v, &n) && n > 0)
      itemHeight_ = n;
    else
      return TPopupPart::ApplyAttribute(name, v);
    return true;
  }
  void OnDestroy() override { listeners_.clear(); }

 private:
  // A fixed height beats the maximum, which beats the sum. Ten rows of 24 give 244; a maximum of
  // 200 cuts that to 200, and a fixed height of 100 gives 100.
  void Resize() {
    LONG total = 4;
    for (Element* c : Children())
      if (c->GetKind() == &kMenuItemKind && !c->Hidden())
        total += static_cast<MenuItem*>(c)->RowHeight(itemHeight_);
    if (fixHeight_ > 0)
      total = fixHeight_;
    else if (maxHeight_ > 0)
      total = std::min(total, maxHeight_);
    Win()->SetSizeUnits(SIZE{itemWidth_ + 2, total});
    // Asked for explicitly, because setting an unchanged window size brings no WM_SIZE and so no
    // layout.
    NeedLayout();
  }

  LONG itemWidth_ = 92;
  LONG itemHeight_ = kDefaultItemHeight;
  // Zero means no limit; likewise a zero fixHeight_ means no fixed height.
  LONG maxHeight_ = 0;
  LONG fixHeight_ = 0;
  LONG blockMode_ = 0;
  LONG scrollMode_ = 0;
  std::vector<CComPtr<IHBEventListener>> listeners_;
};

// Returns false on every path, so the message counts as unhandled here even after the menu has
// acted on it.
bool MenuItem::DefaultMessage(tagBaseArg& arg, LRESULT* result) {
  Menu* menu = Parent() && Parent()->GetKind() == &kMenuKind ? static_cast<Menu*>(Parent()) : nullptr;
  if (!menu)
    return false;
  if (arg.uMsg == HBMSG_MOUSEENTER)
    menu->OpenSubMenu(this);
  if (arg.uMsg == HBMSG_CLICK && type_ != 2 && !sub_) {
    // The window goes first; the click event follows (HB/HBWin.h).
    ElementRef keep(menu);
    // Hide fires the close event, whose handler may destroy the menu; keep holds it until the call
    // is over.
    menu->Hide();
  }
  return false;
}

HRESULT CreateMenu(REFIID iid, void** o) {
  return CreateKind<Menu>(&kMenuKind, iid, o);
}
HRESULT CreateMenuItem(REFIID iid, void** o) {
  return CreateKind<MenuItem>(&kMenuItemKind, iid, o);
}

}  // namespace

const Kind kMenuKind{L"menu", IID_IHBMenu, kKindVisual | kKindWindow, CreateMenu};
const Kind kMenuItemKind{L"menuitem", IID_IHBMenuItem, kKindVisual | kKindClickable | kKindControl, CreateMenuItem};

}  // namespace hb
