// The element core: identity, lifetime, tree, names, data and the plain state members.
#include "core/Element.h"

#include <Common/NVAssert.h>
#include <win/text.h>
#include <win/window.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/Styles.h"
#include "util/TestHooks.h"
#include "window/Window.h"

namespace hb {
namespace {

// Outer objects (custom controls) to the cores of their base objects. UI thread, but destructors of objects
// released elsewhere may reach it: guarded.
struct Outers {
  std::mutex lock;
  // Keys are compared as plain addresses, so an entry must go before its outer object or core
  // does. One core can have two keys: the outer pointer and its IHBElement pointer.
  std::unordered_map<const void*, Element*> byPointer;
};
Outers& TheOuters() {
  // Created on first use and never freed, so elements destroyed while the process exits still find
  // a live map and lock.
  static auto* o = new Outers();
  return *o;
}

void AddOuter(const void* key, Element* core) {
  std::lock_guard g(TheOuters().lock);
  // Overwrites an existing entry, so an address that is used again leads to the newer core.
  TheOuters().byPointer[key] = core;
}

void DropOuters(Element* core) {
  std::lock_guard g(TheOuters().lock);
  // Searches by value because the core may be registered under more than one key.
  std::erase_if(TheOuters().byPointer, [&](const auto& kv) { return kv.second == core; });
}

Element* FindOuter(const void* key) {
  std::lock_guard g(TheOuters().lock);
  auto it = TheOuters().byPointer.find(key);
  return it == TheOuters().byPointer.end() ? nullptr : it->second;
}

// One layout word and the anchor bits it stands for. Words are compared whole, so the order of the
// table does not matter.
struct AnchorWord {
  const wchar_t* word;
  unsigned bits;
};
constexpr AnchorWord kAnchorWords[] = {
    {L"TOPLEFT", kAnchorTop | kAnchorLeft},
    {L"TOPRIGHT", kAnchorTop | kAnchorRight},
    {L"BOTTOMLEFT", kAnchorBottom | kAnchorLeft},
    {L"BOTTOMRIGHT", kAnchorBottom | kAnchorRight},
    {L"TOPCENTER", kAnchorTop | kAnchorHCenter},
    {L"BOTTOMCENTER", kAnchorBottom | kAnchorHCenter},
    {L"LEFTCENTER", kAnchorLeft | kAnchorVCenter},
    {L"RIGHTCENTER", kAnchorRight | kAnchorVCenter},
    {L"CENTER", kAnchorHCenter | kAnchorVCenter},
    {L"HCENTER", kAnchorHCenter},
    {L"VCENTER", kAnchorVCenter},
    {L"FILL", kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom},
    {L"TOP", kAnchorTop},
    {L"BOTTOM", kAnchorBottom},
    {L"LEFT", kAnchorLeft},
    {L"RIGHT", kAnchorRight},
};

// Drops spaces and tabs anywhere in the text and raises ASCII letters only: "Top Left" becomes
// "TOPLEFT".
std::wstring Upper(std::wstring_view s) {
  std::wstring r;
  for (wchar_t c : s)
    if (c != L' ' && c != L'\t')
      r.push_back(c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c);
  return r;
}

}  // namespace

// Finds the core behind any interface pointer, whether of a plain element or of a custom control
// wrapped around one. The result is borrowed: no reference is passed on, so the caller must keep
// the object alive while using it.
Element* CoreOf(IUnknown* object) {
  if (!object)
    return nullptr;
  void* v = nullptr;
  if (SUCCEEDED(object->QueryInterface(kIID_ElementCore, &v)) && v) {
    auto* e = static_cast<Element*>(v);
    // The reference from QueryInterface is given back at once, which is what makes the result a
    // borrowed one.
    e->ReleaseCore();
    return e;
  }
  if (Element* e = FindOuter(object))
    return e;
  // The pointer passed in may be another interface of the outer object, with a different address.
  // These two ids lead to the pointers that PutOuter and Face register.
  for (const IID* iid : {&IID_IUnknown, &IID_IHBElement}) {
    IUnknown* other = nullptr;
    if (SUCCEEDED(object->QueryInterface(*iid, reinterpret_cast<void**>(&other))) && other) {
      Element* e = FindOuter(other);
      other->Release();
      if (e)
        return e;
    }
  }
  return nullptr;
}

// Accepts words joined by commas or bars and merges their bits. Empty text or an unknown word
// gives false and leaves the anchor untouched.
bool ParseAnchor(std::wstring_view text, unsigned* anchor) {
  std::wstring all = Upper(text);
  if (all.empty())
    return false;
  unsigned bits = 0;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find_first_of(L",|", start);
    if (end == std::wstring::npos)
      end = all.size();
    std::wstring word = all.substr(start, end - start);
    // Empty words are skipped, so a doubled or trailing separator does no harm.
    if (!word.empty()) {
      auto it = std::find_if(std::begin(kAnchorWords), std::end(kAnchorWords),
                             [&](const AnchorWord& w) { return word == w.word; });
      if (it == std::end(kAnchorWords))
        return false;
      bits |= it->bits;
    }
    start = end + 1;
  }
  // An axis that no word mentions falls back to left or top: "RIGHT" becomes right and top,
  // "BOTTOM" becomes bottom and left.
  if (!(bits & (kAnchorLeft | kAnchorRight | kAnchorHCenter)))
    bits |= kAnchorLeft;
  if (!(bits & (kAnchorTop | kAnchorBottom | kAnchorVCenter)))
    bits |= kAnchorTop;
  *anchor = bits;
  return true;
}

