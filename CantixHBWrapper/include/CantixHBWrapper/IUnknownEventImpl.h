#pragma once
// The base of objects the engine calls without owning them (timer owners): QueryInterface answers IUnknown and
// the one interface I (id `iid`) with the object itself; AddRef and Release count nothing and answer 1, because
// the object's life is its owner's business (it erases its engine registrations before it goes).
#include <win/com.h>

template <class I, const GUID& iid>
class IUnknownEventImpl : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == iid) {
      *ppv = static_cast<I*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

 protected:
  IUnknownEventImpl() = default;
  IUnknownEventImpl(const IUnknownEventImpl&) = default;
  IUnknownEventImpl& operator=(const IUnknownEventImpl&) = default;
  virtual ~IUnknownEventImpl() = default;
};
