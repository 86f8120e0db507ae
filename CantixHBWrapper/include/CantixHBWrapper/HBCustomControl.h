/*
 * Puts event support on top of the frame layer by handing event calls to the base object. Each
 * event member asks the base anew for its event supporter, passes the arguments on unchanged and
 * returns the base's answer; if the base or that interface is absent, it asserts and answers
 * E_FAIL. No listener list is kept here, so adding, removing and firing all work on the base's
 * state.
 */
#pragma once
// The control layer of a custom control: control members and the event supporter part (events fired here reach
// the base's listeners, with the custom control as their sender).
#include <CantixHBWrapper/HBCustomFrame.h>

// Expands to a whole method body, so `call` is pasted behind `p->` and may use the method's
// parameter names. `p` holds a reference to the base's part until the call returns.
#define HBCUSTOM_EVENT_FORWARD(line, call)                                                \
  {                                                                                       \
    auto p = this->template BasePart<IHBEventSupporter>();                                \
    return p ? p->call : this->ForwardFail(L"HBCustomControl", line);                     \
  }

template <class I, class TBase>
class THBCustomControl : public THBCustomFrame<I, TBase>, public IHBEventSupporter {
  using Frame = THBCustomFrame<I, TBase>;

 public:
  // IHBEventSupporter brings IUnknown members of its own; these overrides lead them to the
  // object's single count.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return Frame::QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return Frame::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Frame::Release(); }

// Whatever line is passed in, the assertion reports 44.
#define HBCUSTOM_CONTROL_FAIL(line) this->ForwardFail(L"HBCustomControl", 44)
  HBCUSTOM_FORWARD_CONTROL(HBCUSTOM_CONTROL_FAIL);
#undef HBCUSTOM_CONTROL_FAIL

  // ---- IHBEventSupporter ----
  STDMETHODIMP AddEventListener(DWORD id, IHBEventListener* l) override HBCUSTOM_EVENT_FORWARD(47, AddEventListener(id, l))
  STDMETHODIMP RemoveEventListener(DWORD id, IHBEventListener* l) override HBCUSTOM_EVENT_FORWARD(48, RemoveEventListener(id, l))
  STDMETHODIMP AddNamedEventListener(LPCSTR n, IHBEventListener* l) override HBCUSTOM_EVENT_FORWARD(49, AddNamedEventListener(n, l))
  STDMETHODIMP RemoveNamedEventListener(LPCSTR n, IHBEventListener* l) override HBCUSTOM_EVENT_FORWARD(50, RemoveNamedEventListener(n, l))
  STDMETHODIMP RemoveListenerFromAll(IHBEventListener* l) override HBCUSTOM_EVENT_FORWARD(51, RemoveListenerFromAll(l))
  STDMETHODIMP HasEventListener(DWORD id, BOOL* has) override HBCUSTOM_EVENT_FORWARD(52, HasEventListener(id, has))
  STDMETHODIMP GetEventListenerCount(DWORD id, LONG* n) override HBCUSTOM_EVENT_FORWARD(53, GetEventListenerCount(id, n))
  STDMETHODIMP EnableEvents(BOOL on) override HBCUSTOM_EVENT_FORWARD(54, EnableEvents(on))
  STDMETHODIMP FireEvent(DWORD id, INVData* data) override HBCUSTOM_EVENT_FORWARD(55, FireEvent(id, data))
  STDMETHODIMP FireNamedEvent(LPCSTR n, INVData* data) override HBCUSTOM_EVENT_FORWARD(56, FireNamedEvent(n, data))
  STDMETHODIMP PostEvent(DWORD id, INVData* data) override HBCUSTOM_EVENT_FORWARD(57, PostEvent(id, data))
  STDMETHODIMP GetEventsEnabled(BOOL* on) override HBCUSTOM_EVENT_FORWARD(58, GetEventsEnabled(on))
  STDMETHODIMP RemoveAllEventListeners() override HBCUSTOM_EVENT_FORWARD(60, RemoveAllEventListeners())

 protected:
  void* FindInterface(REFIID riid) override {
    // The cast selects the subobject for this interface, and InnerQueryInterface calls AddRef
    // through exactly that pointer.
    if (riid == IID_IHBEventSupporter)
      return static_cast<IHBEventSupporter*>(this);
    return Frame::FindInterface(riid);
  }
};
