#pragma once
// The bottom layer of a custom control: an object that is an engine element of its own (primary interface I, a
// kind derived from TBase) while the engine's default object of kind TBase, the base object, does the work.
// Every element member the control does not replace goes unchanged to the base; with no base it reports the
// assertion "FALSE" (source HBCustomElement) and answers E_FAIL. Reference counts are plain (UI thread); an
// object created inside an outer object hands its IUnknown members to the outer one.
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/HBCustomForwarders.h>
#include <HB/HB.h>
#include <win/com.h>

namespace hbwrapper {
// Locks that live custom controls hold on the module (DllCanUnloadNow answers S_FALSE while any is held).
void LockCustomModule(bool lock);
}  // namespace hbwrapper

template <class I, class TBase>
class THBCustomElement : public I, public INVDump {
 public:
  THBCustomElement() {
    hbwrapper::LockCustomModule(true);
    // The engine takes the base kind's interface id as its class id too; a failure leaves m_pBase null.
    Util::HB::CreateObject(win::uuidof<TBase>(), win::uuidof<TBase>(), reinterpret_cast<void**>(&m_pBase.p));
    THBCustomElement::put_Outer(static_cast<I*>(this));
  }
  THBCustomElement(const THBCustomElement&) = delete;
  THBCustomElement& operator=(const THBCustomElement&) = delete;
  virtual ~THBCustomElement() {
    m_pBase.Release();
    hbwrapper::LockCustomModule(false);
  }

  // ---- IUnknown: the outer object's when aggregated ----
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return outer_ ? outer_->QueryInterface(riid, ppv) : InnerQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_ ? outer_->AddRef() : InnerAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_ ? outer_->Release() : InnerRelease(); }

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
      return E_POINTER;
    *ppv = riid == IID_IUnknown ? static_cast<IUnknown*>(static_cast<I*>(this)) : FindInterface(riid);
    if (!*ppv)
      return E_NOINTERFACE;
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
  }
  ULONG InnerAddRef() { return ++refs_; }
  ULONG InnerRelease() {
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  // Aggregation: from now on IUnknown members go to `outer` (not referenced).
  void SetOuterUnknown(IUnknown* outer) { outer_ = outer; }

  // ---- IDispatch: no type information ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count)
      *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // ---- INVDump: the base's picture, S_FALSE without one ----
  STDMETHODIMP Dump(BSTR* text) override {
    CComQIPtr<INVDump> dump(static_cast<IUnknown*>(m_pBase.p));
    return dump ? dump->Dump(text) : S_FALSE;
  }

#define HBCUSTOM_ELEMENT_FAIL(line) this->ForwardFail(L"HBCustomElement", 222)
  HBCUSTOM_FORWARD_ELEMENT(HBCUSTOM_ELEMENT_FAIL);
#undef HBCUSTOM_ELEMENT_FAIL

 protected:
  // The interface `riid` of the object (its own layers' parts), null when it has none.
  virtual void* FindInterface(REFIID riid) {
    if (riid == win::uuidof<I>() || riid == win::uuidof<TBase>() || riid == IID_IHBControl ||
        riid == IID_IHBFrame || riid == IID_IHBElement || riid == IID_IDispatch)
      return static_cast<I*>(this);
    if (riid == IID_INVDump)
      return static_cast<INVDump*>(this);
    return nullptr;
  }
  HRESULT ForwardFail(LPCWSTR source, int line) {
    hbwrapper::Assert(L"FALSE", source, line);
    return E_FAIL;
  }
  // A secondary interface of the base, asked for on every call (nothing is cached).
  template <class S>
  CComPtr<S> BasePart() {
    CComQIPtr<S> part(static_cast<IUnknown*>(m_pBase.p));
    return CComPtr<S>(part.p);
  }

  CComPtr<TBase> m_pBase;

 private:
  IUnknown* outer_ = nullptr;
  ULONG refs_ = 0;
};