// Writes the bits as words ParseAnchor can read. Top with horizontal centre gives "TOPCENTER", and
// both centres give "CENTER".
std::wstring AnchorText(unsigned a) {
  if ((a & (kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom)) ==
      (kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom))
    return L"FILL";
  std::wstring v = (a & kAnchorTop) ? L"TOP" : (a & kAnchorBottom) ? L"BOTTOM" : L"";
  std::wstring h = (a & kAnchorLeft) ? L"LEFT" : (a & kAnchorRight) ? L"RIGHT" : L"";
  std::wstring out;
  if (a & kAnchorHCenter)
    out = v.empty() ? L"CENTER" : v + L"CENTER";
  else if (a & kAnchorVCenter)
    out = h + L"CENTER";
  else
    out = v + h;
  // When both opposite edges are set, the words above name just the first one, so the other is
  // appended: left, top and right give "TOPLEFT,RIGHT".
  if ((a & kAnchorTop) && (a & kAnchorBottom))
    out += L",BOTTOM";
  if ((a & kAnchorLeft) && (a & kAnchorRight))
    out += L",RIGHT";
  return out;
}

CComBSTR ToBstr(const std::wstring& text) {
  return CComBSTR(text);
}

// Empty text still yields an allocated empty BSTR, so a null result means that memory ran out. The
// caller frees the string.
HRESULT CopyOut(const std::wstring& text, BSTR* out) {
  if (!out)
    return E_POINTER;
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

Element::Element(const Kind* kind) : kind_(kind) {
  // Kinds flagged as focusable start with input switched on; PutInputSwitch can change that for a
  // single element.
  inputSwitch_ = (kind->flags & kKindFocusable) != 0;
}

Element::~Element() {
  // A key left behind would lead CoreOf to freed memory.
  DropOuters(this);
}

ULONG Element::ReleaseCore() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0)
    delete this;
  return left;
}

// The pointer the outside world should see: the IHBElement of the outer object if there is one,
// otherwise the element's own. Calls to children and listeners go through it so that a custom
// control can step in.
IHBElement* Element::Face() {
  if (outer_) {
    // Asked until the outer object answers, then remembered until PutOuter clears it.
    if (!outerElement_) {
      IHBElement* e = nullptr;
      if (SUCCEEDED(outer_->QueryInterface(IID_IHBElement, reinterpret_cast<void**>(&e))) && e) {
        outerElement_ = e;
        e->Release();
        // Registers this address too, since it can differ from that of outer_ and CoreOf may be
        // handed either.
        AddOuter(e, this);
      }
    }
    if (outerElement_)
      return outerElement_;
  }
  return Self();
}

// Adds no reference; counting is left to the caller. The casts matter, as each interface base has
// its own address inside the object.
void* Element::QuerySecondary(REFIID riid) {
  // CoreOf casts what it gets for this id straight back to Element*, so it must be this and not
  // some other base.
  if (riid == kIID_ElementCore)
    return this;
  if (riid == IID_IHBEventSupporter)
    return static_cast<IHBEventSupporter*>(this);
  // This and the three interfaces that follow exist for visual kinds alone; other kinds answer
  // null.
  if (riid == IID_IHBMessageSupporter && (kind_->flags & kKindVisual))
    return static_cast<IHBMessageSupporter*>(this);
  if (riid == IID_IHBMessageHandler && (kind_->flags & kKindVisual))
    return static_cast<IHBMessageHandler*>(this);
  if (riid == IID_IHBCalcSizeSupporter && (kind_->flags & kKindVisual))
    return static_cast<IHBCalcSizeSupporter*>(this);
  if (riid == IID_IHBFrameSettings && (kind_->flags & kKindVisual))
    return static_cast<IHBFrameSettings*>(this);
  if (riid == IID_INVDump)
    return static_cast<INVDump*>(this);
  return nullptr;
}

// A detached element is its own root.
Element* Element::Root() {
  Element* e = this;
  while (e->parent_)
    e = e->parent_;
  return e;
}

Window* Element::WindowOf() {
  // The window is read from the root only, so an element outside a window gets null.
  return Root()->window_;
}

// ---- tree -------------------------------------------------------------------------------------------------------

