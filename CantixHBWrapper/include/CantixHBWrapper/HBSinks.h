#pragma once
// The sink objects through which the engine calls this layer: event, element-destroy, message and animation
// sinks. A window, frame or control never implements the engine's listener interfaces itself; its helper (or,
// for a direct hook, the object itself) makes a sink, binds each of the sink's slots to a member function and
// hands the sink to the engine.
//
// A sink stores its owner word (the helper or owning object; 0 unbound) and one delegate per slot. Every call,
// in this order: an unbound or detached owner word reports the misuse through the engine's assertion and
// answers E_UNEXPECTED; a slot without delegate answers E_NOTIMPL; otherwise the bound member is called and its
// result answered. Holders (CHB*Ptr, CComSinkPtr) mark the sink detached when they release it, so a late call
// from the engine never reaches an owner that is gone. Sinks are made with new, counted atomically and deleted
// at the last Release. UI thread, like the engine's calls.
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/NVComPtr.h>
#include <Common/NVTimer.h>
#include <HB/HB.h>

#include <atomic>
#include <functional>
#include <tuple>
#include <type_traits>
#include <string>

// A member function of one object, called through a plain call. Holds the object pointer, not a reference.
template <class Sig>
class FWeakCallback;

template <class R, class... A>
class FWeakCallback<R(A...)> {
 public:
  FWeakCallback() = default;
  template <class T, class M>
  FWeakCallback(T* object, R (M::*member)(A...)) : object_(object) {
    static_assert(std::is_base_of_v<M, T>);
    call_ = [object, member](A... a) { return (static_cast<M*>(object)->*member)(a...); };
  }
  explicit operator bool() const { return static_cast<bool>(call_); }
  R operator()(A... a) const { return call_(a...); }
  const void* Object() const { return object_; }

 private:
  const void* object_ = nullptr;
  std::function<R(A...)> call_;
};

// The common part of every sink: the reference count, the owner word and the misuse check.
template <class Owner, class... I>
class CParamComObjectNoLock : public I... {
 public:
  explicit CParamComObjectNoLock(Owner* owner) : owner_(reinterpret_cast<uintptr_t>(owner)) {}
  CParamComObjectNoLock(const CParamComObjectNoLock&) = delete;
  CParamComObjectNoLock& operator=(const CParamComObjectNoLock&) = delete;
  virtual ~CParamComObjectNoLock() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown)
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    ((riid == win::uuidof<I>() ? (*ppv = static_cast<I*>(this), 0) : 0), ...);
    if (!*ppv)
      return E_NOINTERFACE;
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

  // Adds the detached mark to the owner word (once).
  void MarkDetached() { owner_ = ATL::NVMarked(owner_); }
  bool IsDetached() const { return ATL::NVIsMarked(owner_); }
  Owner* GetOwner() const { return ATL::NVIsMarked(owner_) ? nullptr : reinterpret_cast<Owner*>(owner_); }

 protected:
  // Step 1 of every call: false (after the misuse report) for an unbound or detached owner.
  bool CheckOwner() const {
    if (owner_ != 0 && !ATL::NVIsMarked(owner_))
      return true;
    std::wstring text = L"ComSink使用不当:" + hbwrapper::TypeName(typeid(Owner)) + L"没有把ComSink从Source中移除";
    hbwrapper::Assert(text.c_str(), L"ComSink", __LINE__);
    return false;
  }
  template <class D, class... A>
  HRESULT Call(const D& delegate, A... a) const {
    if (!CheckOwner())
      return E_UNEXPECTED;
    if (!delegate)
      return E_NOTIMPL;
    return delegate(a...);
  }

 private:
  using First = std::tuple_element_t<0, std::tuple<I...>>;
  std::atomic<ULONG> refs_{1};
  uintptr_t owner_;
};

// Element events: numeric and named.
template <class H>
class CHBEventListener : public CParamComObjectNoLock<H, IHBEventListener> {
 public:
  using CParamComObjectNoLock<H, IHBEventListener>::CParamComObjectNoLock;
  STDMETHODIMP OnEvent(DWORD eventId, IHBElement* sender, INVData* data) override {
    return this->Call(FOnHBEvent, eventId, sender, data);
  }
  STDMETHODIMP OnNamedEvent(LPCSTR name, IHBElement* sender, INVData* data) override {
    return this->Call(FOnHBNameEvent, name, sender, data);
  }
  FWeakCallback<HRESULT(DWORD, IHBElement*, INVData*)> FOnHBEvent;
  FWeakCallback<HRESULT(LPCSTR, IHBElement*, INVData*)> FOnHBNameEvent;
};

