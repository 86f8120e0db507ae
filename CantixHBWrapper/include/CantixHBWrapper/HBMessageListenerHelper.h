#pragma once
// Engine messages of one owner: the helper's message sink is added to the message supporters of the owner's
// elements (AddMessageSupporter, done by the owner once its element exists), and records whose (message id,
// target element) is in the table reach the owner's member handler after the engine handled them. When any
// listened element is destroyed, everything is taken down. A member of its owner; UI thread.
#include <CantixHBWrapper/HBSinks.h>

#include <map>
#include <utility>
#include <vector>

template <class T>
class CHBMessageListenerHelper {
 public:
  // (record, handled, result, default) as the engine's listener gets them; the answer is the sink's.
  typedef HRESULT (T::*MessageHandler)(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);

  explicit CHBMessageListenerHelper(T* owner) : owner_(reinterpret_cast<uintptr_t>(owner)) {
    auto* sink = new CHBMessageListener<CHBMessageListenerHelper>(this);
    sink->FOnMessage = typename CHBMessageListener<CHBMessageListenerHelper>::Slot(
        this, &CHBMessageListenerHelper::OnHBMessage);
    messageSink_.Attach(sink);
    auto* destroy = new CHBElementDestroyListener<CHBMessageListenerHelper>(this);
    destroy->FOnHBElementDestroy =
        decltype(destroy->FOnHBElementDestroy)(this, &CHBMessageListenerHelper::OnHBElementDestroy);
    destroySink_.Attach(destroy);
  }
  CHBMessageListenerHelper(const CHBMessageListenerHelper&) = delete;
  CHBMessageListenerHelper& operator=(const CHBMessageListenerHelper&) = delete;
  virtual ~CHBMessageListenerHelper() {
    RemoveAllListeners();
    owner_ = ATL::NVMarked(owner_);
    messageSink_.Release();
    destroySink_.Release();
  }

  // The message supporter set-up of an owner's element: the destroy sink registered with the element, the
  // supporter listed, the message sink added to it. False when the element has no message supporter.
  bool AddMessageSupporter(IUnknown* element) {
    CComQIPtr<IHBMessageSupporter> supporter(element);
    CComQIPtr<IHBElement> el(element);
    if (!supporter || !el)
      return false;
    el->AddDestroyListener(destroySink_.get());
    supporters_.emplace_back(supporter);
    supporter->AddMessageListener(messageSink_.get());
    return true;
  }

  // Records `handler` for message `messageId` aimed at `element` (an existing entry is overwritten). Always 1;
  // without a supporter set up the assertion is raised and the handler kept (it will not be called).
  BOOL AddMessageListener(IUnknown* element, UINT messageId, MessageHandler handler) {
    if (supporters_.empty())
      hbwrapper::Assert(L"!\"没有设置MessageSupporter会导致无法监听到消息\"", L"UtilMsgEvt", __LINE__);
    messages_[Key(messageId, Identity(element))] = handler;
    return 1;
  }
  template <class D>
    requires(std::is_base_of_v<T, D> && !std::is_same_v<T, D>)
  BOOL AddMessageListener(IUnknown* element, UINT messageId,
                          HRESULT (D::*handler)(tagBaseArg*, BOOL*, LRESULT*, BOOL*)) {
    return AddMessageListener(element, messageId, static_cast<MessageHandler>(handler));
  }

  void RemoveAllListeners() {
    std::vector<CComPtr<IHBMessageSupporter>> supporters;
    supporters.swap(supporters_);
    for (auto& s : supporters) {
      s->RemoveMessageListener(messageSink_.get());
      if (CComQIPtr<IHBFrame> frame{s.p})
        frame->RemoveDestroyListener(destroySink_.get());
    }
    messages_.clear();
  }

  CHBMessageListener<CHBMessageListenerHelper>* GetMessageSink() const { return messageSink_.get(); }
  size_t GetSupporterCount() const { return supporters_.size(); }
  size_t GetEntryCount() const { return messages_.size(); }

  // Called by the message sink after dispatch: the handler of (record's id, target), or 0.
  virtual HRESULT OnHBMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) {
    T* owner = ATL::NVIsMarked(owner_) ? nullptr : reinterpret_cast<T*>(owner_);
    if (!owner)
      return E_FAIL;
    if (!arg)
      return S_OK;
    auto it = messages_.find(Key(arg->uMsg, Identity(frame)));
    if (it == messages_.end())
      return S_OK;
    MessageHandler handler = it->second;
    return (owner->*handler)(arg, handled, result, def);
  }

 private:
  typedef std::pair<UINT, IHBElement*> MessageKey;
  static MessageKey Key(UINT id, IHBElement* el) { return MessageKey(id, el); }
  static CComPtr<IHBElement> Identity(IUnknown* element) {
    CComPtr<IHBElement> el;
    if (element)
      element->QueryInterface(IID_IHBElement, reinterpret_cast<void**>(&el));
    return el;
  }
  HRESULT OnHBElementDestroy(IHBElement*) {
    RemoveAllListeners();
    return S_OK;
  }

  CHBMessageListenerPtr<CHBMessageListenerHelper> messageSink_;
  CHBElementDestroyListenerPtr<CHBMessageListenerHelper> destroySink_;
  std::map<MessageKey, MessageHandler> messages_;
  uintptr_t owner_;
  std::vector<CComPtr<IHBMessageSupporter>> supporters_;
};
