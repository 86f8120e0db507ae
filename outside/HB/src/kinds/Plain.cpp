// The plain kinds: frame, the default control (also the base object of custom controls), stack and link
// container.
#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// Builds four visual kinds: a bare frame, a control that draws one text, and two stacks that place
// their children in a row or a column. The records at the end name a creator for each kind, and
// that creator hands the same record and its class to CreateKind. A stack works in two directions:
// LayoutChildren writes rectangles into the children, while Measure adds the children up into a
// size for the stack itself. Both get child sizes from ChildSize, so they agree on them. The
// stacks' setters store a value and call NeedLayout, leaving positions to LayoutChildren.
class Frame : public TFramePart<IHBFrame> {
 public:
  using TFramePart::TFramePart;
};

// The default control: a frame with a text of its own.
class Control : public TControlPart<IHBControl> {
 public:
  using TControlPart::TControlPart;
  bool HasContent() override { return !text_.empty(); }
  // Fills layout_ for the given scale and width; PaintContent then draws from that same layout_.
  void PreparePaint(double scale, SIZE size) override { PrepareLabel(this, layout_, text_, scale, size.cx, halign_); }
  void PaintContent(PaintContext& pc) override {
    PaintLabel(pc, this, layout_, text_, pc.bounds, EnabledInTree() ? EffectiveTextColor() : Greyed(EffectiveTextColor()),
               halign_, valign_);
  }
  // An empty text falls back to the base measurement. Without wrapping the width passed on is -1
  // whatever cx says, so a narrow cx affects the result only when wrap_ is set.
  SIZE Measure(LONG cx, LONG cy) override {
    if (text_.empty())
      return TControlPart::Measure(cx, cy);
    return MeasureText(this, *measure_, text_, wrap_ ? cx : -1, wrap_);
  }

 private:
  TextLayout layout_;
  // Separate from layout_, so measuring at another width leaves the layout used for painting
  // alone.
  LazyTextLayout measure_;
};

// Lays its children one after the other.
template <class I>
class TStack : public TControlPart<I> {
 public:
  using TControlPart<I>::TControlPart;

  // Walks the visible children with a running offset. In a column with gap 4, margins of 2 above
  // and 3 below, and heights 20 and 30, the first child spans 2 to 22, the offset becomes 22 + 3 +
  // 4 = 29, and the second spans 31 to 61. Hidden children take neither space nor gap.
  void LayoutChildren() override {
    const RECT& own = this->rect_;
    LONG W = Width(own), H = Height(own);
    LONG at = 0;
    for (Element* c : this->Children()) {
      if (!(c->GetKind()->flags & kKindVisual) || c->Hidden())
        continue;
      SIZE s = ChildSize(c, W, H);
      const RECT& m = c->margin_;
      RECT r;
      if (direction_ == HBSTACK_VERTICAL) {
        r.top = at + m.top;
        r.bottom = r.top + s.cy;
        // Across the stack the anchors decide. Opposite anchors stretch the child between its
        // margins and override its own width, so this pair must be tested before the single right
        // anchor.
        if ((c->anchor_ & kAnchorLeft) && (c->anchor_ & kAnchorRight)) {
          r.left = m.left;
          r.right = W - m.right;
        } else if (c->anchor_ & kAnchorRight) {
          r.right = W - m.right;
          r.left = r.right - s.cx;
        } else if (c->anchor_ & kAnchorHCenter) {
          r.left = (W - s.cx) / 2;
          r.right = r.left + s.cx;
        } else {
          r.left = m.left;
          r.right = r.left + s.cx;
        }
        at = r.bottom + m.bottom + gap_;
      } else {
        r.left = at + m.left;
        r.right = r.left + s.cx;
        if ((c->anchor_ & kAnchorTop) && (c->anchor_ & kAnchorBottom)) {
          r.top = m.top;
          r.bottom = H - m.bottom;
        } else if (c->anchor_ & kAnchorBottom) {
          r.bottom = H - m.bottom;
          r.top = r.bottom - s.cy;
        } else if (c->anchor_ & kAnchorVCenter) {
          r.top = (H - s.cy) / 2;
          r.bottom = r.top + s.cy;
        } else {
          r.top = m.top;
          r.bottom = r.top + s.cy;
        }
        at = r.right + m.right + gap_;
      }
      c->SetLaidOutRect(r);
    }
  }

