// The bubble tip: a balloon window that points at an anchor point from one of its corners.
#include <Common/NVObject.h>
#include <Common/NVTimer.h>
#include <win/window.h>

#include <algorithm>

#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"
#include "window/WindowElement.h"

namespace hb {
namespace {

// Sizes in element units: the pointer's length, the body's width and the space inside its edges.
constexpr LONG kTip = 10;
constexpr LONG kWidth = 260;
constexpr LONG kPad = 10;

class BubbleTip;

// The callback is a counted object of its own so that it can outlive the tip. OnDestroy clears its
// pointer, after which OnTimer does nothing.
class HideTimer : public Util::Com::TObject<INVTimerCallback> {
 public:
  explicit HideTimer(BubbleTip* b) : bubble(b) {}
  STDMETHODIMP OnTimer(UINT) override;
  BubbleTip* bubble;
};

// The setters that alter the look store their value and call Changed. Place computes the size from
// the texts and the choice area, then moves the window so that the pointer's end lies on the
// anchor. PaintContent and LayoutChildren work from the same Body and TipPoint.
class BubbleTip : public TPopupPart<IHBBubbleTip> {
 public:
  explicit BubbleTip(const Kind* kind) : TPopupPart(kind, WindowKind::kBubble) {}

  STDMETHODIMP put_Icon(LPCWSTR icon) override {
    icon_ = icon && *icon ? TextureOf(icon) : nullptr;
    Changed();
    return S_OK;
  }
  STDMETHODIMP put_Title(LPCWSTR title) override {
    title_ = title ? title : L"";
    Changed();
    return S_OK;
  }
  STDMETHODIMP put_Content(LPCWSTR content) override {
    content_ = content ? content : L"";
    Changed();
    return S_OK;
  }
  STDMETHODIMP put_AnglePos(LPCWSTR corner) override {
    static const wchar_t* kCorners[] = {L"TOPLEFT",  L"TOPRIGHT",   L"BOTTOMLEFT", L"BOTTOMRIGHT",
                                        L"LEFTTOP",  L"LEFTBOTTOM", L"RIGHTTOP",   L"RIGHTBOTTOM"};
    // The names are matched exactly, in capitals. The first word is the edge the pointer stands
    // on, the second the end of that edge it is near. Refusing other texts lets Body and TipPoint
    // treat their last case as the only one left.
    std::wstring c = corner ? corner : L"";
    if (std::none_of(std::begin(kCorners), std::end(kCorners), [&](const wchar_t* k) { return c == k; }))
      return E_INVALIDARG;
    corner_ = c;
    Changed();
    return S_OK;
  }
  STDMETHODIMP get_AnglePos(BSTR* corner) override { return CopyOut(corner_, corner); }
  // The anchor is in screen pixels and is not scaled by Place.
  STDMETHODIMP put_AnchorPoint(POINT point) override {
    anchor_ = point;
    Place();
    return S_OK;
  }
  STDMETHODIMP get_AnchorPoint(POINT* point) override {
    if (!point)
      return E_POINTER;
    *point = anchor_;
    return S_OK;
  }
  STDMETHODIMP put_StayOnLeave(BOOL stay) override {
    stay_ = stay != FALSE;
    return S_OK;
  }
  STDMETHODIMP put_CloseButton(BOOL show) override {
    close_ = show != FALSE;
    Changed();
    return S_OK;
  }
  STDMETHODIMP put_ChoiceArea(IHBFrame* frame) override {
    // The old element is removed only if it is still a child of this tip; one that has since moved
    // to another parent is left there.
    if (Element* old = choice_.get())
      if (old->Parent() == this)
        RemoveChildCore(old);
    choice_.Reset();
    if (frame) {
      Element* e = CoreOf(frame);
      if (!e || !InsertChildCore(e, -1))
        return E_INVALIDARG;
      choice_.Reset(e);
    }
    Changed();
    return S_OK;
  }
  STDMETHODIMP put_BorderColor(tagARGB color) override {
    border_ = color;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP put_DelaySwitch(BOOL on) override {
    delay_ = on != FALSE;
    return S_OK;
  }
  STDMETHODIMP put_DelayTime(LONG ms) override {
    if (ms < 0)
      return E_INVALIDARG;
    delayMs_ = ms;
    return S_OK;
  }

  // Any command but SW_HIDE shows the tip without activating it, so the focus stays where it is.
  // Place comes first because Changed does not place a hidden tip.
  HRESULT ShowWindowCore(int command) override {
    if (!Win()->Hwnd())
      return E_FAIL;
    if (command == SW_HIDE) {
      ::ShowWindow(Win()->Hwnd(), SW_HIDE);
      return S_OK;
    }
    Place();
    ::ShowWindow(Win()->Hwnd(), SW_SHOWNOACTIVATE);
    if (delay_ && delayMs_ > 0) {
      // One callback object is made on first use and kept for later showings.
      if (!timer_)
        timer_ = new HideTimer(this);
      NVTimer::SetTimeout(UINT(delayMs_), timer_, 1);
    }
    return S_OK;
  }
  void TimedOut() {
    // The window may already be gone when the timer fires.
    if (Win()->Hwnd())
      ::ShowWindow(Win()->Hwnd(), SW_HIDE);
  }

  bool HasContent() override { return true; }
  std::wstring DisplayText() override { return title_ + L"\n" + content_; }
  std::wstring DumpDetail() override { return corner_ + L" " + title_; }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    RECT body = ToPx(Body());
    FillRect(cr, body, 0xFFFFFFFFu, ToPx(6));
    StrokeRect(cr, body, border_, 1, ToPx(6));
    // The pointer towards the anchor.
    POINT tip = TipPoint();
    POINT p = POINT{ToPx(tip.x), ToPx(tip.y)};
    SetSourceArgb(cr, 0xFFFFFFFFu);
    // On the top or bottom edge the pointer's base runs across, otherwise it runs down. For
    // TOPLEFT at scale 1 the tip is (20, 0) and the base goes from (13, 10) to (27, 10), right on
    // the body's edge.
    bool vertical = corner_.rfind(L"TOP", 0) == 0 || corner_.rfind(L"BOTTOM", 0) == 0;
    LONG t = ToPx(kTip);
    double sx = vertical ? t * 0.7 : 0, sy = vertical ? 0 : t * 0.7;
    double bx = corner_.rfind(L"LEFT", 0) == 0 ? p.x + t : corner_.rfind(L"RIGHT", 0) == 0 ? p.x - t : p.x;
    double by = corner_.rfind(L"TOP", 0) == 0 ? p.y + t : corner_.rfind(L"BOTTOM", 0) == 0 ? p.y - t : p.y;
    cairo_move_to(cr, p.x, p.y);
    cairo_line_to(cr, bx - sx, by - sy);
    cairo_line_to(cr, bx + sx, by + sy);
    cairo_close_path(cr);
    // The path is kept after the fill so that the stroke below can outline the same triangle.
    cairo_fill_preserve(cr);
    SetSourceArgb(cr, border_);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    LONG x = body.left + ToPx(kPad), y = body.top + ToPx(kPad);
    if (icon_) {
      // The icon draws on the canvas itself, so the cairo context is closed first. That is why cr
      // is fetched again before the title is drawn.
      pc.CloseCairo();
      RECT ir{x, y, x + ToPx(16), y + ToPx(16)};
      icon_->Draw(pc.Canvas(), &ir, 255);
      x += ToPx(22);
    }
    // With a close button the title ends 24 units before the right edge, the same width that
    // DefaultMessage tests for a click.
    RECT titleArea{x, y, body.right - ToPx(close_ ? 24 : kPad), y + ToPx(18)};
    FontSpec bold = EffectiveFont(this);
    bold.style |= HBFONTSTYLE_BOLD;
    cr = pc.Cairo();
    titleLayout_.Set(title_, bold, pc.scale, Width(titleArea), false, true);
    DrawTextIn(cr, titleLayout_, titleArea, 0, 1, EffectiveTextColor());
    RECT contentArea{body.left + ToPx(kPad), titleArea.bottom + ToPx(4), body.right - ToPx(kPad), body.bottom};
    contentLayout_.Set(content_, EffectiveFont(this), pc.scale, Width(contentArea), true, false);
    contentLayout_.Draw(cr, contentArea.left, contentArea.top, EffectiveTextColor());
    if (close_) {
      SetSourceArgb(cr, 0xFF808080u);
      double cx = body.right - ToPx(14), cy = body.top + ToPx(14), s = ToPx(4);
      cairo_move_to(cr, cx - s, cy - s);
      cairo_line_to(cr, cx + s, cy + s);
      cairo_move_to(cr, cx + s, cy - s);
      cairo_line_to(cr, cx - s, cy + s);
      cairo_stroke(cr);
    }
  }
  // The choice area sits in the body's lower right corner, inside its margins. A size set on it
  // goes before its measured size.
  void LayoutChildren() override {
    if (Element* c = choice_.get()) {
      RECT b = Body();
      SIZE s = c->MeasureFace(-1, -1);
      if (c->sizeSet_)
        s = c->size_;
      const RECT& m = c->margin_;
      c->SetLaidOutRect(RECT{b.right - m.right - s.cx, b.bottom - m.bottom - s.cy, b.right - m.right,
                             b.bottom - m.bottom});
    }
  }
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    if (arg.uMsg == HBMSG_CLICK && close_) {
      RECT s = ScreenRectPixels();
      RECT b = ToPx(Body());
      POINT p = HBArgPoint(&arg);
      // The point is in screen pixels, so the element's corner is taken off before comparing. The
      // button's area is the 24 unit square at the body's top right, larger than the cross drawn
      // in it.
      if (p.x - s.left >= b.right - ToPx(24) && p.y - s.top < b.top + ToPx(24)) {
        Win()->Close(HBCLOSE_DEFAULT);
        return true;
      }
    }
    if (arg.uMsg == HBMSG_MOUSELEAVE && !stay_ && Win()->Hwnd()) {
      POINT p = HBArgPoint(&arg);
      RECT r;
      GetWindowRect(Win()->Hwnd(), &r);
      // Leaving this element while still inside the window, for example onto the choice area, does
      // not hide the tip.
      if (!Contains(r, p))
        ::ShowWindow(Win()->Hwnd(), SW_HIDE);
    }
    return false;
  }
  void OnDestroy() override {
    if (timer_) {
      // The callback is withdrawn and its pointer cleared before the release, since the object may
      // live on if someone else holds a reference.
      NVTimer::EraseTimerCallback(timer_, 0);
      timer_->bubble = nullptr;
      timer_->Release();
      timer_ = nullptr;
    }
    choice_.Reset();
  }

