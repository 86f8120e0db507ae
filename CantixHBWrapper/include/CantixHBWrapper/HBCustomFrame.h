/*
 * Adds message and measuring interfaces to the element layer and lets the base object do the work
 * behind them. Listener calls pass straight through, while message records and measured sizes are
 * converted between units on the way. Measuring runs from CalcSize through the virtual OnCalcSize
 * to the base, so a derived control can replace the measuring and keep the conversion. The base's
 * part is looked up on each call, and its absence ends in an assertion and E_FAIL.
 */
#pragma once
// The frame layer of a custom control: frame members, message supporter and message handler parts, and the
// measuring hook OnCalcSize. Message handling goes to the base after its record is put into the caller's units;
// a control that replaces OnMessage calls THBCustomFrame::OnMessage for what it does not handle.
#include <CantixHBWrapper/HBCustomElement.h>
#include <Common/DPI.h>

template <class I, class TBase>
class THBCustomFrame : public THBCustomElement<I, TBase>,
                       public IHBMessageSupporter,
                       public IHBMessageHandler,
                       public IHBCalcSizeSupporter {
  using Element = THBCustomElement<I, TBase>;

 public:
  // Each added interface has its own IUnknown members; without these overrides they would stay
  // pure virtual and the class abstract.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return Element::QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return Element::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Element::Release(); }

#define HBCUSTOM_FRAME_FAIL(line) this->ForwardFail(L"HBCustomFrame", 122)
  HBCUSTOM_FORWARD_FRAME(HBCUSTOM_FRAME_FAIL);
#undef HBCUSTOM_FRAME_FAIL

  // ---- IHBMessageSupporter ----
  STDMETHODIMP AddMessageListener(IHBMessageListener* l) override {
    // The listener goes to the base unchanged and is not recorded here, so removal, count and
    // lookup below must ask the base too.
    auto p = this->template BasePart<IHBMessageSupporter>();
    return p ? p->AddMessageListener(l) : this->ForwardFail(L"HBCustomFrame", 125);
  }
  STDMETHODIMP RemoveMessageListener(IHBMessageListener* l) override {
    auto p = this->template BasePart<IHBMessageSupporter>();
    return p ? p->RemoveMessageListener(l) : this->ForwardFail(L"HBCustomFrame", 126);
  }
  STDMETHODIMP RemoveAllMessageListeners() override {
    auto p = this->template BasePart<IHBMessageSupporter>();
    return p ? p->RemoveAllMessageListeners() : this->ForwardFail(L"HBCustomFrame", 127);
  }
  STDMETHODIMP GetMessageListenerCount(LONG* count) override {
    auto p = this->template BasePart<IHBMessageSupporter>();
    return p ? p->GetMessageListenerCount(count) : this->ForwardFail(L"HBCustomFrame", 128);
  }
  STDMETHODIMP HasMessageListener(IHBMessageListener* l, BOOL* has) override {
    auto p = this->template BasePart<IHBMessageSupporter>();
    return p ? p->HasMessageListener(l, has) : this->ForwardFail(L"HBCustomFrame", 129);
  }

  // ---- IHBMessageHandler ----
  STDMETHODIMP OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, DWORD flags) override {
    auto p = this->template BasePart<IHBMessageHandler>();
    if (!p)
      return this->ForwardFail(L"HBCustomFrame", 137);
    // Converts the record in place, and only once a handler is known to exist; a failed lookup
    // leaves it untouched.
    Util::HB::DPI::HandleMessageScale(arg);
    return p->OnMessage(frame, arg, handled, result, flags);
  }
  STDMETHODIMP OnDefaultMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result,
                                DWORD flags) override {
    auto p = this->template BasePart<IHBMessageHandler>();
    if (!p)
      return this->ForwardFail(L"HBCustomFrame", 138);
    Util::HB::DPI::HandleMessageScale(arg);
    return p->OnDefaultMessage(frame, arg, handled, result, flags);
  }
  STDMETHODIMP GetMessageMask(DWORD* mask) override {
    // Answered here without asking the base: the mask is 0 for every control that does not
    // override this.
    if (!mask)
      return E_FAIL;
    *mask = 0;
    return S_OK;
  }

  // ---- IHBCalcSizeSupporter: hints into the caller's units, the hook, the answer back ----
  STDMETHODIMP CalcSize(LONG cx, LONG cy, SIZE* size) override {
    if (Util::HB::DPI::IsScaleIgnore()) {
      // -1 is passed on as it is, not as a length: with cx = -1 and cy = 300 only cy is converted.
      if (cx != -1)
        cx = Util::HB::DPI::UnscaleLONG(cx);
      if (cy != -1)
        cy = Util::HB::DPI::UnscaleLONG(cy);
    }
    HRESULT hr;
    {
      // Lives only for the hook call; the IsScaleIgnore test below runs after its destructor.
      CDPIScaleIgnoreResetHelper reset;
      hr = OnCalcSize(cx, cy, size);
    }
    if (size) {
      Util::HB::DPI::ScaleSIZE(size);
      // With scaling ignored the scaled size is returned; otherwise the scaling just done is taken
      // back.
      if (!Util::HB::DPI::IsScaleIgnore())
        Util::HB::DPI::UnscaleSIZE(size);
    }
    return hr;
  }
  // The measuring hook; the default measures the base.
  virtual HRESULT OnCalcSize(LONG cx, LONG cy, SIZE* size) {
    // An override receives hints that CalcSize has already converted and must not convert its
    // result itself.
    auto p = this->template BasePart<IHBCalcSizeSupporter>();
    return p ? p->CalcSize(cx, cy, size) : this->ForwardFail(L"HBCustomFrame", 133);
  }

 protected:
  void* FindInterface(REFIID riid) override {
    if (riid == IID_IHBMessageSupporter)
      return static_cast<IHBMessageSupporter*>(this);
    if (riid == IID_IHBMessageHandler)
      return static_cast<IHBMessageHandler*>(this);
    if (riid == IID_IHBCalcSizeSupporter)
      return static_cast<IHBCalcSizeSupporter*>(this);
    return Element::FindInterface(riid);
  }
};
