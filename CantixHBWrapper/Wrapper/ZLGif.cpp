/*
 * Animates a picture strip whose frames lie side by side, by shifting a child image left one frame
 * width at a time. put_image resets the position and starts a one-shot timer; OnTick re-arms it
 * and advances current_ when enough time has passed. Image, frame count, delay and frame width
 * usually come from LoadAttributes.
 */
#include <CantixHBWrapper/ZLGif.h>
#include <win/thread.h>

CZLGif::CZLGif() {
  auto* sink = new CHBTimerSink<CZLGif>(this);
  sink->FOnTimer = FWeakCallback<HRESULT(UINT)>(this, &CZLGif::OnTick);
  timer_.Attach(sink);
  NVTimer::EraseTimerCallback(sink, 0);
}

CZLGif::~CZLGif() {
  if (auto* sink = timer_.get()) {
    // Callback and timer are cut off first, so that no tick finds the fields below already reset.
    sink->FOnTimer = {};
    NVTimer::EraseTimerCallback(sink, 0);
  }
  playing_ = FALSE;
  frameCount_ = current_ = delay_ = 0;
  image_.Empty();
  timer_.Release();
  child_.Release();
}

// In milliseconds and at least 100: a delay_ of 40 gives 100, one of 250 stays. A frame outside
// the strip also gets 100, which keeps the timer going while frameCount_ is still 0.
UINT CZLGif::Delay(long frame) const {
  if (frame < 0 || frame >= frameCount_)
    return 100;
  return delay_ < 100 ? 100 : static_cast<UINT>(delay_);
}

STDMETHODIMP CZLGif::Create(IHBElement* parent, INVData* initData) {
  if (!child_) {
    // The image may have been set before the child existed, so its name is handed over here.
    if (Util::HB::CreateObject(IID_IHBImageStatic, IID_IHBImageStatic, reinterpret_cast<void**>(&child_.p)) &&
        child_)
      child_->put_Config(image_.m_str ? image_.m_str : L"");
  }
  if (child_)
    Control::AddFrame(child_, 0);
  return Control::Create(parent, initData);
}

STDMETHODIMP CZLGif::LoadAttributes(INVData* attributes) {
  if (!attributes)
    return S_FALSE;
  Control::LoadAttributes(attributes);
  LPWSTR text = nullptr;
  if (Util::Metadata::Get(attributes, L"image", &text) && text)
    put_image(text);
  // Reached with or without an image attribute; text starts as null for that case.
  Util::Metadata::FreeData(text);
  INT v = 0;
  if (Util::Metadata::Get(attributes, L"frameCount", &v))
    put_frameCount(v);
  if (Util::Metadata::Get(attributes, L"delayTime", &v))
    delay_ = v;
  if (Util::Metadata::Get(attributes, L"frameWidth", &v))
    frameWidth_ = v;
  return S_OK;
}

STDMETHODIMP CZLGif::get_image(BSTR* name) {
  if (name)
    *name = SysAllocString(image_.m_str ? image_.m_str : L"");
  return S_OK;
}

STDMETHODIMP CZLGif::put_image(const wchar_t* name) {
  image_ = name;
  if (child_) {
    child_->put_Config(image_.m_str ? image_.m_str : L"");
    child_->Reload();
  }
  playing_ = TRUE;
  current_ = 0;
  // Erasing the pending timeout first keeps one chain of ticks running, however often the image
  // changes.
  NVTimer::EraseTimerCallback(timer_.get(), 0);
  NVTimer::SetTimeout(Delay(0), timer_.get(), 1);
  Control::Invalidate(nullptr);
  return S_OK;
}

STDMETHODIMP CZLGif::get_frameCount(long* count) {
  if (count)
    *count = frameCount_;
  return S_OK;
}

STDMETHODIMP CZLGif::put_frameCount(long count) {
  frameCount_ = count;
  return S_OK;
}

HRESULT CZLGif::OnTick(UINT) {
  // Re-armed first: the timer runs for the life of the image, also while nothing moves.
  NVTimer::SetTimeout(Delay(current_), timer_.get(), 1);
  BOOL visible = FALSE;
  Control::get_Visible(&visible);
  if (!visible || frameCount_ <= 0)
    return S_OK;
  DWORD now = GetTickCount();
  if (current_ >= frameCount_ || !playing_)
    return S_OK;
  // Unsigned subtraction stays right when GetTickCount wraps to zero after about 49.7 days.
  if (now - lastAdvance_ < Delay(current_))
    return S_OK;
  // Wraps to the start: with 5 frames, 4 is followed by 0. At a frameWidth_ of 20, frame 3 puts
  // the child at x = -60.
  current_ = (current_ + 1) % frameCount_;
  if (child_)
    child_->put_Location(-(frameWidth_ * current_), 0);
  lastAdvance_ = now;
  Control::Invalidate(nullptr);
  return S_OK;
}
