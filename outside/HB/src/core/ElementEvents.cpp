// Events, listeners and the dispatch of records (the order of HB/HBEvents.h).
#include <Common/NVTimer.h>

#include <algorithm>

#include "core/Element.h"
#include "util/TestHooks.h"
#include "window/Window.h"

namespace hb {
namespace {

// Compares raw interface pointers, so one object handed in through two different interface
// pointers counts as two listeners. A null item matches nothing, since AddUnique refuses to store
// null.
template <class L>
bool Holds(const std::vector<CComPtr<L>>& list, L* item) {
  return std::any_of(list.begin(), list.end(), [&](const CComPtr<L>& l) { return l.p == item; });
}

// Appends, so listeners run in the order they were added. A repeated add answers S_FALSE and
// stores nothing, so one RemoveOne is enough however often the same pointer was added.
template <class L>
HRESULT AddUnique(std::vector<CComPtr<L>>& list, L* item) {
  if (!item)
    return E_POINTER;
  if (Holds(list, item))
    return S_FALSE;
  list.emplace_back(item);
  return S_OK;
}

template <class L>
HRESULT RemoveOne(std::vector<CComPtr<L>>& list, L* item) {
  auto it = std::find_if(list.begin(), list.end(), [&](const CComPtr<L>& l) { return l.p == item; });
  if (it == list.end())
    return S_FALSE;
  list.erase(it);
  return S_OK;
}

// Relies on the numeric order of the HBMSG_ values: two closed ranges, with three records cut out
// of the first. DispatchTo withholds the default behaviour of a disabled element for input records
// only, so those three still get theirs.
bool IsInputRecord(UINT msg) {
  return (msg >= HBMSG_MOUSEMOVE && msg <= HBMSG_LBUTTONDBLCLK && msg != HBMSG_MOUSEENTER &&
          msg != HBMSG_MOUSELEAVE && msg != HBMSG_SETCURSOR) ||
         (msg >= HBMSG_CHAR && msg <= HBMSG_SYSKEYUP);
}

// What a queued event needs until the timer callback runs. The data is kept by a counted
// reference; the target is asked for again through get(), which may answer null by then.
struct PostedEvent {
  ElementRef target;
  DWORD id;
  CComPtr<INVData> data;
};

void RunPostedEvent(void* context) {
  // Takes ownership of what PostEvent allocated, so it is freed even when the target is gone.
  // FireEventCore repeats the alive and enabled checks, so switching events off after posting
  // drops the event.
  std::unique_ptr<PostedEvent> e(static_cast<PostedEvent*>(context));
  if (Element* t = e->target.get())
    t->FireEventCore(e->id, e->data);
}

}  // namespace

// ---- IHBEventSupporter --------------------------------------------------------------------------------------------

STDMETHODIMP Element::AddEventListener(DWORD eventId, IHBEventListener* listener) {
  if (!alive_)
    return E_FAIL;
  // operator[] creates the list on first use and RemoveOne can leave it empty, so a key in the map
  // does not prove that there is a listener.
  return AddUnique(eventListeners_[eventId], listener);
}

STDMETHODIMP Element::RemoveEventListener(DWORD eventId, IHBEventListener* listener) {
  auto it = eventListeners_.find(eventId);
  return it == eventListeners_.end() ? S_FALSE : RemoveOne(it->second, listener);
}

STDMETHODIMP Element::AddNamedEventListener(LPCSTR name, IHBEventListener* listener) {
  if (!name)
    return E_POINTER;
  if (!alive_)
    return E_FAIL;
  return AddUnique(namedListeners_[name], listener);
}

STDMETHODIMP Element::RemoveNamedEventListener(LPCSTR name, IHBEventListener* listener) {
  if (!name)
    return E_POINTER;
  auto it = namedListeners_.find(name);
  return it == namedListeners_.end() ? S_FALSE : RemoveOne(it->second, listener);
}

STDMETHODIMP Element::RemoveListenerFromAll(IHBEventListener* listener) {
  bool any = false;
  // The |= does not short-circuit, so the search goes on through the remaining lists after the
  // first hit.
  for (auto& [id, list] : eventListeners_)
    any |= RemoveOne(list, listener) == S_OK;
  for (auto& [name, list] : namedListeners_)
    any |= RemoveOne(list, listener) == S_OK;
  return any ? S_OK : S_FALSE;
}

STDMETHODIMP Element::HasEventListener(DWORD eventId, BOOL* has) {
  if (!has)
    return E_POINTER;
  *has = HasEventListenersFor(eventId);
  return S_OK;
}

STDMETHODIMP Element::GetEventListenerCount(DWORD eventId, LONG* count) {
  if (!count)
    return E_POINTER;
  auto it = eventListeners_.find(eventId);
  *count = it == eventListeners_.end() ? 0 : LONG(it->second.size());
  return S_OK;
}

STDMETHODIMP Element::EnableEvents(BOOL enable) {
  // Firing looks at this flag; adding and removing listeners do not, and neither does DispatchTo.
  eventsEnabled_ = enable != FALSE;
  return S_OK;
}

void Element::FireEventCore(DWORD id, INVData* data) {
  if (!alive_ || !eventsEnabled_)
    return;
  test::EventFired(this, id);
  auto it = eventListeners_.find(id);
  if (it == eventListeners_.end() || it->second.empty())
    return;
  // A copy, because OnEvent may add or remove listeners and so move the entries of the live list.
  // One added during the round waits for the next event. With A, B and C registered and A removing
  // B, the loop skips B and still calls C.
  std::vector<CComPtr<IHBEventListener>> listeners = it->second;
  // A listener may release the last outside reference to the element, and the loop still reads
  // alive_ and eventListeners_ after that call.
  CComPtr<IUnknown> keep(static_cast<IUnknown*>(Face()));
  for (auto& l : listeners) {
    // A listener removed meanwhile (or an element destroyed meanwhile) is not called.
    auto now = eventListeners_.find(id);
    if (!alive_ || now == eventListeners_.end() || !Holds(now->second, l.p))
      continue;
    l->OnEvent(id, Face(), data);
  }
}

STDMETHODIMP Element::FireEvent(DWORD eventId, INVData* data) {
  if (!alive_)
    return E_FAIL;
  if (!eventsEnabled_)
    return S_FALSE;
  FireEventCore(eventId, data);
  return S_OK;
}

STDMETHODIMP Element::FireNamedEvent(LPCSTR name, INVData* data) {
  if (!name)
    return E_POINTER;
  if (!alive_)
    return E_FAIL;
  if (!eventsEnabled_)
    return S_FALSE;
  auto it = namedListeners_.find(name);
  if (it == namedListeners_.end())
    return S_OK;
  std::vector<CComPtr<IHBEventListener>> listeners = it->second;
  CComPtr<IUnknown> keep(static_cast<IUnknown*>(Face()));
  // The buffer behind name belongs to the caller and could change during a callback, so the later
  // lookups and calls use this copy.
  std::string key = name;
  for (auto& l : listeners) {
    auto now = namedListeners_.find(key);
    if (!alive_ || now == namedListeners_.end() || !Holds(now->second, l.p))
      continue;
    l->OnNamedEvent(key.c_str(), Face(), data);
  }
  return S_OK;
}

STDMETHODIMP Element::PostEvent(DWORD eventId, INVData* data) {
  if (!alive_)
    return E_FAIL;
  // On success RunPostedEvent owns and frees this; if the timer refuses it, it must be freed here.
  // S_OK therefore means queued, not delivered.
  auto* posted = new PostedEvent{ElementRef(this), eventId, data};
  if (!NVTimer::SetAsyncCallback(RunPostedEvent, posted)) {
    delete posted;
    return E_FAIL;
  }
  return S_OK;
}

STDMETHODIMP Element::GetEventsEnabled(BOOL* enabled) {
  if (!enabled)
    return E_POINTER;
  *enabled = eventsEnabled_;
  return S_OK;
}

STDMETHODIMP Element::RemoveAllEventListeners() {
  // Called from inside a listener, this also ends the round under way, because the firing loops
  // look the list up again before each call.
  eventListeners_.clear();
  namedListeners_.clear();
  return S_OK;
}

// ---- IHBMessageSupporter ------------------------------------------------------------------------------------------

STDMETHODIMP Element::AddMessageListener(IHBMessageListener* listener) {
  if (!alive_)
    return E_FAIL;
  return AddUnique(msgListeners_, listener);
}

STDMETHODIMP Element::RemoveMessageListener(IHBMessageListener* listener) {
  return RemoveOne(msgListeners_, listener);
}

STDMETHODIMP Element::RemoveAllMessageListeners() {
  msgListeners_.clear();
  return S_OK;
}

STDMETHODIMP Element::GetMessageListenerCount(LONG* count) {
  if (!count)
    return E_POINTER;
  *count = LONG(msgListeners_.size());
  return S_OK;
}

STDMETHODIMP Element::HasMessageListener(IHBMessageListener* listener, BOOL* has) {
  if (!has)
    return E_POINTER;
  *has = Holds(msgListeners_, listener);
  return S_OK;
}

// ---- IHBMessageHandler: the engine's own element handles nothing in step 2 ------------------------------------

STDMETHODIMP Element::OnMessage(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, DWORD) {
  return arg ? S_OK : E_POINTER;
}

STDMETHODIMP Element::OnDefaultMessage(IHBFrame*, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult, DWORD) {
  if (!arg)
    return E_POINTER;
  LRESULT result = 0;
  bool handled = alive_ && DefaultMessage(*arg, &result);
  // The outputs are written only when the record was handled, so values from an earlier step
  // survive. S_OK says no more than that arg was given.
  if (handled) {
    if (pbHandled)
      *pbHandled = TRUE;
    if (plResult)
      *plResult = result;
  }
  return S_OK;
}

STDMETHODIMP Element::GetMessageMask(DWORD* mask) {
  if (!mask)
    return E_FAIL;
  *mask = 0;
  return S_OK;
}

// ---- dispatch ---------------------------------------------------------------------------------------------------

bool DispatchTo(Element* target, tagBaseArg& arg, LRESULT* result) {
  if (!target || !target->Alive())
    return false;
  Util::HB::DPI::HandleMessageScale(&arg);
  // The path root to target, held; on the stack for trees of usual depth (every notice comes through here).
  size_t depth = 0;
  for (Element* e = target; e; e = e->Parent())
    ++depth;
  constexpr size_t kShallow = 24;
  ElementRef shallow[kShallow];
  std::vector<ElementRef> deep;
  if (depth > kShallow)
    deep.resize(depth);
  struct Path {
    ElementRef* refs;
    size_t n;
    size_t size() const { return n; }
    ElementRef& operator[](size_t i) { return refs[i]; }
    ElementRef* begin() { return refs; }
    ElementRef* end() { return refs + n; }
  } path{depth > kShallow ? deep.data() : shallow, depth};
  {
    // Fills from the back while climbing, so index 0 is the root. For root, panel, button the
    // depth is 3: button goes to 2, panel to 1, root to 0.
    size_t i = depth;
    for (Element* e = target; e; e = e->Parent())
      path[--i].Reset(e);
  }
  // The target's frame for listeners and handlers, asked for when the first of them is called.
  CComQIPtr<IHBFrame> frameHold;
  // A separate flag rather than a null test: a target without IHBFrame leaves the pointer null and
  // would otherwise be queried again before each call.
  bool frameAsked = false;
  auto frameOf = [&]() -> IHBFrame* {
    if (!frameAsked) {
      frameAsked = true;
      frameHold = static_cast<IUnknown*>(target->Face());
    }
    return frameHold;
  };
  test::RecordDispatched(target, arg);
  // State shared by the steps below. A pre-listener that clears dflt suppresses step 3 without
  // claiming the record; setting handled jumps to step 4. All of it is declared before the first
  // goto, since C++ forbids jumping past an initialised variable into its scope.
  BOOL handled = FALSE;
  BOOL dflt = TRUE;
  LRESULT res = 0;
  // The target's death ends the dispatch at once, post-listeners included. A dead ancestor only
  // has its own listeners skipped.
  auto alive = [&] { return target->Alive(); };

  // 1. Pre-listeners, root to target.
  for (auto& ref : path) {
    Element* e = ref.get();
    if (!e || e->MessageListeners().empty())
      continue;
    std::vector<CComPtr<IHBMessageListener>> listeners = e->MessageListeners();
    for (auto& l : listeners) {
      if (!alive())
        goto done;
      if (!e->Alive() || !e->HasMessageListener(l.p))
        continue;
      l->PreMessage(frameOf(), &arg, &handled, &res, &dflt);
      if (handled)
        goto post;
    }
  }
  if (!alive())
    goto done;
  // 2. Handlers, target to root (custom controls; the engine's own kinds have nothing to do here).
  for (size_t i = path.size(); i-- > 0;) {
    if (!alive())
      goto done;
    Element* e = path[i].get();
    if (!e || !e->HasOuter())
      continue;
    CComQIPtr<IHBMessageHandler> h(static_cast<IUnknown*>(e->Face()));
    if (!h)
      continue;
    h->OnMessage(frameOf(), &arg, &handled, &res, e == target ? HBMSGF_TARGET : 0);
    if (!alive())
      goto done;
    // A handled wheel record keeps climbing while the element has WheelToParent set. The flag
    // stays TRUE unless a later handler clears it, so the first ancestor with a handler but
    // without that setting ends the climb.
    if (handled && !(arg.uMsg == HBMSG_MOUSEWHEEL && e->WheelToParent()))
      goto post;
  }
  // 3. The target's default behaviour (not for input to a disabled element).
  if (!handled && dflt && alive() && !(IsInputRecord(arg.uMsg) && !target->EnabledInTree())) {
    if (target->HasOuter()) {
      CComQIPtr<IHBMessageHandler> h(static_cast<IUnknown*>(target->Face()));
      if (h)
        h->OnDefaultMessage(frameOf(), &arg, &handled, &res, HBMSGF_TARGET);
    } else {
      // A separate result, so that a value set by a listener or handler survives when
      // DefaultMessage declines the record.
      LRESULT r = 0;
      if (target->DefaultMessage(arg, &r)) {
        handled = TRUE;
        res = r;
      }
    }
  }
post:
  // 4. Post-listeners, target to root.
  for (size_t i = path.size(); i-- > 0;) {
    Element* e = path[i].get();
    if (!e || e->MessageListeners().empty())
      continue;
    std::vector<CComPtr<IHBMessageListener>> listeners = e->MessageListeners();
    for (auto& l : listeners) {
      if (!alive())
        goto done;
      if (!e->Alive() || !e->HasMessageListener(l.p))
        continue;
      // Post-listeners get a copy of the flag and cannot change whether the record counts as
      // handled. They share res, so they can still replace the result.
      BOOL postHandled = handled;
      l->OnMessage(frameOf(), &arg, &postHandled, &res, &dflt);
    }
  }
done:
  if (result)
    *result = res;
  return handled != FALSE;
}

HRESULT Element::DispatchCore(tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult) {
  if (!arg)
    return E_POINTER;
  if (!alive_)
    return E_FAIL;
  // Marks the caller's own record, which stays marked after the call. Unlike OnDefaultMessage, the
  // outputs below are written whether or not the record was handled.
  arg->uHeader |= HBARGF_USER;
  LRESULT result = 0;
  bool handled = DispatchTo(this, *arg, &result);
  if (pbHandled)
    *pbHandled = handled;
  if (plResult)
    *plResult = result;
  return S_OK;
}

void Element::Notify(UINT msg, LONG_PTR p1, LONG_PTR p2, LONG_PTR p3, LONG_PTR p4) {
  if (!alive_)
    return;
  tagBaseArg arg{msg, HBARGF_PIXELS, {p1}, {p2}, p3, p4};
  DispatchTo(this, arg, nullptr);
}

void UpdateVisibility(Element* subtree) {
  if (!subtree)
    return;
  struct Walk {
    // `v`: whether `e` is visible; a child is when it is alive, shown and its parent visible (Visible() of each
    // element would walk its ancestors and ask for the window again).
    static void Go(Element* e, bool v, std::vector<ElementRef>& changed) {
      if (v != e->lastVisible_) {
        e->lastVisible_ = v;
        changed.emplace_back(e);
      }
      for (Element* c : e->Children())
        Go(c, v && c->Alive() && !c->Hidden(), changed);
    }
  };
  // The walk only records changes; notices wait until it ends, because a listener could alter the
  // Children() lists being iterated. Hiding a panel with one shown and one hidden child records
  // the panel and the shown child, as the other was already invisible.
  std::vector<ElementRef> changed;
  Walk::Go(subtree, subtree->Alive() && subtree->Visible(), changed);
  for (auto& ref : changed) {
    Element* e = ref.get();
    if (!e)
      continue;
    // Read only now, so if an earlier notice led to another update, this one reports the newer
    // state.
    bool v = e->lastVisible_;
    e->OnVisibilityChanged(v);
    e->Notify(HBMSG_HIDDENCHANGED, v ? 0 : 1);
    // The notice before may have destroyed the element, so the reference is asked again.
    if (ref.get())
      ref.get()->Notify(HBMSG_VISIBLECHANGED, v ? 1 : 0);
  }
}

}  // namespace hb
