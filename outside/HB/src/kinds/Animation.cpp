/*
 * Interpolates the opacity, position or rectangle of a target element, or of its window when the
 * target is a window root. It has no timer of its own: the caller runs Begin, which applies the
 * values at 0 and reports the start, then Step for each fraction, then Finish. Finish reports the
 * end but applies no values, so the final ones need a Step at 1 before it. running_ counts the
 * runs begun and not yet finished, while last_ remembers just the latest target.
 */
#include "kinds/Animation.h"

#include <algorithm>
#include <cmath>

#include "core/Attr.h"
#include "core/Kinds.h"
#include "window/Window.h"

namespace hb {
namespace {

// Rounds to the nearest whole number, halves away from zero: 0 to 255 at 0.5 gives 127.5 and so
// 128.
LONG Lerp(LONG a, LONG b, double f) {
  return LONG(std::lround(a + (b - a) * f));
}

HRESULT CreateAnimation(REFIID iid, void** o) {
  return CreateKind<Animation>(&kAnimationKind, iid, o);
}

}  // namespace

const Kind kAnimationKind{L"animation", IID_IHBAnimation, 0, CreateAnimation};

Animation* Animation::From(IUnknown* object) {
  Element* e = CoreOf(object);
  return e && e->GetKind() == &kAnimationKind ? static_cast<Animation*>(e) : nullptr;
}

void Animation::Begin(Element* target) {
  ++running_;
  last_.Reset(target);
  // Without a given range both ends become the target's present rectangle, so nothing collapses to
  // zero. rectSet_ stays false, so the next Begin reads the rectangle afresh. A window root with a
  // window is read in screen coordinates.
  if (kind_name_ == L"rect" && !rectSet_ && target) {
    RECT now = target->IsWindowRoot() && target->OwnWindow()->Hwnd() ? RECT{} : target->RectInParent();
    if (target->IsWindowRoot() && target->OwnWindow()->Hwnd())
      GetWindowRect(target->OwnWindow()->Hwnd(), &now);
    rectFrom_ = rectTo_ = now;
  }
  Step(target, 0);
  // A sink may release the animation or change the sink list while it is called, so the object is
  // held and a copy is walked.
  CComPtr<IUnknown> keep(static_cast<IUnknown*>(Face()));
  std::vector<CComPtr<IHBAnimationEvent>> sinks = sinks_;
  for (auto& s : sinks)
    s->OnAnimationEvent(target ? target->Face() : nullptr, HBANIEVT_START, 0);
}

void Animation::Step(Element* t, double f) {
  if (!t || !t->Alive())
    return;
  f = std::clamp(f, 0.0, 1.0);
  Window* w = t->IsWindowRoot() ? t->OwnWindow() : nullptr;
  if (kind_name_ == L"alpha") {
    BYTE a = BYTE(std::clamp<LONG>(Lerp(alphaFrom_, alphaTo_, f), 0, 255));
    if (w)
      w->SetOpacity(a);
    else
      t->PutAlpha(a);
  } else if (kind_name_ == L"rect" || kind_name_ == L"pos") {
    RECT r{Lerp(rectFrom_.left, rectTo_.left, f), Lerp(rectFrom_.top, rectTo_.top, f),
           Lerp(rectFrom_.right, rectTo_.right, f), Lerp(rectFrom_.bottom, rectTo_.bottom, f)};
    // A move uses the left and top of the interpolated rectangle and leaves the size alone.
    if (kind_name_ == L"pos") {
      if (w)
        w->SetScreenPos(r.left, r.top);
      else
        t->PutLocation(r.left, r.top);
    } else if (w) {
      w->SetScreenRect(r);
    } else {
      t->PutFrameRect(r);
    }
  }
}

void Animation::Finish(Element* target, LONG type) {
  if (running_ > 0)
    --running_;
  CComPtr<IUnknown> keep(static_cast<IUnknown*>(Face()));
  std::vector<CComPtr<IHBAnimationEvent>> sinks = sinks_;
  for (auto& s : sinks) {
    // The copy may still hold a sink that an earlier sink has just removed; it is skipped. One
    // added meanwhile waits for the next event.
    if (std::none_of(sinks_.begin(), sinks_.end(), [&](auto& x) { return x.p == s.p; }))
      continue;
    s->OnAnimationEvent(target ? target->Face() : nullptr, type, 0);
  }
}

STDMETHODIMP Animation::get_AnimationKind(BSTR* kind) {
  return CopyOut(kind_name_, kind);
}

STDMETHODIMP Animation::put_AnimationKind(LPCWSTR kind) {
  std::wstring k = kind ? kind : L"";
  if (k != L"alpha" && k != L"rect" && k != L"pos")
    return E_INVALIDARG;
  kind_name_ = k;
  return S_OK;
}

STDMETHODIMP Animation::get_Duration(LONG* ms) {
  if (!ms)
    return E_POINTER;
  *ms = ms_;
  return S_OK;
}

STDMETHODIMP Animation::put_Duration(LONG ms) {
  if (ms < 0)
    return E_INVALIDARG;
  ms_ = ms;
  return S_OK;
}

STDMETHODIMP Animation::put_AlphaRange(LONG from, LONG to) {
  alphaFrom_ = std::clamp<LONG>(from, 0, 255);
  alphaTo_ = std::clamp<LONG>(to, 0, 255);
  return S_OK;
}

STDMETHODIMP Animation::put_RectRange(RECT from, RECT to) {
  rectFrom_ = from;
  rectTo_ = to;
  rectSet_ = true;
  return S_OK;
}

STDMETHODIMP Animation::get_Running(BOOL* running) {
  if (!running)
    return E_POINTER;
  *running = running_ > 0;
  return S_OK;
}

// Reaches the run through the window of the latest target. The count is not lowered here but in
// Finish.
STDMETHODIMP Animation::Stop() {
  Element* t = last_.get();
  Window* w = t ? t->WindowOf() : nullptr;
  if (!w || running_ == 0)
    return S_FALSE;
  w->StopAnimation(this);
  return S_OK;
}

STDMETHODIMP Animation::AddEventSink(IHBAnimationEvent* sink) {
  if (!sink)
    return E_POINTER;
  for (auto& s : sinks_)
    if (s.p == sink)
      return S_FALSE;
  sinks_.emplace_back(sink);
  return S_OK;
}

STDMETHODIMP Animation::RemoveEventSink(IHBAnimationEvent* sink) {
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](auto& s) { return s.p == sink; });
  if (it == sinks_.end())
    return S_FALSE;
  sinks_.erase(it);
  return S_OK;
}

// A number or rectangle that does not parse fails its test and the name goes on to the base class.
// An unknown kind or a negative duration leaves the old value, yet counts as handled.
bool Animation::ApplyAttribute(const std::wstring& name, const std::wstring& v) {
  LONG n = 0;
  RECT r{};
  if (name == L"kind"sv)
    put_AnimationKind(v.c_str());
  else if (name == L"ms"sv && ParseInt(v, &n))
    put_Duration(n);
  else if (name == L"from"sv && ParseInt(v, &n))
    alphaFrom_ = std::clamp<LONG>(n, 0, 255);
  else if (name == L"to"sv && ParseInt(v, &n))
    alphaTo_ = std::clamp<LONG>(n, 0, 255);
  else if (name == L"fromRect"sv && ParseRect(v, &r)) {
    // Either end alone turns off the fallback in Begin; the other keeps its value, all zero by
    // default.
    rectFrom_ = r;
    rectSet_ = true;
  } else if (name == L"toRect"sv && ParseRect(v, &r)) {
    rectTo_ = r;
    rectSet_ = true;
  } else
    return TElementPart::ApplyAttribute(name, v);
  return true;
}

}  // namespace hb
