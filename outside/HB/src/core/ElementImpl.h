/*
 * Connects the virtual methods of a COM interface to the Element core that holds the state and
 * does the work. A call enters through the interface, passes through a one-line override and
 * returns the core's HRESULT unchanged, so checks and side effects belong in the core. The three
 * templates stack, each reaching one level further down the interface chain. Identity and lifetime
 * are settled once at the bottom: one reference count serves the whole object, and interface
 * queries go through three lookups in a fixed order. CreateKind starts an object's life and leaves
 * the caller with the only reference.
 */
#pragma once
// The COM faces of the kinds: TElementPart<I> implements IUnknown, IDispatch and IHBElement for a primary
// interface I, TFramePart<I> adds IHBFrame and TControlPart<I> adds IHBControl, each forwarding to the core
// (core/Element.h). A kind derives from the part of its interface and implements the members of I itself.
#include <type_traits>

#include "core/Element.h"

namespace hb {

namespace detail {
template <class T, class I>
void* Primary(I* self, REFIID riid) {
  if constexpr (std::is_base_of_v<T, I>) {
    if (riid == win::uuidof<T>())
      return static_cast<T*>(self);
  }
  return nullptr;
}
}  // namespace detail

template <class I>
class TElementPart : public I, public Element {
 public:
  explicit TElementPart(const Kind* kind) : Element(kind) {}

  // The result is borrowed: no reference is added, so a caller that keeps it must add its own.
  IHBElement* Self() override { return static_cast<IHBElement*>(static_cast<I*>(this)); }

  // ---- IUnknown ----
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    void* p = QueryPrimary(riid);
    if (!p)
      p = QuerySecondary(riid);
    if (!p)
      p = QueryExtra(riid);
    if (!p)
      return E_NOINTERFACE;
    // QueryPrimary returns a bare pointer, so the reference owed to the caller is added here, in
    // one place. It comes after the E_NOINTERFACE exit, because a failed query must not change the
    // count.
    AddRefCore();
    *ppv = p;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefCore(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseCore(); }

