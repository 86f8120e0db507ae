#pragma once
// The animation kind: an element of a layout that steps the element it is started on (HB/HBElement.h).
#include <string>
#include <vector>

#include "core/ElementImpl.h"

namespace hb {

class Animation : public TElementPart<IHBAnimation> {
 public:
  using TElementPart::TElementPart;
  // The animation behind an interface pointer (null: none of the engine's).
  static Animation* From(IUnknown* object);

  // The window steps it: the first values, one step at f in [0, 1], the end (HBANIEVT_END or _STOP).
  void Begin(Element* target);
  void Step(Element* target, double f);
  void Finish(Element* target, LONG type);
  LONG DurationMs() const { return ms_; }

  STDMETHODIMP get_AnimationKind(BSTR* kind) override;
  STDMETHODIMP put_AnimationKind(LPCWSTR kind) override;
  STDMETHODIMP get_Duration(LONG* ms) override;
  STDMETHODIMP put_Duration(LONG ms) override;
  STDMETHODIMP put_AlphaRange(LONG from, LONG to) override;
  STDMETHODIMP put_RectRange(RECT from, RECT to) override;
  STDMETHODIMP get_Running(BOOL* running) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP AddEventSink(IHBAnimationEvent* sink) override;
  STDMETHODIMP RemoveEventSink(IHBAnimationEvent* sink) override;

  bool ApplyAttribute(const std::wstring& name, const std::wstring& value) override;
  std::wstring DumpDetail() override { return kind_name_ + L" " + std::to_wstring(ms_) + L"ms"; }

 private:
  std::wstring kind_name_ = L"alpha";
  LONG ms_ = 200;
  LONG alphaFrom_ = 0, alphaTo_ = 255;
  RECT rectFrom_{0, 0, 0, 0}, rectTo_{0, 0, 0, 0};
  bool rectSet_ = false;
  std::vector<CComPtr<IHBAnimationEvent>> sinks_;
  int running_ = 0;
  ElementRef last_;
};

}  // namespace hb