const std::vector<Element*>& Element::PaintOrder() {
  // Sorting waits until someone asks. Inserting, removing and a changed z-order merely set the
  // flag. The returned list is rewritten by the next rebuild, so don't change the tree while
  // walking it.
  if (paintOrderDirty_) {
    paintOrder_ = childCores_;
    // Back to front: larger z-orders first; equal ones in insertion order (later in front).
    std::stable_sort(paintOrder_.begin(), paintOrder_.end(),
                     [](const Element* a, const Element* b) { return a->zorder_ > b->zorder_; });
    paintOrderDirty_ = false;
  }
  return paintOrder_;
}

bool Element::IsAncestorOf(const Element* other) const {
  // Starts at the parent, so an element is not its own ancestor; callers that want both cases test
  // for equality themselves.
  for (const Element* e = other ? other->parent_ : nullptr; e; e = e->parent_)
    if (e == this)
      return true;
  return false;
}

bool Element::InsertChildCore(Element* child, LONG index) {
  // Refuses what would make a loop in the tree, dead elements on either side, and window roots,
  // which cannot become children.
  if (!child || child == this || child->IsAncestorOf(this) || !alive_ || !child->alive_ || child->IsWindowRoot())
    return false;
  // The old parent may hold the last reference, so the child is held here before it is removed
  // there.
  CComPtr<IUnknown> hold(static_cast<IUnknown*>(child->Face()));
  if (child->parent_)
    child->parent_->RemoveChildCore(child);
  // Worked out after the removal, so within one parent the index counts the remaining children:
  // moving A of A,B,C to index 2 gives B,C,A. A negative index or one past the end appends.
  size_t at = index < 0 || size_t(index) > children_.size() ? children_.size() : size_t(index);
  // children_ holds the references and childCores_ lists the same children as bare pointers; both
  // must change together at the same position.
  children_.insert(children_.begin() + at, Child{child, hold});
  childCores_.insert(childCores_.begin() + at, child);
  child->parent_ = this;
  paintOrderDirty_ = true;
  child->treeDirty_ = false;
  NeedLayout();
  if (Window* w = WindowOf())
    w->InvalidatePixels(nullptr);
  // Comes after linking, because visibility depends on the ancestors and the window.
  UpdateVisibility(child);
  return true;
}

void Element::RemoveChildCore(Element* child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](const Child& c) { return c.core == child; });
  if (it == children_.end())
    return;
  CComPtr<IUnknown> hold = it->hold;  // keeps the child while it leaves
  if (Window* w = WindowOf()) {
    w->Forget(child);
    w->InvalidatePixels(nullptr);
  }
  children_.erase(it);
  std::erase(childCores_, child);
  paintOrderDirty_ = true;
  child->parent_ = nullptr;
  child->treeDirty_ = true;
  NeedLayout();
  UpdateVisibility(child);
}

// Goes depth first, so a match deep inside the first child wins over a direct child further on.
// The element itself is not tested.
Element* Element::FindByName(std::wstring_view name) {
  for (Element* c : childCores_) {
    if (c->name_ == name)
      return c;
    if (Element* d = c->FindByName(name))
      return d;
  }
  return nullptr;
}

// Each part is looked up anywhere below the previous match, not just among its direct children:
// "a/b" finds b at any depth under a. The first match for a part is final; if the next part is not
// below it, the result is null.
Element* Element::FindByPath(std::wstring_view path) {
  Element* at = this;
  size_t start = 0;
  while (at && start <= path.size()) {
    size_t end = path.find(L'/', start);
    if (end == std::wstring_view::npos)
      end = path.size();
    std::wstring_view part = path.substr(start, end - start);
    // Leading, trailing and doubled slashes make empty parts, which are skipped.
    if (!part.empty())
      at = at->FindByName(part);
    start = end + 1;
  }
  // Still being at the start means the path had no real part, which counts as not found.
  return at == this ? nullptr : at;
}

// ---- state ------------------------------------------------------------------------------------------------------

bool Element::Visible() {
  // One hidden or dead element on the way up hides everything below it. At the top there must be a
  // window that is itself visible, so a detached tree is never visible.
  for (Element* e = this; e; e = e->parent_) {
    if (e->hidden_ || !e->alive_)
      return false;
    if (!e->parent_)
      return e->window_ && e->window_->Visible();
  }
  return false;
}

bool Element::EnabledInTree() {
  for (Element* e = this; e; e = e->parent_)
    if (!e->enabled_)
      return false;
  return true;
}

// A lock on an ancestor covers its whole subtree.
bool Element::IsLocked() {
  for (Element* e = this; e; e = e->parent_)
    if (e->lockCount_ > 0)
      return true;
  return false;
}

tagARGB Element::EffectiveTextColor() {
  // A separate flag marks a colour as set, so any value, even 0, can be chosen explicitly. The
  // fallback is an opaque dark grey.
  return textColorSet_ ? textColor_ : 0xFF333333u;
}

void Element::SetMouseOverState(bool over) {
  if (mouseOver_ != over) {
    mouseOver_ = over;
    InvalidateUnits(nullptr);
  }
}