  // Must add up the way LayoutChildren advances, but with gaps only between children: the column
  // in the example there gives 25 + 4 + 35 = 64. The length along the stack is the children's sum
  // even if a size was set; across it, the set size holds unless that axis is automatic.
  SIZE Measure(LONG, LONG) override {
    LONG along = 0, across = 0;
    bool first = true;
    for (Element* c : this->Children()) {
      if (!(c->GetKind()->flags & kKindVisual) || c->Hidden())
        continue;
      SIZE s = ChildSize(c, -1, -1);
      const RECT& m = c->margin_;
      if (direction_ == HBSTACK_VERTICAL) {
        along += (first ? 0 : gap_) + m.top + s.cy + m.bottom;
        across = std::max(across, m.left + s.cx + m.right);
      } else {
        along += (first ? 0 : gap_) + m.left + s.cx + m.right;
        across = std::max(across, m.top + s.cy + m.bottom);
      }
      first = false;
    }
    SIZE own = this->sizeSet_ ? this->size_ : SIZE{0, 0};
    if (direction_ == HBSTACK_VERTICAL)
      return SIZE{this->autoWidth_ ? across : own.cx, along};
    return SIZE{along, this->autoHeight_ ? across : own.cy};
  }

  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    if (name == L"direction"sv) {
      // Any value other than "vertical" selects horizontal, whereas put_Direction rejects unknown
      // values.
      direction_ = EqualsNoCase(v, L"vertical") ? HBSTACK_VERTICAL : HBSTACK_HORIZONTAL;
      this->NeedLayout();
      return true;
    }
    if (name == L"gap"sv) {
      if (ParseInt(v, &n) && n >= 0) {
        gap_ = n;
        this->NeedLayout();
      }
      // A malformed or negative gap is still consumed here, leaving the old gap in place.
      return true;
    }
    return TControlPart<I>::ApplyAttribute(name, v);
  }

 protected:
  SIZE ChildSize(Element* c, LONG W, LONG H) {
    SIZE s = c->size_;
    if (c->autoWidth_ || c->autoHeight_ || !c->sizeSet_) {
      // A free width is measured as -1, but a fixed width is passed on so that wrapped text can
      // report the height it needs at that width. Only the free dimensions are then replaced.
      SIZE m = c->MeasureFace(c->autoWidth_ || !c->sizeSet_ ? -1 : s.cx, -1);
      if (c->autoWidth_ || !c->sizeSet_)
        s.cx = m.cx;
      if (c->autoHeight_ || !c->sizeSet_)
        s.cy = m.cy;
    }
    return s;
  }
  LONG direction_ = HBSTACK_HORIZONTAL;
  LONG gap_ = 0;
};

class Stack : public TStack<IHBStack> {
 public:
  using TStack::TStack;
  STDMETHODIMP put_Direction(LONG direction) override {
    if (direction != HBSTACK_HORIZONTAL && direction != HBSTACK_VERTICAL)
      return E_INVALIDARG;
    direction_ = direction;
    NeedLayout();
    return S_OK;
  }
  STDMETHODIMP get_Direction(LONG* direction) override {
    if (!direction)
      return E_POINTER;
    *direction = direction_;
    return S_OK;
  }
  STDMETHODIMP put_Gap(LONG gap) override {
    if (gap < 0)
      return E_INVALIDARG;
    gap_ = gap;
    NeedLayout();
    return S_OK;
  }
  STDMETHODIMP get_Gap(LONG* gap) override {
    if (!gap)
      return E_POINTER;
    *gap = gap_;
    return S_OK;
  }
};

// Has no direction setter of its own, so it runs horizontally unless the inherited "direction"
// attribute changes that.
class LinkContainer : public TStack<IHBLinkContainer> {
 public:
  using TStack::TStack;
  STDMETHODIMP put_Gap(LONG gap) override {
    if (gap < 0)
      return E_INVALIDARG;
    gap_ = gap;
    NeedLayout();
    return S_OK;
  }
  STDMETHODIMP put_FitChildren(BOOL fit) override {
    fit_ = fit != FALSE;
    NeedLayout();
    return S_OK;
  }

 private:
  bool fit_ = true;
};

HRESULT CreateFrame(REFIID iid, void** o) {
  return CreateKind<Frame>(&kFrameKind, iid, o);
}
HRESULT CreateControl(REFIID iid, void** o) {
  return CreateKind<Control>(&kControlKind, iid, o);
}
HRESULT CreateStack(REFIID iid, void** o) {
  return CreateKind<Stack>(&kStackKind, iid, o);
}
HRESULT CreateLinkContainer(REFIID iid, void** o) {
  return CreateKind<LinkContainer>(&kLinkContainerKind, iid, o);
}

}  // namespace

// The kKindVisual flag is what makes a stack lay out and measure a child; elements without it are
// skipped.
const Kind kFrameKind{L"frame", IID_IHBFrame, kKindVisual, CreateFrame};
const Kind kControlKind{L"control", IID_IHBControl, kKindVisual | kKindControl, CreateControl};
const Kind kStackKind{L"stack", IID_IHBStack, kKindVisual | kKindControl, CreateStack};
const Kind kLinkContainerKind{L"linkcontainer", IID_IHBLinkContainer, kKindVisual | kKindControl,
                              CreateLinkContainer};

}  // namespace hb
