#pragma once
// Element events of one owner (a window, frame or control of this layer): the helper makes the event and
// destroy sinks, binds each (event id, element) subscription to a member of the owner, keeps the table, and
// takes every subscription down when the owner goes away (RemoveAllListeners, the destructor) or an element
// dies (only that element's entries). A member of its owner, living exactly as long as it; UI thread.
//
// Handlers are members of T (or of a class derived from T, for the object it really is) and are called as
// virtual calls, so overrides of derived classes receive the events.
#include <CantixHBWrapper/HBSinks.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

template <class T>
class CHBEventListenerHelper {
 public:
  typedef HRESULT (T::*EventHandler)(INVData* data);
  typedef HRESULT (T::*NamedEventHandler)(LPCSTR name, IHBElement* sender, INVData* data);

  explicit CHBEventListenerHelper(T* owner) : owner_(reinterpret_cast<uintptr_t>(owner)) {
    auto* events = new CHBEventListener<CHBEventListenerHelper>(this);
    events->FOnHBEvent = decltype(events->FOnHBEvent)(this, &CHBEventListenerHelper::OnHBEvent);
    events->FOnHBNameEvent = decltype(events->FOnHBNameEvent)(this, &CHBEventListenerHelper::OnHBNameEvent);
    eventSink_.Attach(events);
    auto* destroy = new CHBElementDestroyListener<CHBEventListenerHelper>(this);
    destroy->FOnHBElementDestroy =
        decltype(destroy->FOnHBElementDestroy)(this, &CHBEventListenerHelper::OnHBElementDestroy);
    destroySink_.Attach(destroy);
  }
  CHBEventListenerHelper(const CHBEventListenerHelper&) = delete;
  CHBEventListenerHelper& operator=(const CHBEventListenerHelper&) = delete;
  virtual ~CHBEventListenerHelper() {
    RemoveAllListeners();
    owner_ = ATL::NVMarked(owner_);
    // The sinks are marked detached as they are released: a late engine call answers E_UNEXPECTED.
    eventSink_.Release();
    destroySink_.Release();
  }

  // Subscribes `handler` to event `eventId` of `element` (an existing entry is overwritten, the element is listed
  // once). False, after the assertion, when the element has no event supporter or it refuses.
  bool AddListener(IUnknown* element, DWORD eventId, EventHandler handler) {
    CComPtr<IHBElement> el = Identity(element);
    CComQIPtr<IHBEventSupporter> supporter(element);
    if (!el || !supporter || FAILED(supporter->AddEventListener(eventId, eventSink_.get()))) {
      hbwrapper::Assert(L"!\"监听事件失败\"", L"UtilMsgEvt", __LINE__);
      return false;
    }
    el->AddDestroyListener(destroySink_.get());
    events_[Key(eventId, el)] = handler;
    Remember(el);
    return true;
  }
  // The same with a member of a class derived from T.
  template <class D>
    requires(std::is_base_of_v<T, D> && !std::is_same_v<T, D>)
  bool AddListener(IUnknown* element, DWORD eventId, HRESULT (D::*handler)(INVData*)) {
    return AddListener(element, eventId, static_cast<EventHandler>(handler));
  }
  // A named event of `element` (IHBEventSupporter::AddNamedEventListener), same rules.
  bool AddNamedListener(IUnknown* element, LPCSTR name, NamedEventHandler handler) {
    CComPtr<IHBElement> el = Identity(element);
    CComQIPtr<IHBEventSupporter> supporter(element);
    if (!el || !name || !supporter || FAILED(supporter->AddNamedEventListener(name, eventSink_.get()))) {
      hbwrapper::Assert(L"!\"监听事件失败\"", L"UtilMsgEvt", __LINE__);
      return false;
    }
    el->AddDestroyListener(destroySink_.get());
    named_[NamedKey(el, name)] = handler;
    Remember(el);
    return true;
  }

