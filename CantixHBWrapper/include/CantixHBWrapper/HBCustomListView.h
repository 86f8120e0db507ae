#pragma once
// The list-view layer of a custom control whose base is the engine's list view: list members and the event
// listener part, both handed to the base list.
#include <CantixHBWrapper/HBCustomControl.h>

template <class I, class TBase>
class THBCustomListView : public THBCustomControl<I, TBase>, public IHBEventListener {
  using Control = THBCustomControl<I, TBase>;

 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return Control::QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return Control::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Control::Release(); }

#define HBCUSTOM_LISTVIEW_FAIL(line) this->ForwardFail(L"HBCustomListView", 13)
  HBCUSTOM_FORWARD_LISTVIEW(HBCUSTOM_LISTVIEW_FAIL);
#undef HBCUSTOM_LISTVIEW_FAIL

  // ---- IHBEventListener ----
  STDMETHODIMP OnEvent(DWORD id, IHBElement* sender, INVData* data) override {
    auto p = this->template BasePart<IHBEventListener>();
    return p ? p->OnEvent(id, sender, data) : this->ForwardFail(L"HBCustomListView", 11);
  }
  STDMETHODIMP OnNamedEvent(LPCSTR name, IHBElement* sender, INVData* data) override {
    auto p = this->template BasePart<IHBEventListener>();
    return p ? p->OnNamedEvent(name, sender, data) : this->ForwardFail(L"HBCustomListView", 12);
  }

 protected:
  void* FindInterface(REFIID riid) override {
    if (riid == IID_IHBListView)
      return static_cast<I*>(this);
    if (riid == IID_IHBEventListener)
      return static_cast<IHBEventListener*>(this);
    return Control::FindInterface(riid);
  }
};
