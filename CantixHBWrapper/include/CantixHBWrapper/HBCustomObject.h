#pragma once
// Creating custom controls: directly (one reference, no registry), or by class id through the module's class
// factory (DllGetClassObject of libCantixHBWrapper.so), alone or inside an outer object. RegisterCustomControls
// writes every class of the module to HKEY_CLASSES_ROOT (class id, ProgIDs "Name.Name.1" and "Name.Name",
// description "Name Object") so that layouts can name them.
#include <CantixHBWrapper/HBAssert.h>
#include <win/com.h>

#include <new>

// The module's COM entry points (also reached through HKEY_CLASSES_ROOT by class id).
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();
extern "C" HRESULT DllRegisterServer();

namespace hbwrapper {

// Writes the module's classes to HKEY_CLASSES_ROOT. S_OK, or the registry's failure.
HRESULT RegisterCustomControls();

// The inner IUnknown of an aggregated control: it alone counts the object's references.
template <class T>
class CustomAggregate : public IUnknown {
 public:
  explicit CustomAggregate(T* object) : object_(object) {}
  virtual ~CustomAggregate() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      if (!ppv)
        return E_POINTER;
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return object_->InnerQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      object_->InnerAddRef();
      object_->InnerRelease();
      delete this;
    }
    return left;
  }

 private:
  T* object_;
  ULONG refs_ = 0;
};

// The class factory's creation steps.
template <class T>
HRESULT CreateCustomInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown)
    return CLASS_E_NOAGGREGATION;
  T* object = new (std::nothrow) T();
  if (!object)
    return E_OUTOFMEMORY;
  if (outer) {
    object->SetOuterUnknown(outer);
    auto* inner = new (std::nothrow) CustomAggregate<T>(object);
    if (!inner) {
      object->InnerAddRef();
      object->InnerRelease();
      return E_OUTOFMEMORY;
    }
    return inner->QueryInterface(riid, ppv);
  }
  object->InnerAddRef();
  HRESULT hr = object->InnerQueryInterface(riid, ppv);
  object->InnerRelease();  // a failed query destroys the object
  return hr;
}

// Direct creation: a new object with one reference. FALSE after the assertion "FALSE" (source Util) when the
// out pointer is null or the object cannot be made.
template <class T>
BOOL CreateCustomObject(T** out) {
  if (!out) {
    Assert(L"FALSE", L"Util", 200);
    return FALSE;
  }
  *out = new (std::nothrow) T();
  if (!*out) {
    Assert(L"FALSE", L"Util", 208);
    return FALSE;
  }
  (*out)->InnerAddRef();
  return TRUE;
}

}  // namespace hbwrapper