 private:
  // The balloon's body in the window (units): the window less the pointer's side.
  RECT Body() {
    SIZE s = Win()->ClientSizeUnits();
    RECT b{0, 0, s.cx, s.cy};
    if (corner_.rfind(L"TOP", 0) == 0)
      b.top += kTip;
    else if (corner_.rfind(L"BOTTOM", 0) == 0)
      b.bottom -= kTip;
    else if (corner_.rfind(L"LEFT", 0) == 0)
      b.left += kTip;
    else
      b.right -= kTip;
    return b;
  }
  // Where the pointer touches the anchor (units, in the window).
  POINT TipPoint() {
    SIZE s = Win()->ClientSizeUnits();
    const std::wstring& c = corner_;
    if (c == L"TOPLEFT")
      return POINT{20, 0};
    if (c == L"TOPRIGHT")
      return POINT{s.cx - 20, 0};
    if (c == L"BOTTOMLEFT")
      return POINT{20, s.cy};
    if (c == L"BOTTOMRIGHT")
      return POINT{s.cx - 20, s.cy};
    if (c == L"LEFTTOP")
      return POINT{0, 20};
    if (c == L"LEFTBOTTOM")
      return POINT{0, s.cy - 20};
    if (c == L"RIGHTTOP")
      return POINT{s.cx, 20};
    return POINT{s.cx, s.cy - 20};
  }
  SIZE Wanted() {
    FontSpec font = EffectiveFont(this);
    // Measured at scale 1, so the extent is in units. The width of 240 matches what PaintContent
    // has for the content, because the pointer's side is added outside the 260 of the body.
    measure_.Set(content_, font, 1.0, kWidth - 2 * kPad, true, false);
    SIZE c = measure_.Extent();
    // Padding, title, gap, content and padding: a content 32 high gives 74. With the pointer the
    // window is 260 by 84 for a top or bottom corner and 270 by 74 for a side one.
    LONG h = kPad + 18 + 4 + c.cy + kPad;
    if (Element* ch = choice_.get()) {
      SIZE s = ch->sizeSet_ ? ch->size_ : ch->MeasureFace(-1, -1);
      h += s.cy + ch->margin_.bottom;
    }
    bool vertical = corner_.rfind(L"TOP", 0) == 0 || corner_.rfind(L"BOTTOM", 0) == 0;
    return vertical ? SIZE{kWidth, h + kTip} : SIZE{kWidth + kTip, h};
  }
  void Place() {
    HWND h = Win()->Hwnd();
    if (!h)
      return;
    SIZE s = Wanted();
    // The size must be set before TipPoint is asked, which reads it from the window. At scale 1, a
    // 260 by 84 tip with BOTTOMRIGHT has its pointer at (240, 84), so an anchor of (500, 400) puts
    // the window at (260, 316).
    Win()->SetSizeUnits(s);
    POINT tip = TipPoint();
    Win()->SetScreenPos(anchor_.x - ToPx(tip.x), anchor_.y - ToPx(tip.y));
    NeedLayout();
  }
  void Changed() {
    // A hidden tip is only marked for repainting here; ShowWindowCore places it when it is shown.
    if (Win()->Visible())
      Place();
    InvalidateUnits(nullptr);
  }

  CComPtr<IHBTexture> icon_;
  std::wstring title_, content_;
  std::wstring corner_ = L"BOTTOMRIGHT";
  POINT anchor_{0, 0};
  bool stay_ = true;
  bool close_ = false;
  ElementRef choice_;
  tagARGB border_ = 0xFF898A86u;
  bool delay_ = false;
  LONG delayMs_ = 0;
  // Holds one counted reference, released by hand in OnDestroy.
  HideTimer* timer_ = nullptr;
  TextLayout titleLayout_, contentLayout_, measure_;
};

STDMETHODIMP HideTimer::OnTimer(UINT) {
  if (bubble)
    bubble->TimedOut();
  return S_OK;
}

HRESULT CreateBubble(REFIID iid, void** o) {
  return CreateKind<BubbleTip>(&kBubbleTipKind, iid, o);
}

}  // namespace

const Kind kBubbleTipKind{L"bubbletip", IID_IHBBubbleTip, kKindVisual | kKindWindow, CreateBubble};

}  // namespace hb
