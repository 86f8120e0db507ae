#pragma once
// A UI-engine timer sink that forwards each timer event's id to its owner's OnTimer(UINT), and the base that owns
// one. The sink is reference-counted (the engine holds a reference while a timer of it is set); the owner's
// destructor detaches it first, so an event that arrives later reaches no owner. UI (logic) thread.
//
//   class CCXCheck : public CNVTimerCallbackPtr<CCXCheck> { ... HRESULT OnTimer(UINT id); };
//   NVTimer::SetTimeout(2000, m_pTimerCallback, 10000);
#include <Common/NVObject.h>
#include <Common/NVTimer.h>

template <class T>
class CNVTimerCallback : public Util::Com::TObject<INVTimerCallback> {
 public:
  explicit CNVTimerCallback(T* owner) : m_pOwner(owner) {}
  // Events after this reach nobody.
  void Detach() { m_pOwner = nullptr; }
  STDMETHODIMP OnTimer(UINT id) override { return m_pOwner ? m_pOwner->OnTimer(id) : S_OK; }

 private:
  T* m_pOwner;
};

template <class T>
class CNVTimerCallbackPtr {
 protected:
  CNVTimerCallbackPtr() : m_pTimerCallback(new CNVTimerCallback<T>(static_cast<T*>(this))) {}
  ~CNVTimerCallbackPtr() {
    m_pTimerCallback->Detach();
    m_pTimerCallback->Release();
  }
  CNVTimerCallbackPtr(const CNVTimerCallbackPtr&) = delete;
  CNVTimerCallbackPtr& operator=(const CNVTimerCallbackPtr&) = delete;

  CNVTimerCallback<T>* m_pTimerCallback;
};
