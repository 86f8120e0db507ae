// Geometry: the layout pass by anchor and margin, placement, measuring, invalidation and the common layout
// attributes.
#include <Common/DPI.h>
#include <Common/NVData.h>

#include <algorithm>

#include "core/Attr.h"
#include "core/Element.h"
#include "core/Styles.h"
#include "objects/Objects.h"
#include "window/Window.h"

namespace hb {
namespace {

// One resize found by the pass, held until the pass is over. The reference can come back empty if
// the element is gone by the time its turn comes.
struct SizeChange {
  ElementRef element;
  SIZE before;
  SIZE after;
};

// Set while EnsureLayout computes rects on this thread. A geometry getter called from inside the
// pass then reads the rects as they stand instead of starting a second pass.
thread_local bool t_inLayout = false;
// Points at EnsureLayout's local list during the pass and is null outside it, so SetLaidOutRect
// records sizes only while there is a list to fill.
thread_local std::vector<SizeChange>* t_changes = nullptr;
// Set by SetLaidOutRect for any changed rect. A pure move adds nothing to the change list but
// still needs a repaint.
thread_local bool t_moved = false;

// Works from parent to child: LayoutChildren gives each child its rect, and the recursion then
// uses that rect as the child's own client area.
void LayoutSubtree(Element* e) {
  e->LayoutChildren();
  for (Element* c : e->Children()) {
    if (!(c->GetKind()->flags & kKindVisual))
      continue;
    // The same test as in Element::LayoutChildren: a child that got no new rect there must not
    // have its subtree laid out from an old one.
    if (c->skipHiddenLayout_ && c->Hidden())
      continue;
    LayoutSubtree(c);
  }
}

// An upper limit of 0 or less means no limit. The lower limit is applied last and wins a conflict:
// Clamp(50, 80, 60) gives 80, not 60.
LONG Clamp(LONG v, LONG lo, LONG hi) {
  if (hi > 0 && v > hi)
    v = hi;
  if (v < lo)
    v = lo;
  return v;
}

}  // namespace

bool LayoutDirty(Element* root) {
  return root && root->treeDirty_;
}

void MarkLayoutDirty(Element* root) {
  if (root)
    root->treeDirty_ = true;
}

// Runs the pending pass, if there is one, in two phases: first all rects are computed, then the
// repaint and the size notifications go out. It returns at once when the tree is clean or a pass
// is already running on this thread.
void EnsureLayout(Element* root) {
  if (!root || !root->treeDirty_ || t_inLayout)
    return;
  std::vector<SizeChange> changes;
  {
    CDPIScaleIgnoreResetHelper units;
    t_inLayout = true;
    t_changes = &changes;
    t_moved = false;
    // Cleared before the pass, so that a NeedLayout made during it marks the tree again and the
    // next EnsureLayout call picks that up.
    root->treeDirty_ = false;
    RECT r;
    // A root with a window fills the window's client area from (0, 0). A root without one keeps
    // its top-left corner and takes its set size, or its measured size when none was set.
    if (Window* w = root->OwnWindow()) {
      SIZE s = w->ClientSizeUnits();
      r = RECT{0, 0, s.cx, s.cy};
    } else {
      SIZE s = root->sizeSet_ ? root->size_ : root->MeasureFace(-1, -1);
      r = RECT{root->rect_.left, root->rect_.top, root->rect_.left + s.cx, root->rect_.top + s.cy};
    }
    root->SetLaidOutRect(r);
    LayoutSubtree(root);
    t_inLayout = false;
    t_changes = nullptr;
  }
  Window* w = root->OwnWindow();
  if (w && (t_moved || !changes.empty()))
    w->InvalidatePixels(nullptr);
  // Handlers run with t_inLayout cleared and all rects final, so they may read geometry or change
  // it. A pass they start fills its own list and leaves this one alone.
  for (auto& c : changes) {
    Element* e = c.element.get();
    if (!e)
      continue;
    e->OnSizeChanged(c.before, c.after);
    // OnSizeChanged may destroy the element, so the reference is looked up again. The hook gets
    // layout units, while the message carries pixels.
    if (c.element.get())
      c.element.get()->Notify(HBMSG_SIZECHANGED, ToPx(c.before.cx), ToPx(c.before.cy), ToPx(c.after.cx),
                              ToPx(c.after.cy));
  }
}

// Stores the rect and returns whether the size changed; a move alone returns false but sets
// t_moved.
bool Element::SetLaidOutRect(const RECT& r) {
  RECT old = rect_;
  bool first = !laidOut_;
  rect_ = r;
  laidOut_ = true;
  bool resized = Width(old) != Width(r) || Height(old) != Height(r);
  if (!SameRect(old, r))
    t_moved = true;
  // A first layout that ends in an empty rect is not reported as a size change. Shrinking to empty
  // later is.
  if (resized && t_changes && !(first && IsEmpty(r)))
    t_changes->push_back(SizeChange{ElementRef(this), SIZE{Width(old), Height(old)}, SIZE{Width(r), Height(r)}});
  return resized;
}

// Only marks the root; the pass itself waits for the next EnsureLayout, so a run of property
// changes costs one pass. The whole window is invalidated because the new positions are not known
// yet.
void Element::NeedLayout() {
  Element* root = Root();
  root->treeDirty_ = true;
  if (Window* w = root->OwnWindow())
    w->InvalidatePixels(nullptr);
}

// The basic measure ignores both hints: the explicitly set size, or zero when there is none.
SIZE Element::Measure(LONG, LONG) {
  return sizeSet_ ? size_ : SIZE{0, 0};
}

// When outer_ is set, the face's own IHBCalcSizeSupporter is asked first and its answer converted
// with InSize. If the interface is absent or the call fails, the element's own Measure decides.
SIZE Element::MeasureFace(LONG cxHint, LONG cyHint) {
  if (outer_) {
    CComQIPtr<IHBCalcSizeSupporter> calc(static_cast<IUnknown*>(Face()));
    SIZE s{0, 0};
    if (calc && SUCCEEDED(calc->CalcSize(cxHint, cyHint, &s)))
      return InSize(s);
  }
  return Measure(cxHint, cyHint);
}

STDMETHODIMP Element::CalcSize(LONG cxHint, LONG cyHint, SIZE* size) {
  if (!size)
    return E_POINTER;
  // The hint -1 stands for "no constraint" and must reach Measure unchanged, so it bypasses the
  // unit conversion.
  LONG cx = cxHint == -1 ? -1 : InValue(cxHint);
  LONG cy = cyHint == -1 ? -1 : InValue(cyHint);
  *size = OutSize(Measure(cx, cy));
  return S_OK;
}

// Computes the child's rect in the parent's client units without storing it. The wanted size comes
// from the set size or from measuring, is then limited, and the anchor bits finally place each
// axis on its own.
RECT Element::PlaceChild(Element* c, const RECT& client) {
  const LONG W = Width(client), H = Height(client);
  // Takes precedence over everything below: margin, anchor, set size and limits have no effect on
  // such a child.
  if (c->sizeAsParent_)
    return RECT{0, 0, W, H};
  SIZE want = c->size_;
  if (c->autoWidth_ || c->autoHeight_) {
    // An automatic width is measured without a constraint; a fixed width is handed to the measure
    // as the hint.
    LONG hint = c->autoWidth_ ? -1 : want.cx;
    SIZE m = c->MeasureFace(hint, -1);
    if (c->autoWidth_)
      want.cx = m.cx;
    if (c->autoHeight_) {
      // With both axes automatic, one measure supplies both numbers. With a fixed width, the
      // height is the one measured for that width, which matters for content that wraps.
      if (c->autoWidth_)
        want.cy = m.cy;
      else
        want.cy = c->MeasureFace(want.cx, -1).cy;
    }
  }
  // The limits bind the wanted size only. An axis anchored on both sides ignores it and takes its
  // extent from the margins.
  want.cx = Clamp(want.cx, c->minSize_.cx, c->maxSize_.cx);
  want.cy = Clamp(want.cy, c->minSize_.cy, c->maxSize_.cy);
  const unsigned a = c->anchor_;
  const RECT& m = c->margin_;
  RECT r;
  // Stretched between the margins: W = 200 with margins 10 and 20 gives 10 to 180. When the
  // margins exceed the parent, as with W = 25, right stops at left and the width is 0 rather than
  // negative.
  if ((a & kAnchorLeft) && (a & kAnchorRight)) {
    r.left = m.left;
    r.right = std::max(r.left, W - m.right);
  } else if (a & kAnchorRight) {
    r.right = W - m.right;
    r.left = r.right - want.cx;
  } else if (a & kAnchorHCenter) {
    r.left = (W - want.cx) / 2 + m.left - m.right;
    r.right = r.left + want.cx;
  } else {
    r.left = m.left;
    r.right = r.left + want.cx;
  }
  // The vertical axis follows the same rules, with top and bottom in place of left and right.
  if ((a & kAnchorTop) && (a & kAnchorBottom)) {
    r.top = m.top;
    r.bottom = std::max(r.top, H - m.bottom);
  } else if (a & kAnchorBottom) {
    r.bottom = H - m.bottom;
    r.top = r.bottom - want.cy;
  } else if (a & kAnchorVCenter) {
    r.top = (H - want.cy) / 2 + m.top - m.bottom;
    r.bottom = r.top + want.cy;
  } else {
    r.top = m.top;
    r.bottom = r.top + want.cy;
  }
  return r;
}

// Relies on rect_ being set already, since its width and height are the client area. Child rects
// are relative to this element, not to the window.
void Element::LayoutChildren() {
  RECT client{0, 0, Width(rect_), Height(rect_)};
  for (Element* c : childCores_) {
    if (!(c->kind_->flags & kKindVisual))
      continue;
    // Such a child keeps the rect of an earlier pass until it is shown and laid out again.
    if (c->skipHiddenLayout_ && c->hidden_)
      continue;
    c->SetLaidOutRect(PlaceChild(c, client));
  }
}

// Like the other geometry getters, it runs a pending pass first, so a caller that has just set a
// property reads the resulting position.
RECT Element::RectInParent() {
  EnsureLayout(Root());
  return rect_;
}

SIZE Element::Size() {
  EnsureLayout(Root());
  return SIZE{Width(rect_), Height(rect_)};
}

RECT Element::ClientRect() {
  SIZE s = Size();
  return RECT{0, 0, s.cx, s.cy};
}

RECT Element::WindowRectUnits() {
  EnsureLayout(Root());
  LONG x = 0, y = 0;
  // Adds up the offsets of the element and its ancestors but leaves out the root's, because the
  // root sits at the window's origin. An element at (5, 5) in a panel at (10, 20) under the root
  // gives (15, 25).
  for (Element* e = this; e->parent_; e = e->parent_) {
    x += e->rect_.left;
    y += e->rect_.top;
  }
  return RECT{x, y, x + Width(rect_), y + Height(rect_)};
}

RECT Element::WindowRectPixels() {
  return ToPx(WindowRectUnits());
}

RECT Element::ScreenRectPixels() {
  RECT r = WindowRectPixels();
  // Without a window there is no screen origin to add, and the result stays relative to the root.
  if (Window* w = WindowOf()) {
    POINT o = w->ScreenOrigin();
    r = Offset(r, o.x, o.y);
  }
  return r;
}

// The rect is in this element's client units; null means the whole element. Nothing happens
// without a window, for a dead element or while it is locked.
void Element::InvalidateUnits(const RECT* rect) {
  Element* root = Root();
  Window* w = root->OwnWindow();
  if (!w || !alive_ || IsLocked())
    return;
  // With a layout pending the stored rects are out of date, so the whole window is repainted; this
  // also avoids running a pass from an invalidation.
  if (LayoutDirty(root)) {
    w->InvalidatePixels(nullptr);
    return;
  }
  // An ancestor that merges its children's repaints is repainted whole instead.
  Element* at = this;
  // The loop goes on up to the root, so the outermost merging ancestor is the one repainted.
  for (Element* e = parent_; e; e = e->parent_)
    if (e->mergeChildPaint_)
      at = e;
  RECT r = at->WindowRectUnits();
  // The partial rect applies only if no ancestor took over; it is moved to window units and cut to
  // the element.
  if (rect && at == this)
    r = Intersect(Offset(*rect, r.left, r.top), r);
  if (IsEmpty(r) && !(at == root))
    return;
  RECT px = ToPx(r);
  // Antialiased edges may reach into the next pixel.
  px = RECT{px.left - 1, px.top - 1, px.right + 1, px.bottom + 1};
  w->InvalidatePixels(&px);
}

// Asks the element's observers whether the default background should be painted. Only a handled
// message with result 0 suppresses it; the result starts at 1, so a listener that leaves it alone
// keeps the background.
bool Element::PaintsOwnBackground() {
  if (!Observed())
    return true;
  tagBaseArg arg{HBMSG_QUERYVIEW, 0, {0}, {0}, 0, 0};
  LRESULT result = 1;
  bool handled = DispatchTo(this, arg, &result);
  return !(handled && result == 0);
}

// ---- placement members ------------------------------------------------------------------------------------------

namespace {

// Margins that put `c` at `r` (its parent's client units) under its anchor.
void PlaceByMargins(Element* c, const RECT& r, bool setSize) {
  // The inverse of PlaceChild, so a change to the anchor arithmetic in one needs the same change
  // in the other. The parent's size is read first, which may run a pending pass before the margins
  // are touched.
  LONG W = 0, H = 0;
  if (Element* p = c->Parent()) {
    SIZE s = p->Size();
    W = s.cx;
    H = s.cy;
  }
  const unsigned a = c->anchor_;
  LONG w = Width(r), h = Height(r);
  RECT& m = c->margin_;
  if ((a & kAnchorLeft) && (a & kAnchorRight)) {
    m.left = r.left;
    m.right = W - r.right;
  } else if (a & kAnchorRight) {
    m.right = W - r.right;
  } else if (a & kAnchorHCenter) {
    m.right = 0;
    m.left = r.left - (W - w) / 2;
  } else {
    m.left = r.left;
  }
  if ((a & kAnchorTop) && (a & kAnchorBottom)) {
    m.top = r.top;
    m.bottom = H - r.bottom;
  } else if (a & kAnchorBottom) {
    m.bottom = H - r.bottom;
  } else if (a & kAnchorVCenter) {
    m.bottom = 0;
    m.top = r.top - (H - h) / 2;
  } else {
    m.top = r.top;
  }
  // A pure move leaves the stored size alone, so the current laid-out size does not turn into an
  // explicit one.
  if (setSize) {
    c->size_ = SIZE{w, h};
    c->sizeSet_ = true;
  }
  c->NeedLayout();
}

}  // namespace

HRESULT Element::GetLocation(POINT* location) {
  if (!location)
    return E_POINTER;
  RECT r = RectInParent();
  *location = OutPoint(POINT{r.left, r.top});
  return S_OK;
}

HRESULT Element::PutLocation(LONG x, LONG y) {
  if (!alive_)
    return E_FAIL;
  POINT p = InPoint(POINT{x, y});
  // The current size is needed even for a move, since right, bottom and centre margins depend on
  // it. At W = 200, moving a right-anchored element 50 wide to x = 100 sets its right margin to
  // 50.
  RECT cur = RectInParent();
  PlaceByMargins(this, RECT{p.x, p.y, p.x + Width(cur), p.y + Height(cur)}, false);
  return S_OK;
}

HRESULT Element::GetSizeCore(SIZE* size) {
  if (!size)
    return E_POINTER;
  *size = OutSize(Size());
  return S_OK;
}

// Sets the wanted size. It shows only on axes that are neither automatic nor stretched by the
// anchor, and still within the limits.
HRESULT Element::PutSizeCore(SIZE size) {
  if (!alive_)
    return E_FAIL;
  if (size.cx < 0 || size.cy < 0)
    return E_INVALIDARG;
  size_ = InSize(size);
  sizeSet_ = true;
  NeedLayout();
  return S_OK;
}

HRESULT Element::PutFrameRect(RECT rect) {
  if (!alive_)
    return E_FAIL;
  RECT r = InRect(rect);
  if (Width(r) < 0 || Height(r) < 0)
    return E_INVALIDARG;
  // Margins and size are stored together, so the frame holds whichever anchor is in use.
  PlaceByMargins(this, r, true);
  return S_OK;
}

HRESULT Element::GetMinSize(SIZE* size) {
  if (!size)
    return E_POINTER;
  *size = OutSize(minSize_);
  return S_OK;
}

HRESULT Element::PutMinSize(SIZE size) {
  minSize_ = InSize(size);
  NeedLayout();
  return S_OK;
}

HRESULT Element::GetMaxSize(SIZE* size) {
  if (!size)
    return E_POINTER;
  *size = OutSize(maxSize_);
  return S_OK;
}

// A component of 0 or less removes the limit on that axis, as Clamp reads it.
HRESULT Element::PutMaxSize(SIZE size) {
  maxSize_ = InSize(size);
  NeedLayout();
  return S_OK;
}

HRESULT Element::GetMargin(RECT* margin) {
  if (!margin)
    return E_POINTER;
  *margin = OutRect(margin_);
  return S_OK;
}

HRESULT Element::PutMargin(RECT margin) {
  margin_ = InRect(margin);
  NeedLayout();
  return S_OK;
}

HRESULT Element::GetAnchor(BSTR* anchor) {
  return CopyOut(AnchorText(anchor_), anchor);
}

// Parses into a local first, so a null or malformed text leaves the current anchor in place.
HRESULT Element::PutAnchor(LPCWSTR anchor) {
  unsigned bits = 0;
  if (!anchor || !ParseAnchor(anchor, &bits))
    return E_INVALIDARG;
  anchor_ = bits;
  NeedLayout();
  return S_OK;
}

HRESULT Element::GetSizeAsParent(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = sizeAsParent_;
  return S_OK;
}

HRESULT Element::PutSizeAsParent(BOOL on) {
  sizeAsParent_ = on != FALSE;
  NeedLayout();
  return S_OK;
}

HRESULT Element::PutAutoWidth(BOOL on) {
  autoWidth_ = on != FALSE;
  NeedLayout();
  return S_OK;
}

HRESULT Element::GetAutoWidth(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = autoWidth_;
  return S_OK;
}

HRESULT Element::PutAutoHeight(BOOL on) {
  autoHeight_ = on != FALSE;
  NeedLayout();
  return S_OK;
}

HRESULT Element::GetAutoHeight(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = autoHeight_;
  return S_OK;
}

HRESULT Element::GetClientRectCore(RECT* rect) {
  if (!rect)
    return E_POINTER;
  *rect = OutRect(ClientRect());
  return S_OK;
}

HRESULT Element::GetFrameRect(RECT* rect) {
  if (!rect)
    return E_POINTER;
  *rect = OutRect(RectInParent());
  return S_OK;
}

HRESULT Element::GetWindowRectCore(RECT* rect) {
  if (!rect)
    return E_POINTER;
  *rect = OutRect(WindowRectUnits());
  return S_OK;
}

// Unlike the other rect getters, this one returns device pixels with no conversion for the caller.
HRESULT Element::GetScreenRect(RECT* rect) {
  if (!rect)
    return E_POINTER;
  *rect = ScreenRectPixels();
  return S_OK;
}

// ---- attributes -------------------------------------------------------------------------------------------------

HRESULT Element::LoadAttributesCore(INVData* attributes) {
  // No attributes is not an error: S_FALSE says that nothing was applied.
  if (!attributes)
    return S_FALSE;
  if (!alive_)
    return E_FAIL;
  std::vector<std::pair<std::wstring, std::wstring>> list;
  DWORD n = attributes->GetCount();
  for (DWORD i = 0; i < n; ++i) {
    LPCWSTR key = nullptr;
    if (FAILED(attributes->GetKeyAt(i, &key)) || !key)
      continue;
    std::wstring value;
    DWORD type = attributes->GetType(key);
    // All values become text so that one parser serves every source. Numbers are written in
    // decimal, and entries of other types are left out.
    if (type == NVDATA_METADATA || type == NVDATA_STRING) {
      LPCWSTR text = nullptr;
      if (SUCCEEDED(attributes->GetString(key, &text)) && text)
        value = text;
    } else if (type == NVDATA_INT || type == NVDATA_BOOL || type == NVDATA_UINT || type == NVDATA_INT64) {
      LONGLONG v = 0;
      attributes->GetInt64(key, &v);
      value = std::to_wstring(v);
    } else {
      continue;
    }
    list.emplace_back(key, std::move(value));
  }
  return LoadAttributeList(list);
}

HRESULT Element::LoadAttributeList(const std::vector<std::pair<std::wstring, std::wstring>>& list) {
  // The references point into the caller's list, which therefore has to stay unchanged until
  // LoadAttributeRefs returns.
  std::vector<AttributeRef> refs;
  refs.reserve(list.size());
  for (auto& [k, v] : list)
    refs.emplace_back(&k, &v);
  return LoadAttributeRefs(refs);
}

HRESULT Element::LoadAttributeRefs(const std::vector<AttributeRef>& refs) {
  if (!alive_)
    return E_FAIL;
  // Styles go first whatever their position in the list, so that the element's own attributes
  // override what the style sets.
  for (auto& [k, v] : refs)
    if (*k == L"style"sv)
      PutConfig(v->c_str());
  for (auto& [k, v] : refs) {
    if (*k == L"style"sv)
      continue;
    // A name that ApplyAttribute does not take is offered to the element as a property.
    if (!ApplyAttribute(*k, *v))
      SetPropertyCore(k->c_str(), v->c_str());
  }
  return S_OK;
}

// Returns true for a known name even if its value does not parse; the old value then stays and the
// text is not offered to SetPropertyCore. False means an unknown name, or a background or font
// that could not be made.
bool Element::ApplyAttribute(const std::wstring& name, const std::wstring& v) {
  LONG a = 0, b = 0;
  RECT r{};
  bool flag = false;
  tagARGB color = 0;
  if (name == L"name"sv) {
    name_ = v;
  } else if (name == L"anchor"sv) {
    unsigned bits = 0;
    if (ParseAnchor(v, &bits)) {
      anchor_ = bits;
      NeedLayout();
    }
  } else if (name == L"margin"sv) {
    if (ParseRect(v, &r)) {
      margin_ = r;
      NeedLayout();
    }
  } else if (name == L"size"sv) {
    if (ParsePair(v, &a, &b) && a >= 0 && b >= 0) {
      size_ = SIZE{a, b};
      sizeSet_ = true;
      NeedLayout();
    }
  } else if (name == L"width"sv || name == L"height"sv) {
    // Changes one side and leaves the other as it was, but marks the size as a whole as set.
    if (ParseInt(v, &a) && a >= 0) {
      (name == L"width"sv ? size_.cx : size_.cy) = a;
      sizeSet_ = true;
      NeedLayout();
    }
  } else if (name == L"pos"sv || name == L"location"sv) {
    // Writes the left and top margins directly, without the anchor conversion that PutLocation
    // makes.
    if (ParsePair(v, &a, &b)) {
      margin_.left = a;
      margin_.top = b;
      NeedLayout();
    }
  } else if (name == L"minSize"sv) {
    if (ParsePair(v, &a, &b))
      minSize_ = SIZE{a, b};
  } else if (name == L"maxSize"sv) {
    if (ParsePair(v, &a, &b))
      maxSize_ = SIZE{a, b};
  } else if (name == L"hidden"sv) {
    if (ParseBool(v, &flag))
      PutHidden(flag);
  } else if (name == L"visible"sv) {
    if (ParseBool(v, &flag))
      PutHidden(!flag);
  } else if (name == L"enable"sv || name == L"enabled"sv) {
    if (ParseBool(v, &flag))
      PutEnable(flag);
  } else if (name == L"cursor"sv) {
    cursor_ = v;
  } else if (name == L"tooltip"sv || name == L"tip"sv) {
    tooltip_ = v;
  } else if (name == L"alpha"sv) {
    if (ParseInt(v, &a) && a >= 0 && a <= 255)
      PutAlpha(BYTE(a));
  } else if (name == L"background"sv || name == L"bg"sv) {
    CComPtr<IHBDraw> draw = MakeDraw(v);
    if (!draw)
      return false;
    PutBackground(draw);
    // Grid and mode are settings of the texture, so a new background needs the remembered ones
    // applied again. The mode comes last and so overrides the nine-grid mode.
    if (!bgNine_.empty())
      ApplyAttribute(L"nine", bgNine_);
    if (!bgMode_.empty())
      ApplyAttribute(L"bgMode", bgMode_);
  } else if (name == L"nine"sv) {
    // Remembered even when there is no texture yet, so "nine" may come before "background" in the
    // list.
    bgNine_ = v;
    CComQIPtr<IHBTexture> t(background_);
    if (t && ParseRect(v, &r)) {
      t->put_NineGrid(&r);
      t->put_DrawMode(HBDM_NINEGRID);
    }
  } else if (name == L"bgMode"sv) {
    bgMode_ = v;
    CComQIPtr<IHBTexture> t(background_);
    LONG mode = DrawModeFromText(v);
    if (t && mode >= 0)
      t->put_DrawMode(mode);
  } else if (name == L"zorder"sv) {
    if (ParseInt(v, &a))
      PutZOrder(a);
  } else if (name == L"sizeAsParent"sv) {
    if (ParseBool(v, &flag))
      PutSizeAsParent(flag);
  } else if (name == L"autoWidth"sv) {
    if (ParseBool(v, &flag))
      PutAutoWidth(flag);
  } else if (name == L"autoHeight"sv) {
    if (ParseBool(v, &flag))
      PutAutoHeight(flag);
  } else if (name == L"clipChildren"sv) {
    if (ParseBool(v, &flag))
      clipChildren_ = flag;
  } else if (name == L"mouseTransparent"sv) {
    if (ParseBool(v, &flag))
      mouseTransparent_ = flag;
  } else if (name == L"input"sv) {
    if (ParseBool(v, &flag))
      inputSwitch_ = flag;
  } else if (name == L"drag"sv) {
    dragCaption_ = EqualsNoCase(v, L"caption");
  } else if (name == L"oleDrag"sv) {
    if (ParseBool(v, &flag))
      oleDrag_ = flag;
  } else if (name == L"oleDrop"sv) {
    if (ParseBool(v, &flag))
      oleDrop_ = flag;
  } else if (name == L"dragEnable"sv) {
    if (ParseBool(v, &flag))
      dragEnable_ = flag;
  } else if (name == L"text"sv) {
    PutTextCore(v.c_str());
  } else if (name == L"color"sv) {
    if (ParseColor(v, &color))
      PutTextColor(color);
  } else if (name == L"font"sv) {
    CComPtr<IHBFont> font = MakeFont(v);
    if (!font)
      return false;
    PutFontCore(font);
  } else if (name == L"align"sv) {
    // The codes are those DrawTextIn reads: 0 left, 1 centre, 2 right. Unknown text means left
    // here, while for valign below it means centre.
    halign_ = EqualsNoCase(v, L"center") ? 1 : EqualsNoCase(v, L"right") ? 2 : 0;
  } else if (name == L"valign"sv) {
    valign_ = EqualsNoCase(v, L"top") ? 0 : EqualsNoCase(v, L"bottom") ? 2 : 1;
  } else if (name == L"wrap"sv) {
    if (ParseBool(v, &flag))
      PutWordWrap(flag);
  } else {
    return false;
  }
  return true;
}

}  // namespace hb
