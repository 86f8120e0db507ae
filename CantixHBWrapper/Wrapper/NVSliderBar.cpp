/*
 * Draws a horizontal slider from textures and turns mouse input into position changes and events.
 * Create loads the textures, LoadAttributes and the property setters fill in the values, and
 * OnMessage handles the pointer, painting and resizing. Positions are counted on a scale from 0 to
 * range_, and the thumb's width is taken off the element's width when pixels and values are
 * converted. thumb_ caches the thumb's rectangle for both painting and hit testing, so code that
 * changes position_ or range_ calls PlaceThumb afterwards. The setters fire no events; those come
 * from the mouse handling.
 */
#include <CantixHBWrapper/NVSliderBar.h>

namespace {

// The order must match the textures array in LoadTextures and the fixed loaded_ indexes in Paint:
// 0 to 2 are the bars, 3 to 6 the thumb states, 7 the chorus marker.
const wchar_t* const kTextureKeys[8] = {
    L"SliderBar_BG_Texture",          L"SliderBar_Progress_Texture",       L"SliderBar_BufferProgress_Texture",
    L"SliderBar_Thumb_Normal_Texture", L"SliderBar_Thumb_Over_Texture",     L"SliderBar_Thumb_Down_Texture",
    L"SliderBar_Thumb_Disabled_Texture", L"SliderBar_ChorusArea_Texture"};

// The line is a number passed by the caller, not __LINE__, so the logged value does not move when
// this file is edited.
HRESULT NullOut(int line, LPCWSTR what = L"pVal") {
  hbwrapper::LogAssert(L"SliderBar", line, what);
  return E_POINTER;
}

// Right and bottom edges are outside: for a rectangle from 100 to 120, x = 100 hits and x = 120
// misses.
bool Inside(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

// With onlyGiven set, a missing or empty name keeps the texture already in place; otherwise Load
// is called for each of the eight slots. loaded_ records that Load was called, not that it
// succeeded.
void CNVSliderBar::LoadTextures(INVData* data, bool onlyGiven) {
  CPWHBTexture* textures[8] = {&bg_, &played_, &buffered_, &thumbNormal_,
                               &thumbOver_, &thumbDown_, &thumbDisabled_, &chorus_};
  for (int i = 0; i < 8; ++i) {
    LPCWSTR name = nullptr;
    data->GetString(kTextureKeys[i], &name);
    if (onlyGiven && (!name || !*name))
      continue;
    textures[i]->Load(name);
    loaded_[i] = true;
  }
}

// The first call creates the base control and loads the full texture set. Later calls only swap
// the textures named in initData, which allows reskinning.
STDMETHODIMP CNVSliderBar::Create(IHBElement* parent, INVData* initData) {
  if (!initialised_) {
    // Set before the data check, so the base is created once even if this call then fails.
    initialised_ = TRUE;
    Control::Create(parent, initData);
    Control::put_InputSwitch(TRUE);
    if (!initData) {
      hbwrapper::LogAssert(L"SliderBar", 75, L"pInitData");
      return E_FAIL;
    }
    LoadTextures(initData, false);
  } else {
    if (!initData) {
      hbwrapper::LogAssert(L"SliderBar", 111, L"pInitData");
      return E_FAIL;
    }
    LoadTextures(initData, true);
  }
  InvalidateAll();
  return S_OK;
}

STDMETHODIMP CNVSliderBar::LoadAttributes(INVData* attributes) {
  if (!attributes)
    return S_FALSE;
  // This engine reads an element's geometry (size, location, anchor) in the base's attribute loading, so the
  // base sees the attributes first; the slider's own ones are kept there as plain properties.
  Control::LoadAttributes(attributes);
  LPWSTR name = nullptr;
  if (Util::Metadata::Get(attributes, L"name", &name) && name)
    Control::put_Name(name);
  Util::Metadata::FreeData(name);
  // A null setter marks the two BOOL properties, whose setters have another signature and do not
  // fit the member pointer type.
  struct Setter {
    const wchar_t* key;
    HRESULT (CNVSliderBar::*set)(long);
  };
  INT v = 0;
  const Setter setters[] = {{L"progress", &CNVSliderBar::put_progress},
                            {L"seekProgress", &CNVSliderBar::put_seekProgress},
                            {L"tracking", nullptr},
                            {L"bufferProgress", &CNVSliderBar::put_bufferProgress},
                            {L"totalProgress", &CNVSliderBar::put_totalProgress},
                            {L"bufferBoundary", nullptr}};
  // An absent attribute leaves its property unchanged. Progress may come before totalProgress
  // because put_totalProgress places the thumb again. Null setters are told apart by the key's
  // first letter, so another BOOL entry needs its own branch here.
  for (const auto& s : setters) {
    if (!Util::Metadata::Get(attributes, s.key, &v))
      continue;
    if (s.set)
      (this->*s.set)(v);
    else if (s.key[0] == L't')
      put_tracking(v);
    else
      put_bufferBoundary(v);
  }
  return S_OK;
}

STDMETHODIMP CNVSliderBar::put_Enable(BOOL enable) {
  enabled_ = enable;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::get_Enable(BOOL* enable) {
  if (!enable)
    return NullOut(602);
  *enable = enabled_;
  return S_OK;
}

SIZE CNVSliderBar::ElementSize() {
  SIZE s{0, 0};
  Control::get_Size(&s);
  return s;
}

// Converts a client x to a value, treating x as the thumb's centre. With width 220, thumb 20 and
// range_ 1000, x = 110 gives (110 - 10) * 1000 / 200 = 500. Only the lower end is clamped here: x
// = 220 gives 1050, which the callers cut to range_.
long CNVSliderBar::PositionAt(long x, long fallback) {
  SIZE s = ElementSize();
  LONG tw = thumbNormal_.Width();
  // The thumb has no room to travel, and the division below would be by zero.
  if (s.cx == tw)
    return fallback;
  LONG v = (x - tw / 2) * range_ / (s.cx - tw);
  return v < 0 ? 0 : v;
}

void CNVSliderBar::SetPositionFromPointer(long x) {
  LONG v = PositionAt(x, 0);
  position_ = v > range_ ? range_ : v;
  pointerFlag_ = TRUE;
}

// Computes thumb_ from position_, range_ and the element's size. With width 220, thumb 20 and 500
// of 1000, left is 200 * 500 / 1000 = 100 and right is 120.
void CNVSliderBar::PlaceThumb() {
  if (position_ <= 0 || range_ <= 0)
    return;
  SIZE s = ElementSize();
  LONG tw = thumbNormal_.Width(), th = thumbNormal_.Height();
  RECT r;
  r.left = (s.cx - tw) * position_ / range_;
  r.top = s.cy / 2 - th / 2;
  r.right = r.left + tw;
  r.bottom = r.top + th;
  if (r.left < 0) {
    r.right -= r.left;
    r.left = 0;
  }
  // A position beyond range_ would push the thumb out: at 1100 of 1000 it spans 220 to 240 and is
  // moved back to 200 to 220.
  if (r.right > s.cx) {
    LONG d = r.right - s.cx;
    r.left -= d;
    r.right -= d;
  }
  thumb_ = r;
}

// Returns 0 for the normal look or onThumb (1 hover, 2 pressed). It tests against thumb_, so
// PlaceThumb has to run before it when the position has changed.
int CNVSliderBar::ThumbStateAt(POINT p, int onThumb) {
  return Inside(thumb_, p) ? onThumb : 0;
}

// Takes a snapshot of the four values, so update them before calling. Returns null when the record
// cannot be created, and the event is then fired with null data.
CComPtr<INVData> CNVSliderBar::ValueRecord() {
  CComPtr<INVData> data;
  if (!Util::Data::CreateNVData(&data.p) || !data) {
    hbwrapper::LogAssert(L"SliderBar", 522, L"Util::Data::CreateNVData(ppData) && *ppData");
    return data;
  }
  data->PutInt(L"SliderBar_Progress", position_);
  data->PutInt(L"SliderBar_BufferProgress", buffered_pos_);
  data->PutInt(L"SliderBar_TotalProgress", range_);
  data->PutInt(L"SliderBar_SeekProgress", seek_);
  return data;
}

void CNVSliderBar::FireWithValues(DWORD id) {
  CComPtr<INVData> data = ValueRecord();
  Fire(id, data);
}

// The message carries screen coordinates, while thumb_ and PositionAt work in client coordinates.
POINT CNVSliderBar::ClientPoint(const tagBaseArg* arg) {
  POINT p = HBArgPoint(arg);
  Util::HB::ScreenPoint2ClientPoint(static_cast<IHBFrame*>(static_cast<INVSliderBar*>(this)), &p);
  return p;
}

STDMETHODIMP CNVSliderBar::OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result,
                                     DWORD flags) {
  CComPtr<IHBElement> self;
  Control::get_Object(&self.p);
  CComQIPtr<IHBFrame> own(static_cast<IUnknown*>(self.p));
  // Only messages addressed to this element's own frame are handled here; the rest go to the base.
  if (!arg || !own || frame != own.p)
    return Control::OnMessage(frame, arg, handled, result, flags);
  // Marks the message as handled; both out pointers are optional.
  auto answer = [&](LRESULT r) {
    if (handled)
      *handled = TRUE;
    if (result)
      *result = r;
    return S_OK;
  };
  switch (arg->uMsg) {
    case HBMSG_MOUSEMOVE:
      if (enabled_) {
        POINT p = ClientPoint(arg);
        // The seek value follows the pointer even without a drag. If the thumb fills the whole
        // width, the old value is kept.
        LONG v = PositionAt(p.x, seek_);
        seek_ = v < 0 ? 0 : (v > range_ ? range_ : v);
        if (tracking_) {
          SetPositionFromPointer(p.x);
          PlaceThumb();
        }
        thumbState_ = ThumbStateAt(p, tracking_ ? 2 : 1);
        InvalidateAll();
        // Taken after the updates above, so both events carry the same new values.
        CComPtr<INVData> data = ValueRecord();
        Fire(SLIDERBAR_EVT_SEEKPROGRESSCHANGED, data);
        if (tracking_)
          Fire(SLIDERBAR_EVT_PROGRESSCHANGED, data);
      }
      return answer(0);
    case HBMSG_MOUSEENTER:
      if (enabled_) {
        CComPtr<INVData> data;
        if (!Util::Data::CreateNVData(&data.p) || !data) {
          hbwrapper::LogAssert(L"SliderBar", 394, L"Util::Data::CreateNVData(&pData) && pData");
          return answer(0);
        }
        LONG v = PositionAt(ClientPoint(arg).x, 0);
        data->PutInt(L"SliderBar_MouseEnter_Progress", v > range_ ? range_ : v);
        Fire(SLIDERBAR_EVT_MOUSEENTER, data);
      }
      return answer(0);
    case HBMSG_MOUSELEAVE:
      // Leaving the element ends a drag, even when the slider is disabled.
      tracking_ = FALSE;
      if (enabled_) {
        seek_ = 0;
        Fire(SLIDERBAR_EVT_SEEKPROGRESSCHANGED, nullptr);
        Fire(SLIDERBAR_EVT_MOUSELEAVE, nullptr);
        thumbState_ = 0;
        InvalidateAll();
      }
      return answer(0);
    case HBMSG_MOUSEWHEEL:
      if (enabled_) {
        CComPtr<INVData> data;
        if (!Util::Data::CreateNVData(&data.p) || !data) {
          hbwrapper::LogAssert(L"SliderBar", 425, L"Util::Data::CreateNVData(&pData) && pData");
          return answer(0);
        }
        // The wheel moves nothing here; listeners get the delta and decide.
        data->PutInt(L"SliderBar_MouseWheel_ZDelta", HBArgWheelDelta(arg));
        Fire(SLIDERBAR_EVT_MOUSEWHEEL, data);
      }
      return answer(0);
    case HBMSG_LBUTTONDOWN:
      if (enabled_) {
        POINT p = ClientPoint(arg);
        tracking_ = TRUE;
        SetPositionFromPointer(p.x);
        // The thumb jumps under the pointer first, so the hit test on the next line sees its new
        // place.
        PlaceThumb();
        thumbState_ = ThumbStateAt(p, 2);
        InvalidateAll();
        Fire(SLIDERBAR_EVT_LBUTTONDOWN, nullptr);
        FireWithValues(SLIDERBAR_EVT_PROGRESSCHANGED);
      }
      return answer(0);
    case HBMSG_LBUTTONUP:
      if (enabled_) {
        // Listeners get the release once: they only hide a tip and end their drag on it.
        tracking_ = FALSE;
        thumbState_ = ThumbStateAt(ClientPoint(arg), 1);
        InvalidateAll();
        Fire(SLIDERBAR_EVT_LBUTTONUP, nullptr);
      }
      return answer(0);
    case HBMSG_RENDER:
      return answer(Paint(static_cast<HPKCANVAS>(arg->p1)));
    case HBMSG_SIZECHANGED:
      PlaceThumb();
      return answer(0);
    default:
      return Control::OnMessage(frame, arg, handled, result, flags);
  }
}

// Paints from back to front: background, buffered bar, played bar, thumb, chorus marker. Without a
// positive range_ only the background is drawn.
LRESULT CNVSliderBar::Paint(HPKCANVAS canvas) {
  SIZE s = ElementSize();
  LONG W = s.cx, H = s.cy;
  if (W <= 0 || H <= 0)
    return 0;
  // The first paint places the thumb, as the size may not have been known when the values were
  // set.
  if (!thumbPlaced_) {
    thumbPlaced_ = TRUE;
    PlaceThumb();
  }
  if (loaded_[0]) {
    RECT all{0, 0, W, H};
    bg_.Paint(canvas, &all, nullptr, nullptr, nullptr, 0);
  }
  if (range_ <= 0)
    return 0;
  LONG tw = thumbNormal_.Width();
  if (buffered_pos_ > 0 && loaded_[2]) {
    // The bar ends at the thumb's centre: width 220, thumb 20 and 500 of 1000 give 200 * 500 /
    // 1000 + 10 = 110. From range_ upwards it fills the full width.
    LONG xb = buffered_pos_ >= range_ ? W : (W - tw) * buffered_pos_ / range_ + tw / 2;
    LONG bh = buffered_.Height();
    RECT dst{0, (H - bh) / 2, W, (H - bh) / 2 + bh};
    RECT clip{0, 0, xb, bh};
    buffered_.Paint(canvas, &dst, nullptr, nullptr, &clip, 0);
  }
  LONG ph = played_.Height();
  if (position_ > 0 && loaded_[1]) {
    LONG xp = position_ >= range_ ? W : (W - tw) * position_ / range_ + tw / 2;
    LONG pw = played_.Width();
    LONG t = (H - ph) / 2;
    // A bar longer than the texture stretches it from 0 to xp. Otherwise the texture keeps its
    // width and slides in from the left: xp = 110 with a 300 wide texture gives -190 to 110.
    RECT dst = xp > pw ? RECT{0, t, xp, t + ph} : RECT{xp - pw, t, xp, t + ph};
    RECT clip{0, 0, xp, ph};
    played_.Paint(canvas, &dst, nullptr, nullptr, &clip, 0);
  }
  CPWHBTexture* thumb = !enabled_ ? &thumbDisabled_
                        : thumbState_ == 2 ? &thumbDown_
                        : thumbState_ == 1 ? &thumbOver_
                                           : &thumbNormal_;
  // Must pick the same state as the thumb pointer above, as it guards that texture.
  int index = !enabled_ ? 6 : thumbState_ == 2 ? 5 : thumbState_ == 1 ? 4 : 3;
  if (loaded_[index]) {
    RECT r = thumb_;
    thumb->Paint(canvas, &r, nullptr, nullptr, nullptr, enabled_ ? 0 : 1);
  }
  if (chorusExtent_ > 0 && loaded_[7]) {
    // chorusPos_ is a percentage of the width: 40 on a width of 220 gives 88.
    LONG xc = static_cast<long>(W * chorusPos_ / 100.0);
    LONG ch = chorus_.Height();
    RECT dst{xc, (H - ph) / 2, xc + ch, ph};
    chorus_.Paint(canvas, &dst, nullptr, nullptr, nullptr, 0);
  }
  return 0;
}

// ---- INVSliderBar ----
STDMETHODIMP CNVSliderBar::get_seekProgress(long* v) {
  if (!v)
    return NullOut(636);
  *v = seek_;
  return S_OK;
}
// No repaint is needed, as Paint does not use seek_.
STDMETHODIMP CNVSliderBar::put_seekProgress(long v) {
  seek_ = v;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::get_progress(long* v) {
  if (!v)
    return NullOut(535);
  *v = position_;
  return S_OK;
}
// Fires no event, so a listener may write the value back without causing a loop. The value is not
// clamped; PlaceThumb and Paint cope with one above range_.
STDMETHODIMP CNVSliderBar::put_progress(long v) {
  if (v == position_)
    return S_OK;
  position_ = v;
  PlaceThumb();
  InvalidateAll();
  return S_OK;
}
STDMETHODIMP CNVSliderBar::get_bufferProgress(long* v) {
  if (!v)
    return NullOut(563);
  *v = buffered_pos_;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::put_bufferProgress(long v) {
  buffered_pos_ = v;
  InvalidateAll();
  return S_OK;
}
STDMETHODIMP CNVSliderBar::get_totalProgress(long* v) {
  if (!v)
    return NullOut(581);
  *v = range_;
  return S_OK;
}
// The thumb's place depends on the range, so it is computed again even though position_ stays the
// same.
STDMETHODIMP CNVSliderBar::put_totalProgress(long v) {
  range_ = v;
  PlaceThumb();
  InvalidateAll();
  return S_OK;
}
STDMETHODIMP CNVSliderBar::get_bufferBoundary(BOOL* v) {
  if (!v)
    return NullOut(619);
  *v = bufferBoundary_;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::put_bufferBoundary(BOOL v) {
  bufferBoundary_ = v;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::get_tracking(BOOL* v) {
  if (!v)
    return NullOut(652);
  *v = tracking_;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::put_tracking(BOOL v) {
  tracking_ = v;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::get_thumbRect(RECT* rect) {
  if (!rect) {
    // Unlike the other getters, a null pointer here gives S_FALSE, which SUCCEEDED accepts.
    hbwrapper::LogAssert(L"SliderBar", 669, L"rect");
    return S_FALSE;
  }
  *rect = thumb_;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::get_ChorusArea(long* position, long* extent) {
  if (position)
    *position = chorusPos_;
  if (extent)
    *extent = chorusExtent_;
  return S_OK;
}
STDMETHODIMP CNVSliderBar::put_ChorusArea(long position, long extent) {
  if (position != chorusPos_ || extent != chorusExtent_) {
    chorusPos_ = position;
    chorusExtent_ = extent;
    InvalidateAll();
  }
  return S_OK;
}