  // ---- IDispatch: no type information ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    // Zero tells callers not to ask for type information, which agrees with GetTypeInfo refusing
    // whatever index it is given.
    if (!count)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info)
      *info = nullptr;
    return DISP_E_BADINDEX;
  }
  // No name resolves to an id, so late-bound callers stop here; Invoke refuses every id to match.
  // Clients have to call through the vtable of the interface.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // ---- IHBElement ----
  STDMETHODIMP Create(IHBElement* parent, INVData* initData) override { return CreateCore(parent, initData); }
  STDMETHODIMP Destroy() override { return DestroyCore(); }
  STDMETHODIMP LoadAttributes(INVData* attributes) override { return LoadAttributesCore(attributes); }
  STDMETHODIMP put_Outer(IUnknown* outer) override { return PutOuter(outer); }
  STDMETHODIMP get_Object(IHBElement** object) override { return GetObjectCore(object); }
  STDMETHODIMP get_Name(BSTR* name) override { return GetName(name); }
  STDMETHODIMP put_Name(LPCWSTR name) override { return PutName(name); }
  STDMETHODIMP get_Config(BSTR* config) override { return GetConfig(config); }
  STDMETHODIMP put_Config(LPCWSTR config) override { return PutConfig(config); }
  STDMETHODIMP get_Kind(BSTR* kind) override { return GetKindName(kind); }
  STDMETHODIMP get_ClassID(CLSID* clsid) override { return GetClassId(clsid); }
  STDMETHODIMP get_Parent(IHBElement** parent) override { return GetParent(parent); }
  STDMETHODIMP get_Window(IHBWin** window) override { return GetWindow(window); }
  STDMETHODIMP GetElementByName(LPCWSTR name, IHBElement** element) override {
    return GetElementByNameCore(name, element);
  }
  STDMETHODIMP get_ChildCount(LONG* count) override { return GetChildCount(count); }
  STDMETHODIMP GetChild(LONG index, IHBElement** child) override { return GetChildCore(index, child); }
  STDMETHODIMP InsertChild(IHBElement* child, LONG index) override { return InsertChildFace(child, index); }
  STDMETHODIMP RemoveChild(IHBElement* child) override { return RemoveChildFace(child); }
  STDMETHODIMP get_Data(INVData** data) override { return GetData(data); }
  STDMETHODIMP put_Data(INVData* data) override { return PutData(data); }
  STDMETHODIMP AddDestroyListener(IHBElementDestroyListener* listener) override {
    return AddDestroyListenerCore(listener);
  }
  STDMETHODIMP RemoveDestroyListener(IHBElementDestroyListener* listener) override {
    return RemoveDestroyListenerCore(listener);
  }
  STDMETHODIMP GetProperty(LPCWSTR name, BSTR* value) override { return GetPropertyCore(name, value); }
  STDMETHODIMP SetProperty(LPCWSTR name, LPCWSTR value) override { return SetPropertyCore(name, value); }
  // A dead element can still be referenced, and this is how a holder finds out. S_FALSE is a
  // success code, so SUCCEEDED() is true for dead elements as well; compare the answer with S_OK.
  STDMETHODIMP IsAlive() override { return Alive() ? S_OK : S_FALSE; }

 protected:
  // Tries a fixed list of interfaces against I. With I = IHBFrame and the id of IHBFrame, the
  // IHBElement test fails, the IHBFrame test matches and || stops there. A new primary interface
  // has to be added to the list; otherwise its id falls through to the later lookups and may end
  // in E_NOINTERFACE.
  void* QueryPrimary(REFIID riid) {
    I* self = this;
    // Both ids get the same pointer, reached through I. COM compares objects by their IUnknown
    // pointer, so this answer must stay the same for the whole life of the object.
    if (riid == IID_IUnknown || riid == IID_IDispatch)
      return static_cast<IDispatch*>(self);
    void* p = nullptr;
    (void)((p = detail::Primary<IHBElement>(self, riid)) || (p = detail::Primary<IHBFrame>(self, riid)) ||
           (p = detail::Primary<IHBControl>(self, riid)) || (p = detail::Primary<IHBWin>(self, riid)) ||
           (p = detail::Primary<IHBPopupWin>(self, riid)) || (p = detail::Primary<IHBStandardWin>(self, riid)) ||
           (p = detail::Primary<IHBFloatingWin>(self, riid)) || (p = detail::Primary<IHBMenu>(self, riid)) ||
           (p = detail::Primary<IHBMenuItem>(self, riid)) || (p = detail::Primary<IHBBubbleTip>(self, riid)) ||
           (p = detail::Primary<IHBButton>(self, riid)) || (p = detail::Primary<IHBCheckButton>(self, riid)) ||
           (p = detail::Primary<IHBRadioButtonGroup>(self, riid)) ||
           (p = detail::Primary<IHBComboBox2>(self, riid)) || (p = detail::Primary<IHBEdit>(self, riid)) ||
           (p = detail::Primary<IHBHotKey>(self, riid)) || (p = detail::Primary<IHBImageStatic>(self, riid)) ||
           (p = detail::Primary<IHBProgressCtrl>(self, riid)) || (p = detail::Primary<IHBSlider>(self, riid)) ||
           (p = detail::Primary<IHBStatic>(self, riid)) || (p = detail::Primary<IHBRichStaticEx>(self, riid)) ||
           (p = detail::Primary<IHBLinkContainer>(self, riid)) || (p = detail::Primary<IHBStack>(self, riid)) ||
           (p = detail::Primary<IHBScrollBar>(self, riid)) || (p = detail::Primary<IHBListView>(self, riid)) ||
           (p = detail::Primary<IHBHeaderCtrl>(self, riid)) || (p = detail::Primary<IHBFlash>(self, riid)) ||
           (p = detail::Primary<IHBAnimation>(self, riid)) || (p = detail::Primary<IHBWebCtrl>(self, riid)));
    return p;
  }
};

