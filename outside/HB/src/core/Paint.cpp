// Painting an element tree: background, the kind's content, the render record (901) and the children, back to
// front, each clipped to its element (and its parent when the parent clips its children).
#include "core/Paint.h"

#include <Common/DPI.h>

#include "core/Element.h"
#include "objects/Objects.h"

namespace hb {

cairo_t* PaintContext::Cairo() {
  if (!shared)
    return nullptr;
  // The save is undone by CloseCairo. The translation comes before the clip, so the clip rectangle
  // is read in the element's own coordinates.
  if (!open_) {
    cairo_save(shared);
    cairo_translate(shared, origin.x, origin.y);
    cairo_rectangle(shared, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    cairo_clip(shared);
    open_ = true;
  }
  return shared;
}

HPKCANVAS PaintContext::Canvas() {
  // Done once per context; after that, changes the caller makes to the origin or clip are not
  // undone by another call.
  if (!prepared_) {
    SetCanvasOrigin(target, -origin.x, -origin.y);
    SelectClipRgn(dc, nullptr);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    prepared_ = true;
  }
  return target;
}

void PaintContext::CloseCairo() {
  if (open_) {
    cairo_restore(shared);
    open_ = false;
  }
}

namespace {

struct Target {
  HPKCANVAS canvas;
  HDC dc;
  // For an off-screen canvas that starts at window pixel 80, window pixel 100 is canvas pixel 20.
  POINT base;  // canvas pixel = window pixel - base
  // One cairo context for the whole paint of the canvas (opened with no origin and no clip).
  cairo_t* cr = nullptr;
  // Origin and clip are reset before the context is created, so that neither is carried into it.
  Target(HPKCANVAS c, POINT b) : canvas(c), dc(GetCanvasHandle(c)), base(b) {
    SetCanvasOrigin(canvas, 0, 0);
    SelectClipRgn(dc, nullptr);
    cr = CreateCanvasContext(canvas);
  }
  ~Target() { ReleaseCanvasContext(canvas, cr); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
};

// Sets the origin and clip for an element at px of which only part shows, both in window pixels.
// With px.left = 100 and base 80 the canvas origin becomes -20.
void Prepare(const Target& t, const RECT& px, const RECT& part) {
  SetCanvasOrigin(t.canvas, -(px.left - t.base.x), -(px.top - t.base.y));
  SelectClipRgn(t.dc, nullptr);
  IntersectClipRect(t.dc, part.left - px.left, part.top - px.top, part.right - px.left, part.bottom - px.top);
}

void PaintElement(const Target& t, Element* e, LONG ox, LONG oy, const RECT& clip);

void PaintChildren(const Target& t, Element* e, const RECT& absU, const RECT& part, const RECT& clip) {
  if (e->Children().empty())
    return;
  // Children of an element that does not clip may draw outside it, but still within the clip it
  // was given.
  const RECT childClip = e->ClipChildrenFlag() ? part : clip;
  // A copy: painting may change the tree (a render listener), the list must not move under us.
  std::vector<ElementRef> order;
  order.reserve(e->PaintOrder().size());
  for (Element* c : e->PaintOrder())
    order.emplace_back(c);
  // A child destroyed by an earlier sibling's listener yields null here and is skipped.
  for (auto& c : order)
    if (Element* child = c.get())
      PaintElement(t, child, absU.left, absU.top, childClip);
}

void PaintSelf(const Target& t, Element* e, const RECT& px, const RECT& part) {
  bool observed = e->Observed();
  if (!e->Background() && !e->HasContent() && !observed)
    return;
  PaintContext pc;
  pc.target = t.canvas;
  pc.dc = t.dc;
  pc.scale = Util::HB::DPI::GetScale();
  pc.bounds = RECT{0, 0, px.right - px.left, px.bottom - px.top};
  pc.clip = RECT{part.left - px.left, part.top - px.top, part.right - px.left, part.bottom - px.top};
  pc.shared = t.cr;
  pc.origin = POINT{px.left - t.base.x, px.top - t.base.y};
  // Three ways to draw the background, tried in order: a plain fill, the shared cairo context,
  // then the object's own Draw. The context is closed before Draw so that its clip and translation
  // do not stay open across kit calls.
  if (e->Background() && e->PaintsOwnBackground() &&
      !FillPlainWithContext(e->Background(), t.cr, pc.bounds, pc.clip, pc.origin, 255)) {
    cairo_t* cr = pc.Cairo();
    if (!cr || !DrawWithContext(e->Background(), cr, pc.bounds, 255)) {
      pc.CloseCairo();
      e->Background()->Draw(pc.Canvas(), &pc.bounds, 255);
    }
  }
  // The background query runs listeners, which may have ended the element.
  if (!e->Alive())
    return;
  e->PaintContent(pc);
  pc.CloseCairo();
  if (observed && e->Alive()) {
    // Content may have left another origin or clip on the canvas, so both are set anew before
    // listeners draw.
    Prepare(t, px, part);
    CDPIScaleIgnoreHelper pixels;
    tagBaseArg arg{HBMSG_RENDER, 0, {LONG_PTR(t.canvas)}, {reinterpret_cast<LONG_PTR>(&pc.bounds)}, 0, 0};
    DispatchTo(e, arg, nullptr);
  }
}

void PaintElement(const Target& t, Element* e, LONG ox, LONG oy, const RECT& clip) {
  if (!e->Alive() || e->Hidden() || !(e->GetKind()->flags & kKindVisual) || e->Alpha() == 0)
    return;
  const RECT& r = e->rect_;
  RECT absU{ox + r.left, oy + r.top, ox + r.right, oy + r.bottom};
  // The root is painted at (0, 0) whatever position its rect holds, as in WindowRectUnits.
  if (!e->Parent())
    absU = RECT{0, 0, Width(r), Height(r)};
  RECT px = ToPx(absU);
  RECT part = Intersect(px, clip);
  bool drawSelf = !IsEmpty(part);
  // An element outside the clip can still have visible children, unless it clips them.
  if (!drawSelf && e->ClipChildrenFlag())
    return;
  if (e->Alpha() < 255 && drawSelf) {
    // The element and its children into a canvas of their own, then blended at the element's opacity.
    HPKCANVAS off = CreateCanvas(Width(part), Height(part), nullptr);
    if (!off)
      return;
    SetCanvasFilter(off, PK_FILTER_ALPHA, Width(part), Height(part), 0);
    {
      // The scope ends the off-screen cairo context before the canvas is blended and deleted.
      // Drawing the subtree together first keeps overlapping children from showing through each
      // other.
      Target sub(off, POINT{part.left, part.top});
      PaintSelf(sub, e, px, part);
      PaintChildren(sub, e, absU, part, part);
    }
    SetCanvasOrigin(off, part.left - t.base.x, part.top - t.base.y);
    SetCanvasOrigin(t.canvas, 0, 0);
    SelectClipRgn(t.dc, nullptr);
    RECT local = Offset(part, -t.base.x, -t.base.y);
    IntersectClipRect(t.dc, local.left, local.top, local.right, local.bottom);
    BlendCanvas(t.canvas, &local, off, e->Alpha());
    DeleteCanvas(off);
    return;
  }
  if (drawSelf)
    PaintSelf(t, e, px, part);
  PaintChildren(t, e, absU, part, clip);
}

// What PaintElement will paint, prepared (the same walk without drawing).
void PrepareElement(Element* e, LONG ox, LONG oy, const RECT& clip, double scale) {
  // These tests and the clip arithmetic must match PaintElement, or elements would be painted
  // unprepared.
  if (!e->Alive() || e->Hidden() || !(e->GetKind()->flags & kKindVisual) || e->Alpha() == 0)
    return;
  const RECT& r = e->rect_;
  RECT absU{ox + r.left, oy + r.top, ox + r.right, oy + r.bottom};
  if (!e->Parent())
    absU = RECT{0, 0, Width(r), Height(r)};
  RECT px = ToPx(absU);
  RECT part = Intersect(px, clip);
  bool drawSelf = !IsEmpty(part);
  if (!drawSelf && e->ClipChildrenFlag())
    return;
  if (drawSelf && e->HasContent())
    e->PreparePaint(scale, SIZE{Width(px), Height(px)});
  const RECT childClip = e->ClipChildrenFlag() ? part : clip;
  // Walks the list without the copy PaintChildren makes, so PreparePaint must not change the tree.
  for (Element* c : e->PaintOrder())
    PrepareElement(c, absU.left, absU.top, childClip, scale);
}

}  // namespace

void PaintTree(Element* root, HPKCANVAS canvas, const RECT& dirtyPx) {
  PrepareElement(root, 0, 0, dirtyPx, Util::HB::DPI::GetScale());
  {
    // The scope releases the cairo context before the canvas is reset for the caller.
    Target t(canvas, POINT{0, 0});
    PaintElement(t, root, 0, 0, dirtyPx);
  }
  HDC dc = GetCanvasHandle(canvas);
  SetCanvasOrigin(canvas, 0, 0);
  SelectClipRgn(dc, nullptr);
}

}  // namespace hb
