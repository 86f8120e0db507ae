#pragma once
// A reference-counted COM object over one or more engine interfaces, for the engine's own objects and for the
// sinks and controls that other libraries hand to it.
//
// Util::Com::TObject<I1, I2, ...> answers QueryInterface for IUnknown (as I1) and for each listed interface (by
// win::uuidof), counts references with atomic operations and deletes itself when the count falls to 0. An
// object starts with one reference, held by its creator: `auto* o = new Foo;` then hand it out and Release it.
// Every member may be called from any thread; the object's own state is the derived class's to guard.
#include <win/com.h>

#include <atomic>
#include <type_traits>

namespace Util::Com {

template <class First, class... Rest>
class TObject : public First, public Rest... {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr)
      return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!Find<First, Rest...>(riid, ppv)) {
      return QueryOther(riid, ppv);
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1) + 1; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  // Interfaces beyond the listed ones (an outer object, a base interface): set *ppv with a reference and
  // answer S_OK, or answer E_NOINTERFACE.
  virtual HRESULT QueryOther(REFIID riid, void** ppv) { return E_NOINTERFACE; }

 private:
  template <class I, class... More>
  bool Find(REFIID riid, void** ppv) {
    if (riid == win::uuidof<I>()) {
      *ppv = static_cast<I*>(this);
      // The reference is added by the caller of Find.
      return true;
    }
    if constexpr (sizeof...(More) > 0)
      return Find<More...>(riid, ppv);
    return false;
  }

  std::atomic<ULONG> refs_{1};
};

}  // namespace Util::Com
