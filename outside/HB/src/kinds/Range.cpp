// Range controls: progress bar, slider and scroll bar.
#include <algorithm>

#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// Implements three controls that hold an integer position within a range and convert between that
// position and pixels. Painting maps position to pixels; for the slider and scroll bar,
// DefaultMessage maps the pointer back, using this helper to turn a screen point into one relative
// to the element. Both directions must use the same thumb size and free room, or the thumb would
// drift from the pointer. Range setters refuse a maximum below the minimum and then clamp the
// position. A drag starts on button down, follows mouse moves, and ends on button up or cancel,
// with events reporting the position as nPos.
POINT LocalPx(Element* e, const tagBaseArg& arg) {
  RECT s = e->ScreenRectPixels();
  POINT p = HBArgPoint(&arg);
  return POINT{p.x - s.left, p.y - s.top};
}

class Progress : public TControlPart<IHBProgressCtrl> {
 public:
  using TControlPart::TControlPart;
  // The order check also protects std::clamp, which is undefined when its lower bound exceeds its
  // upper one. Equal bounds are allowed and pin the position to that value.
  STDMETHODIMP SetRange(ULONG min, ULONG max) override {
    if (max < min)
      return E_INVALIDARG;
    min_ = min;
    max_ = max;
    pos_ = std::clamp(pos_, min_, max_);
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP GetRange(ULONG* min, ULONG* max) override {
    if (!min || !max)
      return E_POINTER;
    *min = min_;
    *max = max_;
    return S_OK;
  }
  STDMETHODIMP SetPos(ULONG pos) override {
    pos_ = std::clamp(pos, min_, max_);
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP GetPos(ULONG* pos) override {
    if (!pos)
      return E_POINTER;
    *pos = pos_;
    return S_OK;
  }
  STDMETHODIMP put_Foreground(IHBDraw* draw) override {
    if (!draw)
      return E_FAIL;
    fg_ = draw;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  bool HasContent() override { return true; }
  std::wstring DumpDetail() override { return std::to_wstring(pos_) + L"/" + std::to_wstring(max_); }
  void PaintContent(PaintContext& pc) override {
    if (!Background())
      FillRect(pc.Cairo(), pc.bounds, 0xFFE6E6E6u);
    // An empty range has no fraction to show, and this return also avoids dividing by zero below.
    if (max_ <= min_)
      return;
    // Width 200 with range 0 to 100 and position 25 fills 50 pixels. The 64-bit product matters
    // because width times position can exceed 32 bits before the division.
    LONG w = LONG((long long)Width(pc.bounds) * (pos_ - min_) / (max_ - min_));
    RECT fill{0, 0, w, Height(pc.bounds)};
    if (fg_) {
      // The foreground draws on the canvas itself, so the Cairo context is closed first; the plain
      // fill stays on Cairo.
      pc.CloseCairo();
      fg_->Draw(pc.Canvas(), &fill, 255);
    } else {
      FillRect(pc.Cairo(), fill, fillColor_);
    }
  }
  // Setting one bound drags the other along if needed, so min and max may come in either order:
  // min 150 against the default 100 gives 150 to 150, and a later max 200 gives 150 to 200. The
  // position is clamped to the range in force, so pos 150 applied before max 200 ends as 100. A
  // value that fails to parse goes on to the base class.
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    tagARGB c = 0;
    if (name == L"min"sv && ParseInt(v, &n) && n >= 0)
      SetRange(ULONG(n), std::max(max_, ULONG(n)));
    else if (name == L"max"sv && ParseInt(v, &n) && n >= 0)
      SetRange(std::min(min_, ULONG(n)), ULONG(n));
    else if (name == L"pos"sv && ParseInt(v, &n) && n >= 0)
      SetPos(ULONG(n));
    else if (name == L"fillColor"sv && ParseColor(v, &c))
      fillColor_ = c;
    else if (name == L"foreground"sv) {
      CComPtr<IHBDraw> d = MakeDraw(v);
      // A foreground that cannot be made leaves the previous one in place, yet the attribute
      // counts as handled.
      if (d)
        fg_ = d;
    } else
      return TControlPart::ApplyAttribute(name, v);
    return true;
  }

 private:
  ULONG min_ = 0, max_ = 100, pos_ = 0;
  CComPtr<IHBDraw> fg_;
  tagARGB fillColor_ = 0xFF06B025u;
};

// Keeps two values: pos_ is the committed position and drag_ the one under the pointer. They may
// differ during a drag; releasing the button copies drag_ into pos_, and cancelling copies pos_
// back into drag_.
class Slider : public TControlPart<IHBSlider> {
 public:
  using TControlPart::TControlPart;
  STDMETHODIMP SetRange(LONG min, LONG max) override {
    if (max < min)
      return E_INVALIDARG;
    min_ = min;
    max_ = max;
    pos_ = std::clamp(pos_, min_, max_);
    drag_ = std::clamp(drag_, min_, max_);
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP GetRange(LONG* min, LONG* max) override {
    if (!min || !max)
      return E_POINTER;
    *min = min_;
    *max = max_;
    return S_OK;
  }
  STDMETHODIMP put_Pos(LONG pos) override {
    pos_ = std::clamp(pos, min_, max_);
    // During a drag the thumb stays with the pointer. The position set here is then overwritten by
    // drag_ when the button is released.
    if (!dragging_)
      drag_ = pos_;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP get_Pos(LONG* pos) override {
    if (!pos)
      return E_POINTER;
    *pos = pos_;
    return S_OK;
  }
  STDMETHODIMP put_DragPos(LONG pos) override {
    drag_ = std::clamp(pos, min_, max_);
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP get_DragPos(LONG* pos) override {
    if (!pos)
      return E_POINTER;
    *pos = drag_;
    return S_OK;
  }
  STDMETHODIMP put_Vertical(BOOL vertical) override {
    vertical_ = vertical != FALSE;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  bool HasContent() override { return true; }
  std::wstring DumpDetail() override { return std::to_wstring(pos_); }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    LONG w = Width(pc.bounds), h = Height(pc.bounds), t = ToPx(kThumb);
    LONG at = ThumbAt(vertical_ ? h : w, t);
    if (vertical_) {
      FillRect(cr, RECT{w / 2 - 2, 0, w / 2 + 2, h}, 0xFFD0D0D0u, 2);
      // The coloured part starts at the thumb's centre and runs to the bottom, because a vertical
      // slider has its minimum there.
      FillRect(cr, RECT{w / 2 - 2, at + t / 2, w / 2 + 2, h}, 0xFF1E6FD9u, 2);
      FillRect(cr, RECT{0, at, w, at + t}, mouseOver_ ? 0xFF3C7FB1u : 0xFF707070u, 3);
    } else {
      FillRect(cr, RECT{0, h / 2 - 2, w, h / 2 + 2}, 0xFFD0D0D0u, 2);
      FillRect(cr, RECT{0, h / 2 - 2, at + t / 2, h / 2 + 2}, 0xFF1E6FD9u, 2);
      FillRect(cr, RECT{at, 0, at + t, h}, mouseOver_ ? 0xFF3C7FB1u : 0xFF707070u, 3);
    }
  }
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    bool flag = false;
    if (name == L"min"sv && ParseInt(v, &n))
      SetRange(n, std::max(max_, n));
    else if (name == L"max"sv && ParseInt(v, &n))
      SetRange(std::min(min_, n), n);
    else if (name == L"pos"sv && ParseInt(v, &n))
      put_Pos(n);
    else if (name == L"vertical"sv && ParseBool(v, &flag))
      vertical_ = flag;
    else
      return TControlPart::ApplyAttribute(name, v);
    return true;
  }
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    switch (arg.uMsg) {
      case HBMSG_LBUTTONDOWN:
        // Set before Track so that ThumbAt already shows drag_ when the drag event fires.
        dragging_ = true;
        Track(arg);
        return true;
      case HBMSG_MOUSEMOVE:
        if (dragging_)
          Track(arg);
        return dragging_;
      case HBMSG_LBUTTONUP:
        if (dragging_) {
          // Cleared before the event fires, so a handler that calls put_Pos moves drag_ along with
          // pos_.
          dragging_ = false;
          pos_ = drag_;
          InvalidateUnits(nullptr);
          Fire(HBEVT_SLIDER_CHANGE, pos_);
        }
        return true;
      case HBMSG_CANCELMODE:
        // Returns to the committed position and fires no event.
        dragging_ = false;
        drag_ = pos_;
        InvalidateUnits(nullptr);
        return true;
      default:
        return false;
    }
  }

 private:
  // In units; ToPx scales it for painting and for tracking alike.
  static constexpr LONG kThumb = 10;
  // Gives the thumb's leading edge in pixels. With length 210 and thumb 10 there are 200 pixels of
  // room, so 25 in a range of 0 to 100 lands at 50, or at 150 when vertical, where the direction
  // is reversed.
  LONG ThumbAt(LONG length, LONG thumb) {
    LONG room = std::max<LONG>(0, length - thumb);
    LONG v = dragging_ ? drag_ : pos_;
    if (max_ <= min_)
      return 0;
    LONG along = LONG((long long)room * (v - min_) / (max_ - min_));
    return vertical_ ? room - along : along;
  }
  // Inverse of ThumbAt, centring the thumb on the pointer. With the same sizes, x 55 becomes 55 -
  // 5 = 50 and gives 100 * 50 / 200 = 25; on a vertical slider y 155 gives the same value. Room is
  // at least 1 to keep the division valid, and the event fires only when the value changes.
  void Track(const tagBaseArg& arg) {
    POINT p = LocalPx(this, arg);
    RECT s = ScreenRectPixels();
    LONG length = vertical_ ? Height(s) : Width(s);
    LONG t = ToPx(kThumb);
    LONG room = std::max<LONG>(1, length - t);
    LONG at = std::clamp<LONG>((vertical_ ? room - (p.y - t / 2) : p.x - t / 2), 0, room);
    LONG v = min_ + LONG((long long)(max_ - min_) * at / room);
    if (v != drag_) {
      drag_ = v;
      InvalidateUnits(nullptr);
      Fire(HBEVT_SLIDER_DRAG, drag_);
    }
  }
  void Fire(DWORD id, LONG value) {
    CComPtr<INVData> d = NewData();
    if (d)
      d->PutInt(L"nPos", value);
    // The event goes out even when no data object could be made, then without nPos.
    FireEventCore(id, d);
  }
  LONG min_ = 0, max_ = 100, pos_ = 0, drag_ = 0;
  bool vertical_ = false;
  bool dragging_ = false;
};

class ScrollBar : public TControlPart<IHBScrollBar> {
 public:
  using TControlPart::TControlPart;
  STDMETHODIMP put_Range(LONG min, LONG max) override {
    if (max < min)
      return E_INVALIDARG;
    min_ = min;
    max_ = max;
    Clamp();
    return S_OK;
  }
  STDMETHODIMP get_Range(LONG* min, LONG* max) override {
    if (!min || !max)
      return E_POINTER;
    *min = min_;
    *max = max_;
    return S_OK;
  }
  // Stores the raw value first and lets Clamp bring it into range, so out-of-range positions are
  // accepted.
  STDMETHODIMP put_ThumbPos(LONG pos) override {
    pos_ = pos;
    Clamp();
    return S_OK;
  }
  STDMETHODIMP get_ThumbPos(LONG* pos) override {
    if (!pos)
      return E_POINTER;
    *pos = pos_;
    return S_OK;
  }
  STDMETHODIMP put_ThumbLength(LONG length) override {
    if (length < 0)
      return E_INVALIDARG;
    length_ = length;
    Clamp();
    return S_OK;
  }
  STDMETHODIMP get_ThumbLength(LONG* length) override {
    if (!length)
      return E_POINTER;
    *length = length_;
    return S_OK;
  }
  STDMETHODIMP put_LineStep(LONG step) override {
    if (step <= 0)
      return E_INVALIDARG;
    step_ = step;
    return S_OK;
  }
  STDMETHODIMP put_Vertical(BOOL vertical) override {
    vertical_ = vertical != FALSE;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP get_Vertical(BOOL* vertical) override {
    if (!vertical)
      return E_POINTER;
    *vertical = vertical_;
    return S_OK;
  }
  STDMETHODIMP put_ShowButtons(BOOL show) override {
    buttons_ = show != FALSE;
    InvalidateUnits(nullptr);
    return S_OK;
  }

  bool HasContent() override { return true; }
  std::wstring DumpDetail() override { return std::to_wstring(pos_) + L"+" + std::to_wstring(length_); }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    if (!Background())
      FillRect(cr, pc.bounds, 0x20000000u, 3);
    Geometry g = Geom(vertical_ ? Height(pc.bounds) : Width(pc.bounds));
    RECT thumb = vertical_ ? RECT{0, g.thumb, Width(pc.bounds), g.thumb + g.thumbLength}
                           : RECT{g.thumb, 0, g.thumb + g.thumbLength, Height(pc.bounds)};
    FillRect(cr, thumb, dragging_ || mouseOver_ ? 0xA0000000u : 0x70000000u, 3);
  }
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    bool flag = false;
    if (name == L"vertical"sv && ParseBool(v, &flag))
      vertical_ = flag;
    else if (name == L"buttons"sv && ParseBool(v, &flag))
      buttons_ = flag;
    else if (name == L"min"sv && ParseInt(v, &n))
      put_Range(n, std::max(max_, n));
    else if (name == L"max"sv && ParseInt(v, &n))
      put_Range(std::min(min_, n), n);
    else if (name == L"thumb"sv && ParseInt(v, &n))
      put_ThumbLength(n);
    else if (name == L"step"sv && ParseInt(v, &n) && n > 0)
      step_ = n;
    else
      return TControlPart::ApplyAttribute(name, v);
    return true;
  }
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    switch (arg.uMsg) {
      case HBMSG_LBUTTONDOWN: {
        POINT p = LocalPx(this, arg);
        RECT s = ScreenRectPixels();
        LONG length = vertical_ ? Height(s) : Width(s);
        LONG along = vertical_ ? p.y : p.x;
        Geometry g = Geom(length);
        LONG button = buttons_ ? ToPx(kButton) : 0;
        // The buttons are tested before the track, since the areas beyond the thumb would
        // otherwise include them. Pages move by the thumb length, but at least by 1 because that
        // length may be 0.
        if (buttons_ && along < button)
          Step(-step_, HBEVT_SCROLL_LINEUP);
        else if (buttons_ && along >= length - button)
          Step(step_, HBEVT_SCROLL_LINEDOWN);
        else if (along < g.thumb)
          Step(-std::max<LONG>(1, length_), HBEVT_SCROLL_PAGEUP);
        else if (along >= g.thumb + g.thumbLength)
          Step(std::max<LONG>(1, length_), HBEVT_SCROLL_PAGEDOWN);
        else {
          dragging_ = true;
          // Remembers where the thumb was gripped so that it does not jump to the pointer on the
          // first move.
          grab_ = along - g.thumb;
        }
        return true;
      }
      case HBMSG_MOUSEMOVE:
        if (dragging_) {
          POINT p = LocalPx(this, arg);
          RECT s = ScreenRectPixels();
          LONG length = vertical_ ? Height(s) : Width(s);
          Geometry g = Geom(length);
          // Reverses Geom. With a track starting at 12, 100 pixels long, a thumb of 10 and a grip
          // of 3, pointer 60 gives 45 along 90 pixels of room. For range 0 to 100 and length 10
          // the span is 90, so the position becomes 45. If the length covers the whole range the
          // span is 0 and the position stays at the minimum.
          LONG along = (vertical_ ? p.y : p.x) - grab_ - g.track;
          LONG room = std::max<LONG>(1, g.trackLength - g.thumbLength);
          LONG span = std::max<LONG>(0, max_ - min_ - length_);
          LONG old = pos_;
          pos_ = min_ + LONG((long long)std::clamp<LONG>(along, 0, room) * span / room);
          Clamp();
          if (pos_ != old)
            Fire(HBEVT_SCROLL_THUMBTRACK);
        }
        return dragging_;
      case HBMSG_LBUTTONUP:
        if (dragging_) {
          dragging_ = false;
          Fire(HBEVT_SCROLL_THUMBEND);
          InvalidateUnits(nullptr);
        }
        return true;
      case HBMSG_CANCELMODE:
        dragging_ = false;
        return true;
      default:
        return false;
    }
  }

 private:
  static constexpr LONG kButton = 12;
  struct Geometry {
    LONG track, trackLength, thumb, thumbLength;
  };
  // Computes track and thumb in pixels along the bar. Length 124 with 12-pixel buttons leaves a
  // track of 100 starting at 12; range 0 to 100 and length 10 give a thumb of 10, and position 45
  // puts it at 12 + 90 * 45 / 90 = 57.
  Geometry Geom(LONG length) {
    Geometry g;
    LONG button = buttons_ ? ToPx(kButton) : 0;
    g.track = button;
    g.trackLength = std::max<LONG>(0, length - 2 * button);
    LONG span = std::max<LONG>(1, max_ - min_);
    // The thumb is kept at 8 pixels or more, but the lower bound shrinks with a short track so
    // that it cannot exceed the upper bound.
    g.thumbLength = std::clamp<LONG>(LONG((long long)g.trackLength * length_ / span), std::min<LONG>(8, g.trackLength),
                                     g.trackLength);
    LONG room = std::max<LONG>(0, g.trackLength - g.thumbLength);
    LONG posSpan = std::max<LONG>(1, span - length_);
    g.thumb = g.track + LONG((long long)room * std::clamp<LONG>(pos_ - min_, 0, posSpan) / posSpan);
    return g;
  }
  // The highest position is the maximum less the thumb length, so 0 to 100 with length 10 stops at
  // 90. A length larger than the range leaves only the minimum.
  void Clamp() {
    pos_ = std::clamp<LONG>(pos_, min_, std::max(min_, max_ - length_));
    InvalidateUnits(nullptr);
  }
  // Fires the given event and then the one numbered directly after it, so ids passed here depend
  // on that numbering. Both fire even when clamping left the position unchanged, and the second
  // reads pos_ again, after any handler of the first has run.
  void Step(LONG delta, DWORD id) {
    pos_ += delta;
    Clamp();
    Fire(id);
    Fire(id + 1);
  }
  void Fire(DWORD id) {
    CComPtr<INVData> d = NewData();
    if (d)
      d->PutInt(L"nPos", pos_);
    FireEventCore(id, d);
  }
  LONG min_ = 0, max_ = 100, pos_ = 0, length_ = 10, step_ = 1;
  bool vertical_ = true;
  bool buttons_ = false;
  bool dragging_ = false;
  LONG grab_ = 0;
};

HRESULT CreateProgress(REFIID iid, void** o) {
  return CreateKind<Progress>(&kProgressKind, iid, o);
}
HRESULT CreateSlider(REFIID iid, void** o) {
  return CreateKind<Slider>(&kSliderKind, iid, o);
}
HRESULT CreateScrollBar(REFIID iid, void** o) {
  return CreateKind<ScrollBar>(&kScrollBarKind, iid, o);
}

}  // namespace

// The slider and scroll bar, which react to the mouse in DefaultMessage, carry kKindClickable; the
// progress bar does not.
const Kind kProgressKind{L"progress", IID_IHBProgressCtrl, kKindVisual | kKindControl, CreateProgress};
const Kind kSliderKind{L"slider", IID_IHBSlider, kKindVisual | kKindClickable | kKindControl, CreateSlider};
const Kind kScrollBarKind{L"scrollbar", IID_IHBScrollBar, kKindVisual | kKindClickable | kKindControl,
                          CreateScrollBar};

}  // namespace hb