// The base depends on I, so the compiler does not look into it for plain names; each core call
// needs this-> to be found. The override keyword ties each method to a virtual of I, so a changed
// signature fails to compile instead of adding an unrelated method. The order of the methods here
// does not matter, as the interface fixes the vtable slots.
template <class I>
class TFramePart : public TElementPart<I> {
 public:
  using TElementPart<I>::TElementPart;

  STDMETHODIMP get_hWndContainer(HWND* hwnd) override { return this->GetHwndContainer(hwnd); }
  STDMETHODIMP get_Location(POINT* location) override { return this->GetLocation(location); }
  STDMETHODIMP put_Location(LONG x, LONG y) override { return this->PutLocation(x, y); }
  STDMETHODIMP get_Size(SIZE* size) override { return this->GetSizeCore(size); }
  STDMETHODIMP put_Size(SIZE size) override { return this->PutSizeCore(size); }
  STDMETHODIMP get_MinSize(SIZE* size) override { return this->GetMinSize(size); }
  STDMETHODIMP put_MinSize(SIZE size) override { return this->PutMinSize(size); }
  STDMETHODIMP get_MaxSize(SIZE* size) override { return this->GetMaxSize(size); }
  STDMETHODIMP put_MaxSize(SIZE size) override { return this->PutMaxSize(size); }
  STDMETHODIMP get_Margin(RECT* margin) override { return this->GetMargin(margin); }
  STDMETHODIMP put_Margin(RECT margin) override { return this->PutMargin(margin); }
  STDMETHODIMP get_Anchor(BSTR* anchor) override { return this->GetAnchor(anchor); }
  STDMETHODIMP put_Anchor(LPCWSTR anchor) override { return this->PutAnchor(anchor); }
  STDMETHODIMP get_SizeAsParent(BOOL* on) override { return this->GetSizeAsParent(on); }
  STDMETHODIMP put_SizeAsParent(BOOL on) override { return this->PutSizeAsParent(on); }
  STDMETHODIMP put_AutoWidth(BOOL on) override { return this->PutAutoWidth(on); }
  STDMETHODIMP get_AutoWidth(BOOL* on) override { return this->GetAutoWidth(on); }
  STDMETHODIMP put_AutoHeight(BOOL on) override { return this->PutAutoHeight(on); }
  STDMETHODIMP get_AutoHeight(BOOL* on) override { return this->GetAutoHeight(on); }
  STDMETHODIMP get_ClientRect(RECT* rect) override { return this->GetClientRectCore(rect); }
  STDMETHODIMP get_FrameRect(RECT* rect) override { return this->GetFrameRect(rect); }
  STDMETHODIMP put_FrameRect(RECT rect) override { return this->PutFrameRect(rect); }
  STDMETHODIMP get_WindowRect(RECT* rect) override { return this->GetWindowRectCore(rect); }
  STDMETHODIMP get_ScreenRect(RECT* rect) override { return this->GetScreenRect(rect); }
  // Hidden can be set, Visible only read, because visibility also depends on the ancestors.
  // UpdateVisibility counts a child as visible when it is alive, not hidden and its parent is
  // visible, so a child that is not hidden inside a hidden panel is still invisible.
  STDMETHODIMP get_Hidden(BOOL* hidden) override { return this->GetHidden(hidden); }
  STDMETHODIMP put_Hidden(BOOL hidden) override { return this->PutHidden(hidden); }
  STDMETHODIMP get_Visible(BOOL* visible) override { return this->GetVisible(visible); }
  STDMETHODIMP ShowWindow(int command) override { return this->ShowWindowCore(command); }
  STDMETHODIMP get_Enable(BOOL* enable) override { return this->GetEnable(enable); }
  STDMETHODIMP put_Enable(BOOL enable) override { return this->PutEnable(enable); }
  STDMETHODIMP get_InputSwitch(BOOL* on) override { return this->GetInputSwitch(on); }
  STDMETHODIMP put_InputSwitch(BOOL on) override { return this->PutInputSwitch(on); }
  STDMETHODIMP get_MouseTransparent(BOOL* on) override { return this->GetMouseTransparent(on); }
  STDMETHODIMP put_MouseTransparent(BOOL on) override { return this->PutMouseTransparent(on); }
  STDMETHODIMP get_Cursor(BSTR* cursor) override { return this->GetCursorCore(cursor); }
  STDMETHODIMP put_Cursor(LPCWSTR cursor) override { return this->PutCursorCore(cursor); }
  STDMETHODIMP get_ToolTip(BSTR* tip) override { return this->GetToolTip(tip); }
  STDMETHODIMP put_ToolTip(LPCWSTR tip) override { return this->PutToolTip(tip); }
  STDMETHODIMP get_Alpha(BYTE* alpha) override { return this->GetAlpha(alpha); }
  STDMETHODIMP put_Alpha(BYTE alpha) override { return this->PutAlpha(alpha); }
  STDMETHODIMP get_Background(IHBDraw** background) override { return this->GetBackground(background); }
  STDMETHODIMP put_Background(IHBDraw* background) override { return this->PutBackground(background); }
  STDMETHODIMP get_OleDrag(BOOL* on) override { return this->GetOleDrag(on); }
  STDMETHODIMP put_OleDrag(BOOL on) override { return this->PutOleDrag(on); }
  STDMETHODIMP get_OleDrop(BOOL* on) override { return this->GetOleDrop(on); }
  STDMETHODIMP put_OleDrop(BOOL on) override { return this->PutOleDrop(on); }
  // The Core ending matters: this->LockUpdate() would find this very override and recurse without
  // end. The same holds for the other forwarders whose interface name differs from the core's only
  // by that ending.
  STDMETHODIMP LockUpdate() override { return this->LockUpdateCore(); }
  STDMETHODIMP UnlockUpdate() override { return this->UnlockUpdateCore(); }
  STDMETHODIMP IsLockUpdate(BOOL* locked) override { return this->IsLockUpdateCore(locked); }
  STDMETHODIMP BeginUpdate() override { return this->BeginUpdateCore(); }
  STDMETHODIMP EndUpdate() override { return this->EndUpdateCore(); }
  STDMETHODIMP get_Frozen(BOOL* frozen) override { return this->GetFrozen(frozen); }
  STDMETHODIMP put_Frozen(BOOL frozen) override { return this->PutFrozen(frozen); }
  STDMETHODIMP Invalidate(const RECT* rect) override { return this->InvalidateCore(rect); }
  STDMETHODIMP Update() override { return this->UpdateCore(); }
  STDMETHODIMP Refresh(LONG flags) override { return this->RefreshCore(flags); }
  STDMETHODIMP AddFrame(IHBFrame* child, LONG flags) override { return this->AddFrameCore(child, flags); }
  STDMETHODIMP RemoveFrame(IHBFrame* child) override { return this->RemoveFrameCore(child); }
  STDMETHODIMP StartAnimation(IHBAnimation* animation) override { return this->StartAnimationCore(animation); }
  STDMETHODIMP get_FocusElement(IHBElement** element) override { return this->GetFocusElement(element); }
  // The way in for records from callers of the interface. Listeners, handlers and default
  // behaviour have all run when it returns, and the record is modified in place, so it must be
  // writable and stay valid for the whole call.
  STDMETHODIMP DispatchRecord(tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult) override {
    return this->DispatchCore(arg, pbHandled, plResult);
  }
  STDMETHODIMP get_AccObject(IUnknown** accessible) override { return this->GetAccObject(accessible); }
  STDMETHODIMP get_AccRole(LONG* role) override { return this->GetAccRole(role); }
  STDMETHODIMP get_ClipChildren(BOOL* on) override { return this->GetClipChildren(on); }
  STDMETHODIMP put_ClipChildren(BOOL on) override { return this->PutClipChildren(on); }
  STDMETHODIMP get_MergeChildPaint(BOOL* on) override { return this->GetMergeChildPaint(on); }
  STDMETHODIMP put_MergeChildPaint(BOOL on) override { return this->PutMergeChildPaint(on); }
  // DispatchTo reads this setting after a handler has taken a wheel record, to decide whether the
  // ancestors' handlers see it too.
  STDMETHODIMP get_WheelToParent(BOOL* on) override { return this->GetWheelToParent(on); }
  STDMETHODIMP put_WheelToParent(BOOL on) override { return this->PutWheelToParent(on); }
  STDMETHODIMP get_ZOrder(LONG* order) override { return this->GetZOrder(order); }
  STDMETHODIMP put_ZOrder(LONG order) override { return this->PutZOrder(order); }
  STDMETHODIMP get_SkipHiddenLayout(BOOL* on) override { return this->GetSkipHiddenLayout(on); }
  STDMETHODIMP put_SkipHiddenLayout(BOOL on) override { return this->PutSkipHiddenLayout(on); }
};