bool Element::HasEventListenersFor(DWORD id) const {
  auto it = eventListeners_.find(id);
  // An id whose listener list has become empty counts as having none.
  return it != eventListeners_.end() && !it->second.empty();
}

bool Element::HasMessageListener(IHBMessageListener* listener) const {
  return std::any_of(msgListeners_.begin(), msgListeners_.end(),
                     [&](const CComPtr<IHBMessageListener>& l) { return l.p == listener; });
}

bool Element::CanTakeFocus() {
  return alive_ && inputSwitch_ && Visible() && EnabledInTree();
}

// True if the element or an ancestor has a message listener or an outer object, since either may
// want to see what happens below it.
bool Element::Observed() {
  for (Element* e = this; e; e = e->parent_)
    if (!e->msgListeners_.empty() || e->outer_)
      return true;
  return false;
}

CComPtr<INVData> Element::NewData() {
  CComPtr<INVData> d;
  Util::Data::CreateNVData(&d);
  return d;
}

// ---- IHBElement -------------------------------------------------------------------------------------------------

HRESULT Element::CreateCore(IHBElement* parent, INVData* initData) {
  if (!alive_)
    return E_FAIL;
  if (parent) {
    Element* p = CoreOf(parent);
    // The element joins its parent before OnCreated runs, so that hook already sees the tree and
    // the window. Without a parent it stays detached.
    if (!p || !p->InsertChildCore(this, -1))
      return E_INVALIDARG;
  }
  OnCreated(initData);
  return S_OK;
}

// Takes the element down in a fixed order: children, destroy listeners, the OnDestroy hook,
// window, parent, and last its own references. It stays alive and in the tree until the hook has
// run, so listeners can still query it.
HRESULT Element::DestroyCore() {
  if (!alive_)
    return E_FAIL;
  // A listener or child may call Destroy again while this runs; that call reports success and
  // leaves the work to the outer one.
  if (destroying_)
    return S_OK;
  destroying_ = true;
  // Leaving the parent drops the parent's reference, which may be the last. Holding both the face
  // and the core keeps them valid until the end.
  CComPtr<IUnknown> keep(static_cast<IUnknown*>(Face()));
  AddRefCore();
  // Children first, through their faces so that custom controls see their Destroy.
  while (!children_.empty()) {
    // Every pass must remove this child or the loop would not end, hence the two fallbacks after
    // the call. The list is read afresh each time because Destroy may change it.
    Element* c = children_.back().core;
    CComPtr<IHBElement> face(c->Face());
    face->Destroy();
    if (!children_.empty() && children_.back().core == c) {
      // A face that did not pass Destroy on to its base object: the base goes anyway.
      if (c->alive_)
        c->DestroyCore();
      if (!children_.empty() && children_.back().core == c)
        RemoveChildCore(c);
    }
  }
  // Works on a copy, as a listener may add or remove others while it is called.
  std::vector<CComPtr<IHBElementDestroyListener>> listeners = destroyListeners_;
  for (auto& l : listeners) {
    // Skips a listener that an earlier one has removed in the meantime.
    if (std::any_of(destroyListeners_.begin(), destroyListeners_.end(),
                    [&](const CComPtr<IHBElementDestroyListener>& d) { return d.p == l.p; }))
      l->OnElementDestroy(Face());
  }
  OnDestroy();
  if (Window* w = WindowOf()) {
    // Must come before the element leaves its parent, since WindowOf finds the window through the
    // parent chain.
    w->StopAnimations(this);
    w->Forget(this);
  }
  if (parent_)
    parent_->RemoveChildCore(this);
  alive_ = false;
  eventListeners_.clear();
  namedListeners_.clear();
  msgListeners_.clear();
  destroyListeners_.clear();
  data_.Release();
  background_.Release();
  // Returns the count taken near the top. No member may be touched after this, as it can be the
  // last one.
  ReleaseCore();
  return S_OK;
}

// Ties the element to the object wrapped around it, or unties it when outer is null. The old keys
// go first so that CoreOf no longer maps the former outer object here.
HRESULT Element::PutOuter(IUnknown* outer) {
  if (outer_)
    DropOuters(this);
  outer_ = outer;
  // Forces Face to ask the new outer object.
  outerElement_ = nullptr;
  if (outer)
    AddOuter(outer, this);
  return S_OK;
}

HRESULT Element::GetObjectCore(IHBElement** object) {
  if (!object)
    return E_POINTER;
  *object = Face();
  (*object)->AddRef();
  return S_OK;
}

HRESULT Element::GetName(BSTR* name) {
  return CopyOut(name_, name);
}

HRESULT Element::PutName(LPCWSTR name) {
  name_ = name ? name : L"";
  return S_OK;
}

HRESULT Element::GetConfig(BSTR* config) {
  return CopyOut(config_, config);
}