  // Ends every subscription; the sinks stay alive for later ones.
  void RemoveAllListeners() {
    std::vector<CComPtr<IHBElement>> elements;
    elements.swap(elements_);
    for (auto& el : elements) {
      if (CComQIPtr<IHBEventSupporter> supporter{el.p}) {
        el->RemoveDestroyListener(destroySink_.get());
        supporter->RemoveListenerFromAll(eventSink_.get());
      }
    }
    events_.clear();
    named_.clear();
  }

  // The sinks (tests and owners that hand them on).
  CHBEventListener<CHBEventListenerHelper>* GetEventSink() const { return eventSink_.get(); }
  CHBElementDestroyListener<CHBEventListenerHelper>* GetDestroySink() const { return destroySink_.get(); }
  size_t GetElementCount() const { return elements_.size(); }
  size_t GetEntryCount() const { return events_.size() + named_.size(); }

  // Called by the event sink.
  virtual HRESULT OnHBEvent(DWORD eventId, IHBElement* sender, INVData* data) {
    T* owner = Owner();
    if (!owner)
      return E_FAIL;
    CComPtr<IHBElement> el = Identity(sender);
    auto it = events_.find(Key(eventId, el));
    if (it == events_.end())
      return S_OK;
    // A handler may end every subscription (a window's destroy handler does): keep nothing of the table.
    EventHandler handler = it->second;
    (owner->*handler)(data);
    return S_OK;
  }
  virtual HRESULT OnHBNameEvent(LPCSTR name, IHBElement* sender, INVData* data) {
    T* owner = Owner();
    if (!owner)
      return E_FAIL;
    CComPtr<IHBElement> el = Identity(sender);
    auto it = named_.find(NamedKey(el, name ? name : ""));
    if (it == named_.end())
      return S_OK;
    NamedEventHandler handler = it->second;
    (owner->*handler)(name, sender, data);
    return S_OK;
  }

 private:
  typedef std::pair<DWORD, IHBElement*> EventKey;

  static CComPtr<IHBElement> Identity(IUnknown* element) {
    CComPtr<IHBElement> el;
    if (element)
      element->QueryInterface(IID_IHBElement, reinterpret_cast<void**>(&el));
    return el;
  }
  static EventKey Key(DWORD eventId, IHBElement* el) { return EventKey(eventId, el); }
  // The element pointer in hexadecimal (sixteen digits), then the name.
  static std::string NamedKey(IHBElement* el, const char* name) {
    char head[32];
    snprintf(head, sizeof head, "%.16llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(el)));
    return head + std::string(name);
  }
  T* Owner() const { return ATL::NVIsMarked(owner_) ? nullptr : reinterpret_cast<T*>(owner_); }
  void Remember(IHBElement* el) {
    if (std::none_of(elements_.begin(), elements_.end(), [&](const CComPtr<IHBElement>& e) { return e.p == el; }))
      elements_.emplace_back(el);
  }

  // Called by the destroy sink with an element that is being destroyed: only its entries go.
  HRESULT OnHBElementDestroy(IHBElement* element) {
    CComPtr<IHBElement> el = Identity(element);
    auto it = std::find_if(elements_.begin(), elements_.end(), [&](const CComPtr<IHBElement>& e) { return e.p == el; });
    CComPtr<IHBElement> keep;
    if (it != elements_.end()) {
      keep = *it;
      elements_.erase(it);
    }
    CComQIPtr<IHBEventSupporter> supporter(element);
    if (supporter && el) {
      el->RemoveDestroyListener(destroySink_.get());
      if (SUCCEEDED(supporter->RemoveListenerFromAll(eventSink_.get()))) {
        std::erase_if(events_, [&](const auto& entry) { return entry.first.second == el.p; });
        const std::string head = NamedKey(el, "");
        std::erase_if(named_, [&](const auto& entry) { return entry.first.compare(0, head.size(), head) == 0; });
      }
    }
    return S_OK;
  }

  CHBEventListenerPtr<CHBEventListenerHelper> eventSink_;
  CHBElementDestroyListenerPtr<CHBEventListenerHelper> destroySink_;
  std::map<EventKey, EventHandler> events_;
  std::map<std::string, NamedEventHandler> named_;
  uintptr_t owner_;
  std::vector<CComPtr<IHBElement>> elements_;
};