template <class I>
class TControlPart : public TFramePart<I> {
 public:
  using TFramePart<I>::TFramePart;

  STDMETHODIMP get_Text(BSTR* text) override { return this->GetTextCore(text); }
  STDMETHODIMP put_Text(LPCWSTR text) override { return this->PutTextCore(text); }
  STDMETHODIMP get_TextColor(tagARGB* color) override { return this->GetTextColor(color); }
  STDMETHODIMP put_TextColor(tagARGB color) override { return this->PutTextColor(color); }
  STDMETHODIMP get_Font(IHBFont** font) override { return this->GetFontCore(font); }
  STDMETHODIMP put_Font(IHBFont* font) override { return this->PutFontCore(font); }
  STDMETHODIMP put_TextAlign(LONG horizontal, LONG vertical) override {
    return this->PutTextAlign(horizontal, vertical);
  }
  STDMETHODIMP put_WordWrap(BOOL wrap) override { return this->PutWordWrap(wrap); }
  STDMETHODIMP get_MouseOver(BOOL* over) override { return this->GetMouseOver(over); }
  STDMETHODIMP put_MouseOver(BOOL over) override { return this->PutMouseOver(over); }
  STDMETHODIMP get_DragEnable(BOOL* on) override { return this->GetDragEnable(on); }
  STDMETHODIMP put_DragEnable(BOOL on) override { return this->PutDragEnable(on); }
  // Inside a kind this name hides the Win32 function, as ShowWindow does in TFramePart. Code there
  // that means the system call has to write ::SetFocus or ::ShowWindow.
  STDMETHODIMP SetFocus() override { return this->SetFocusCore(); }
  STDMETHODIMP KillFocus() override { return this->KillFocusCore(); }
  STDMETHODIMP get_HasFocus(BOOL* focus) override { return this->GetHasFocus(focus); }
  STDMETHODIMP get_CanFocus(BOOL* can) override { return this->GetCanFocus(can); }
  STDMETHODIMP NotifyAccEvent(DWORD event, LONG childId) override { return this->NotifyAccEventCore(event, childId); }
};

// Creates a kind's object and answers `iid`.
template <class T>
HRESULT CreateKind(const Kind* kind, REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // T must be a concrete class whose constructor accepts the kind; the inherited constructors of
  // the parts pass it down to Element.
  T* made = new T(kind);
  HRESULT hr = made->QueryInterface(iid, object);
  // Gives up the reference the object was created with. After a successful query the count goes
  // from 2 to 1 and the caller owns what is left; after a failed one it goes from 1 to 0, so the
  // object is gone and *object stays null.
  made->Release();
  return hr;
}

}  // namespace hb