HRESULT Element::PutConfig(LPCWSTR config) {
  if (!alive_)
    return E_FAIL;
  std::wstring name = config ? config : L"";
  const Style* style = name.empty() ? nullptr : FindStyle(name);
  // An empty name is accepted but changes nothing; an unknown one gives S_FALSE. Either way the
  // stored name stays as it was.
  if (!style)
    return name.empty() ? S_OK : S_FALSE;
  // Attributes are laid over the present state. What an earlier style set and this one does not
  // mention remains.
  for (auto& [attr, value] : style->attributes)
    ApplyAttribute(attr, value);
  config_ = name;
  InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::GetKindName(BSTR* kind) {
  return CopyOut(kind_->tag, kind);
}

HRESULT Element::GetClassId(CLSID* clsid) {
  if (!clsid)
    return E_POINTER;
  *clsid = kind_->clsid;
  return S_OK;
}

HRESULT Element::GetParent(IHBElement** parent) {
  if (!parent)
    return E_POINTER;
  *parent = parent_ ? parent_->Face() : nullptr;
  if (*parent)
    (*parent)->AddRef();
  return *parent ? S_OK : S_FALSE;
}

HRESULT Element::GetWindow(IHBWin** window) {
  if (!window)
    return E_POINTER;
  *window = nullptr;
  // The window interface is reached through the face of the root element, whichever element was
  // asked.
  Element* root = Root();
  if (!root->window_)
    return S_FALSE;
  return root->Face()->QueryInterface(IID_IHBWin, reinterpret_cast<void**>(window)) == S_OK ? S_OK : S_FALSE;
}

HRESULT Element::GetElementByNameCore(LPCWSTR name, IHBElement** element) {
  if (!element || !name)
    return E_POINTER;
  *element = nullptr;
  // A slash selects the path search; otherwise the text is a name searched at any depth.
  Element* found = wcschr(name, L'/') ? FindByPath(name) : FindByName(name);
  if (!found)
    return S_FALSE;
  *element = found->Face();
  (*element)->AddRef();
  return S_OK;
}

HRESULT Element::GetChildCount(LONG* count) {
  if (!count)
    return E_POINTER;
  *count = LONG(childCores_.size());
  return S_OK;
}

HRESULT Element::GetChildCore(LONG index, IHBElement** child) {
  if (!child)
    return E_POINTER;
  *child = nullptr;
  if (index < 0 || size_t(index) >= childCores_.size())
    return E_INVALIDARG;
  *child = childCores_[size_t(index)]->Face();
  (*child)->AddRef();
  return S_OK;
}

HRESULT Element::InsertChildFace(IHBElement* child, LONG index) {
  Element* c = CoreOf(child);
  if (!c)
    return E_INVALIDARG;
  return InsertChildCore(c, index) ? S_OK : E_INVALIDARG;
}

HRESULT Element::RemoveChildFace(IHBElement* child) {
  Element* c = CoreOf(child);
  // Only a direct child can be removed; a deeper descendant gives S_FALSE.
  if (!c || c->parent_ != this)
    return S_FALSE;
  RemoveChildCore(c);
  return S_OK;
}

HRESULT Element::GetData(INVData** data) {
  if (!data)
    return E_POINTER;
  *data = data_;
  if (*data)
    (*data)->AddRef();
  return *data ? S_OK : S_FALSE;
}

HRESULT Element::PutData(INVData* data) {
  // The data object is shared, not copied, so later changes to it show through GetData.
  data_ = data;
  return S_OK;
}

HRESULT Element::AddDestroyListenerCore(IHBElementDestroyListener* listener) {
  if (!listener)
    return E_POINTER;
  if (!alive_)
    return E_FAIL;
  // The same listener is kept once; adding it again gives S_FALSE and needs no second removal.
  for (auto& l : destroyListeners_)
    if (l.p == listener)
      return S_FALSE;
  destroyListeners_.emplace_back(listener);
  return S_OK;
}

HRESULT Element::RemoveDestroyListenerCore(IHBElementDestroyListener* listener) {
  auto it = std::find_if(destroyListeners_.begin(), destroyListeners_.end(),
                         [&](const CComPtr<IHBElementDestroyListener>& l) { return l.p == listener; });
  if (it == destroyListeners_.end())
    return S_FALSE;
  destroyListeners_.erase(it);
  return S_OK;
}

// An unknown name gives S_FALSE and a null value, unlike a property with empty text, which gives
// S_OK.
HRESULT Element::GetPropertyCore(LPCWSTR name, BSTR* value) {
  if (!name || !value)
    return E_POINTER;
  *value = nullptr;
  for (auto& [k, v] : props_)
    if (k == name)
      return CopyOut(v, value);
  return S_FALSE;
}

HRESULT Element::SetPropertyCore(LPCWSTR name, LPCWSTR value) {
  if (!name)
    return E_POINTER;
  for (auto& [k, v] : props_)
    if (k == name) {
      // A null value stores empty text; it does not remove the property.
      v = value ? value : L"";
      return S_OK;
    }
  props_.emplace_back(name, value ? value : L"");
  return S_OK;
}

// ---- IHBFrame (state) -------------------------------------------------------------------------------------------

HRESULT Element::GetHwndContainer(HWND* hwnd) {
  if (!hwnd)
    return E_POINTER;
  Window* w = WindowOf();
  *hwnd = w ? w->Hwnd() : nullptr;
  return *hwnd ? S_OK : S_FALSE;
}

HRESULT Element::GetHidden(BOOL* hidden) {
  if (!hidden)
    return E_POINTER;
  *hidden = hidden_;
  return S_OK;
}

HRESULT Element::PutHidden(BOOL hidden) {
  if (!alive_)
    return E_FAIL;
  bool h = hidden != FALSE;
  // Setting the present state again causes no repaint or layout.
  if (h == hidden_)
    return S_OK;
  // The area it leaves (or takes) is repainted.
  InvalidateUnits(nullptr);
  hidden_ = h;
  InvalidateUnits(nullptr);
  if (parent_ && (parent_->kind_->flags & kKindVisual))
    NeedLayout();
  // Called after the flag has changed, so the new visibility is what gets compared.
  UpdateVisibility(this);
  return S_OK;
}

HRESULT Element::GetVisible(BOOL* visible) {
  if (!visible)
    return E_POINTER;
  *visible = Visible();
  return S_OK;
}

HRESULT Element::ShowWindowCore(int command) {
  // Any command other than SW_HIDE shows the element.
  return PutHidden(command == SW_HIDE);
}

HRESULT Element::GetEnable(BOOL* enable) {
  if (!enable)
    return E_POINTER;
  *enable = enabled_;
  return S_OK;
}

HRESULT Element::PutEnable(BOOL enable) {
  bool e = enable != FALSE;
  if (e != enabled_) {
    enabled_ = e;
    if (!e)
      if (Window* w = WindowOf())
        if (Element* f = w->Focus(); f && (f == this || IsAncestorOf(f)))
          w->SetFocusTo(nullptr);
    InvalidateUnits(nullptr);
  }
  return S_OK;
}

HRESULT Element::GetInputSwitch(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = inputSwitch_;
  return S_OK;
}

HRESULT Element::PutInputSwitch(BOOL on) {
  // Affects later requests for focus; an element that already has it keeps it.
  inputSwitch_ = on != FALSE;
  return S_OK;
}

HRESULT Element::GetMouseTransparent(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = mouseTransparent_;
  return S_OK;
}

HRESULT Element::PutMouseTransparent(BOOL on) {
  mouseTransparent_ = on != FALSE;
  return S_OK;
}

HRESULT Element::GetCursorCore(BSTR* cursor) {
  return CopyOut(cursor_, cursor);
}

HRESULT Element::PutCursorCore(LPCWSTR cursor) {
  cursor_ = cursor ? cursor : L"";
  return S_OK;
}

HRESULT Element::GetToolTip(BSTR* tip) {
  return CopyOut(tooltip_, tip);
}

HRESULT Element::PutToolTip(LPCWSTR tip) {
  tooltip_ = tip ? tip : L"";
  return S_OK;
}

HRESULT Element::GetAlpha(BYTE* alpha) {
  if (!alpha)
    return E_POINTER;
  *alpha = alpha_;
  return S_OK;
}

HRESULT Element::PutAlpha(BYTE alpha) {
  if (alpha_ != alpha) {
    alpha_ = alpha;
    InvalidateUnits(nullptr);
  }
  return S_OK;
}

HRESULT Element::GetBackground(IHBDraw** background) {
  if (!background)
    return E_POINTER;
  *background = background_;
  if (*background)
    (*background)->AddRef();
  return *background ? S_OK : S_FALSE;
}

HRESULT Element::PutBackground(IHBDraw* background) {
  background_ = background;
  InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::GetOleDrag(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = oleDrag_;
  return S_OK;
}

HRESULT Element::PutOleDrag(BOOL on) {
  oleDrag_ = on != FALSE;
  return S_OK;
}

HRESULT Element::GetOleDrop(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = oleDrop_;
  return S_OK;
}

HRESULT Element::PutOleDrop(BOOL on) {
  oleDrop_ = on != FALSE;
  return S_OK;
}

HRESULT Element::LockUpdateCore() {
  ++lockCount_;
  return S_OK;
}

HRESULT Element::UnlockUpdateCore() {
  // Locks nest, and the last unlock repaints what was held back. The first test keeps surplus
  // unlocks from driving the count below zero.
  if (lockCount_ > 0 && --lockCount_ == 0)
    InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::IsLockUpdateCore(BOOL* locked) {
  if (!locked)
    return E_POINTER;
  *locked = lockCount_ > 0;
  return S_OK;
}

// Also takes an update lock, so IsLocked is true for the whole subtree until the matching end.
HRESULT Element::BeginUpdateCore() {
  ++updateCount_;
  ++lockCount_;
  return S_OK;
}

HRESULT Element::EndUpdateCore() {
  if (updateCount_ > 0) {
    --updateCount_;
    // Gives back the lock BeginUpdateCore took, which repaints if no other lock remains.
    UnlockUpdateCore();
    // Nested updates lay out once, at the outermost end, and from the root because changes here
    // can move elements elsewhere.
    if (updateCount_ == 0)
      EnsureLayout(Root());
  }
  return S_OK;
}

HRESULT Element::GetFrozen(BOOL* frozen) {
  if (!frozen)
    return E_POINTER;
  *frozen = frozen_;
  return S_OK;
}

HRESULT Element::PutFrozen(BOOL frozen) {
  frozen_ = frozen != FALSE;
  return S_OK;
}

HRESULT Element::InvalidateCore(const RECT* rect) {
  if (!alive_)
    return E_FAIL;
  if (rect) {
    // The caller's rectangle goes through InRect before use; a null rectangle means the whole
    // element.
    RECT r = InRect(*rect);
    InvalidateUnits(&r);
  } else {
    InvalidateUnits(nullptr);
  }
  return S_OK;
}

HRESULT Element::UpdateCore() {
  if (Window* w = WindowOf())
    w->PaintNow();
  return S_OK;
}

HRESULT Element::RefreshCore(LONG flags) {
  if (!alive_)
    return E_FAIL;
  InvalidateUnits(nullptr);
  tagBaseArg arg{HBMSG_REFRESH, 0, {flags}, {0}, 0, 0};
  BOOL handled = FALSE;
  LRESULT result = 0;
  // A handler may drop the last outside reference, so the face is held until the dispatch returns.
  CComPtr<IUnknown> keep(static_cast<IUnknown*>(Face()));
  return DispatchCore(&arg, &handled, &result);
}

HRESULT Element::AddFrameCore(IHBFrame* child, LONG flags) {
  return InsertChildFace(child, -1);
}

HRESULT Element::RemoveFrameCore(IHBFrame* child) {
  return RemoveChildFace(child);
}

HRESULT Element::StartAnimationCore(IHBAnimation* animation) {
  Window* w = WindowOf();
  if (!w)
    return E_FAIL;
  // A null animation stops those running on this element.
  if (!animation) {
    w->StopAnimations(this);
    return S_OK;
  }
  w->StartAnimation(this, animation);
  return S_OK;
}

HRESULT Element::GetFocusElement(IHBElement** element) {
  if (!element)
    return E_POINTER;
  *element = nullptr;
  Window* w = WindowOf();
  Element* f = w ? w->Focus() : nullptr;
  // Reports focus only when it lies on this element or below it; focus elsewhere in the window
  // gives S_FALSE.
  if (!f || !(f == this || IsAncestorOf(f)))
    return S_FALSE;
  *element = f->Face();
  (*element)->AddRef();
  return S_OK;
}

HRESULT Element::GetAccObject(IUnknown** accessible) {
  if (!accessible)
    return E_POINTER;
  *accessible = nullptr;
  return S_FALSE;
}

HRESULT Element::GetAccRole(LONG* role) {
  if (!role)
    return E_POINTER;
  *role = 0;
  return S_OK;
}

HRESULT Element::GetClipChildren(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = clipChildren_;
  return S_OK;
}

HRESULT Element::PutClipChildren(BOOL on) {
  clipChildren_ = on != FALSE;
  InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::GetMergeChildPaint(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = mergeChildPaint_;
  return S_OK;
}

HRESULT Element::PutMergeChildPaint(BOOL on) {
  mergeChildPaint_ = on != FALSE;
  return S_OK;
}

HRESULT Element::GetWheelToParent(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = wheelToParent_;
  return S_OK;
}

HRESULT Element::PutWheelToParent(BOOL on) {
  wheelToParent_ = on != FALSE;
  return S_OK;
}

HRESULT Element::GetZOrder(LONG* order) {
  if (!order)
    return E_POINTER;
  *order = zorder_;
  return S_OK;
}

HRESULT Element::PutZOrder(LONG order) {
  if (zorder_ != order) {
    zorder_ = order;
    if (parent_)
      parent_->paintOrderDirty_ = true;
    InvalidateUnits(nullptr);
  }
  return S_OK;
}

HRESULT Element::GetSkipHiddenLayout(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = skipHiddenLayout_;
  return S_OK;
}

HRESULT Element::PutSkipHiddenLayout(BOOL on) {
  skipHiddenLayout_ = on != FALSE;
  return S_OK;
}

// ---- IHBControl -------------------------------------------------------------------------------------------------

HRESULT Element::GetTextCore(BSTR* text) {
  return CopyOut(text_, text);
}

HRESULT Element::PutTextCore(LPCWSTR text) {
  std::wstring t = text ? text : L"";
  // Unchanged text returns early, so OnTextChanged runs for real changes only.
  if (t == text_)
    return S_OK;
  text_ = std::move(t);
  OnTextChanged();
  // Text can alter the size only when width or height is automatic; otherwise a repaint is enough.
  if (autoWidth_ || autoHeight_)
    NeedLayout();
  InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::GetTextColor(tagARGB* color) {
  if (!color)
    return E_POINTER;
  *color = EffectiveTextColor();
  return S_OK;
}

HRESULT Element::PutTextColor(tagARGB color) {
  textColor_ = color;
  textColorSet_ = true;
  InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::GetFontCore(IHBFont** font) {
  if (!font)
    return E_POINTER;
  *font = font_;
  if (*font)
    (*font)->AddRef();
  return *font ? S_OK : S_FALSE;
}

HRESULT Element::PutFontCore(IHBFont* font) {
  font_ = font;
  OnTextChanged();
  if (autoWidth_ || autoHeight_)
    NeedLayout();
  InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::PutTextAlign(LONG horizontal, LONG vertical) {
  // Both values are checked before either is stored, so a bad one leaves the alignment as it was.
  if (horizontal < 0 || horizontal > 2 || vertical < 0 || vertical > 2)
    return E_INVALIDARG;
  halign_ = horizontal;
  valign_ = vertical;
  InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::PutWordWrap(BOOL wrap) {
  wrap_ = wrap != FALSE;
  OnTextChanged();
  InvalidateUnits(nullptr);
  return S_OK;
}

HRESULT Element::GetMouseOver(BOOL* over) {
  if (!over)
    return E_POINTER;
  *over = mouseOver_;
  return S_OK;
}

HRESULT Element::PutMouseOver(BOOL over) {
  SetMouseOverState(over != FALSE);
  return S_OK;
}

HRESULT Element::GetDragEnable(BOOL* on) {
  if (!on)
    return E_POINTER;
  *on = dragEnable_;
  return S_OK;
}

HRESULT Element::PutDragEnable(BOOL on) {
  dragEnable_ = on != FALSE;
  return S_OK;
}

HRESULT Element::SetFocusCore() {
  Window* w = WindowOf();
  // Being hidden, disabled, switched off or outside a window is no error here: the result is
  // S_FALSE and focus stays where it is.
  if (!w || !CanTakeFocus())
    return S_FALSE;
  w->SetFocusTo(this);
  return S_OK;
}

HRESULT Element::KillFocusCore() {
  Window* w = WindowOf();
  // Leaves focus alone when another element has it, even a descendant of this one.
  if (w && w->Focus() == this)
    w->SetFocusTo(nullptr);
  return S_OK;
}

HRESULT Element::GetHasFocus(BOOL* focus) {
  if (!focus)
    return E_POINTER;
  Window* w = WindowOf();
  *focus = w && w->Focus() == this && w->Hwnd() && GetActiveWindow() == w->Hwnd();
  return S_OK;
}

HRESULT Element::GetCanFocus(BOOL* can) {
  if (!can)
    return E_POINTER;
  *can = CanTakeFocus();
  return S_OK;
}

HRESULT Element::NotifyAccEventCore(DWORD event, LONG childId) {
  test::RecordAccEvent(event, childId, name_);
  return S_OK;
}

// ---- IHBFrameSettings, INVDump ------------------------------------------------------------------------------------

STDMETHODIMP Element::put_ItemFrame(BOOL item) {
  itemFrame_ = item != FALSE;
  return S_OK;
}

STDMETHODIMP Element::get_ItemFrame(BOOL* item) {
  if (!item)
    return E_POINTER;
  *item = itemFrame_;
  return S_OK;
}

// One line of the dump: indent of two spaces per level, kind, quoted name, window rectangle, state
// words, then details in brackets. The state words show the element's own flags, not those
// inherited from ancestors.
std::wstring Element::DumpLine(int depth) {
  std::wstring line(size_t(depth) * 2, L' ');
  line += kind_->tag;
  if (!name_.empty())
    line += L" \"" + name_ + L"\"";
  // Kinds that are not visual have no place on screen and print zeros.
  RECT r = (kind_->flags & kKindVisual) ? WindowRectUnits() : RECT{0, 0, 0, 0};
  line += L" (" + std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," +
          std::to_wstring(r.bottom) + L")";
  if (hidden_)
    line += L" hidden";
  if (!enabled_)
    line += L" disabled";
  std::wstring detail = DumpDetail();
  if (!detail.empty())
    line += L" [" + detail + L"]";
  return line;
}

STDMETHODIMP Element::Dump(BSTR* text) {
  if (!text)
    return E_POINTER;
  std::wstring out;
  // A struct local to a member function shares its access rights, so the recursion can use the
  // children list of other elements. Children follow their parent in insertion order, not in paint
  // order.
  struct Walk {
    static void Go(Element* e, int depth, std::wstring& out) {
      out += e->DumpLine(depth);
      out += L"\n";
      for (Element* c : e->childCores_)
        Go(c, depth + 1, out);
    }
  };
  Walk::Go(this, 0, out);
  return CopyOut(out, text);
}

}  // namespace hb