template <class H>
class CHBElementDestroyListener : public CParamComObjectNoLock<H, IHBElementDestroyListener> {
 public:
  using CParamComObjectNoLock<H, IHBElementDestroyListener>::CParamComObjectNoLock;
  STDMETHODIMP OnElementDestroy(IHBElement* element) override { return this->Call(FOnHBElementDestroy, element); }
  FWeakCallback<HRESULT(IHBElement*)> FOnHBElementDestroy;
};

// Message records after (FOnMessage) and before (FPreMessage) the engine handles them.
template <class T>
class CHBMessageListener : public CParamComObjectNoLock<T, IHBMessageListener> {
 public:
  using Slot = FWeakCallback<HRESULT(IHBFrame*, tagBaseArg*, BOOL*, LRESULT*, BOOL*)>;
  using CParamComObjectNoLock<T, IHBMessageListener>::CParamComObjectNoLock;
  STDMETHODIMP OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override {
    return this->Call(FOnMessage, frame, arg, handled, result, def);
  }
  STDMETHODIMP PreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override {
    return this->Call(FPreMessage, frame, arg, handled, result, def);
  }
  Slot FOnMessage;
  Slot FPreMessage;
};

template <class T>
class CHBAnimationEvent : public CParamComObjectNoLock<T, IHBAnimationEvent> {
 public:
  using CParamComObjectNoLock<T, IHBAnimationEvent>::CParamComObjectNoLock;
  STDMETHODIMP OnAnimationEvent(IHBElement* element, LONG type, LONG param) override {
    return this->Call(FOnEvent, element, type, param);
  }
  FWeakCallback<HRESULT(IHBElement*, LONG, LONG)> FOnEvent;
};

// Engine timers of an object that is no timer window (a custom control); a late tick reports the misuse.
template <class T>
class CHBTimerSink : public CParamComObjectNoLock<T, INVTimerCallback> {
 public:
  using CParamComObjectNoLock<T, INVTimerCallback>::CParamComObjectNoLock;
  STDMETHODIMP OnTimer(UINT id) override { return this->Call(FOnTimer, id); }
  FWeakCallback<HRESULT(UINT)> FOnTimer;
};

template <class T>
class CHBTimerSinkPtr : public ATL::CComSinkPtr<CHBTimerSink<T>> {
 public:
  ~CHBTimerSinkPtr() override = default;
  virtual void OnHolderHook() {}
};

// Typed holders. The direct hooks (a pre-message hook of one frame, an animation's events) are used as: make the
// sink for the owner, set the slot to a member of the owner, add the sink to the engine object.
template <class H>
class CHBEventListenerPtr : public ATL::CComSinkPtr<CHBEventListener<H>> {
 public:
  ~CHBEventListenerPtr() override = default;
  virtual void OnHolderHook() {}
};

template <class H>
class CHBElementDestroyListenerPtr : public ATL::CComSinkPtr<CHBElementDestroyListener<H>> {
 public:
  ~CHBElementDestroyListenerPtr() override = default;
  virtual void OnHolderHook() {}
};

template <class T>
class CHBMessageListenerPtr : public ATL::CComSinkPtr<CHBMessageListener<T>> {
 public:
  ~CHBMessageListenerPtr() override = default;
  virtual void OnHolderHook() {}
  // Makes the sink for `owner` when there is none yet.
  CHBMessageListener<T>* Create(T* owner) {
    if (!this->get())
      this->Attach(new CHBMessageListener<T>(owner));
    return this->get();
  }
  // The pre-message slot bound to `member` of `owner` (a previous delegate is replaced); false without sink.
  template <class M>
  bool SetPreMessage(T* owner, HRESULT (M::*member)(IHBFrame*, tagBaseArg*, BOOL*, LRESULT*, BOOL*)) {
    CHBMessageListener<T>* s = this->get();
    if (!s)
      return false;
    s->FPreMessage = typename CHBMessageListener<T>::Slot(owner, member);
    return true;
  }
  // Drops the pre-message delegate (later calls answer E_NOTIMPL).
  void ClearPreMessage() {
    if (CHBMessageListener<T>* s = this->get())
      s->FPreMessage = {};
  }
};

template <class T>
class CHBAnimationEventPtr : public ATL::CComSinkPtr<CHBAnimationEvent<T>> {
 public:
  ~CHBAnimationEventPtr() override = default;
  virtual void OnHolderHook() {}
  CHBAnimationEvent<T>* Create(T* owner) {
    if (!this->get())
      this->Attach(new CHBAnimationEvent<T>(owner));
    return this->get();
  }
  template <class M>
  bool SetOnEvent(T* owner, HRESULT (M::*member)(IHBElement*, LONG, LONG)) {
    CHBAnimationEvent<T>* s = this->get();
    if (!s)
      return false;
    s->FOnEvent = FWeakCallback<HRESULT(IHBElement*, LONG, LONG)>(owner, member);
    return true;
  }
};
