// The test plug-in control: a custom control in a library of its own, found through HKEY_CLASSES_ROOT. It builds
// on the engine's default control the way the control layer's custom controls do: it creates the base object by
// class id (IID_IHBControl), registers itself as its outer object and forwards every member it does not replace.
// It replaces initialisation and attributes (to log their order and what they carry) and its message handler.
#include <Common/NVData.h>
#include <HB/HB.h>
#include <win/text.h>

#include <atomic>
#include <string>

#include "TestPlugin.h"

namespace {

// Number of living controls. The constructor raises it, the destructor lowers it, and
// DllCanUnloadNow reads it.
std::atomic<long> g_objects{0};
// One log for every instance and for the tests' own listeners (HBTestPlugin_Log), so orders can be compared.
std::wstring g_shared;

// Stands in front of a base control and shares its work: Create, LoadAttributes and OnMessage
// write to a log and then call the base object, while the members further down go straight to it.
// Geometry, text, children and properties are therefore kept in the base object, and this class
// holds only its reference count, the base pointer and its own log.
class PluginControl : public IHBControl, public IHBMessageHandler, public ITestPluginLog {
 public:
  PluginControl() {
    ++g_objects;
    // If the base object cannot be created, base_ stays null. The control still exists, and each
    // forwarded member then answers E_FAIL.
    Util::HB::CreateObject(IID_IHBControl, IID_IHBControl, reinterpret_cast<void**>(&base_));
    // Must follow the creation at once, so that the base object knows its outer object before
    // Create or LoadAttributes is forwarded to it. The cast picks the IHBControl part, the same
    // pointer QueryInterface gives for IID_IUnknown.
    if (base_)
      base_->put_Outer(static_cast<IHBControl*>(this));
  }
  virtual ~PluginControl() {
    // base_ is a plain pointer that owns one reference, so it is given back by hand here.
    if (base_)
      base_->Release();
    // Lowered last, so the library counts as in use until the base object has been released.
    --g_objects;
  }

  // ---- IUnknown ----
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    // The class inherits IUnknown along three paths. Answering IUnknown with the IHBControl part
    // each time keeps one identity, which COM needs when two pointers are compared to see if they
    // are the same object.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHBElement || riid == IID_IHBFrame ||
        riid == IID_IHBControl)
      *ppv = static_cast<IHBControl*>(this);
    else if (riid == IID_IHBMessageHandler)
      *ppv = static_cast<IHBMessageHandler*>(this);
    else if (riid == IID_ITestPluginLog)
      *ppv = static_cast<ITestPluginLog*>(this);
    else if (base_ && (riid == IID_IHBEventSupporter || riid == IID_IHBMessageSupporter ||
                       riid == IID_IHBCalcSizeSupporter || riid == IID_INVDump))
      return base_->QueryInterface(riid, ppv);  // the base object's own parts
    // Reached with null for an unknown interface, and also for the four base interfaces when there
    // is no base object.
    if (!*ppv)
      return E_NOINTERFACE;
    // Counts only interfaces of this object. A query passed to the base object has already
    // returned, with the reference taken there.
    AddRef();
    return S_OK;
  }
  // The count is atomic and the new value is returned from the same step, so two threads cannot
  // both see the same result.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local variable, because refs_ must not be read once the object
    // has deleted itself.
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }

  // ---- IDispatch ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    // Zero type infos means no late binding. GetTypeInfo, GetIDsOfNames and Invoke agree with this
    // by answering with their standard error codes.
    if (count)
      *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // ---- replaced members ----
  STDMETHODIMP Create(IHBElement* parent, INVData* initData) override {
    // The dash stays in the log when there is no parent, when its name cannot be read or when it
    // has none. A parent called box gives create(box); instead.
    std::wstring name = L"-";
    CComBSTR n;
    if (parent && SUCCEEDED(parent->get_Name(&n)) && n.m_str)
      name = n.m_str;
    // Written before the base object is called, so the entry is there even if the base object
    // fails and it stands ahead of anything logged during that call.
    log_ += L"create(" + name + L");";
    return base_ ? base_->Create(parent, initData) : E_FAIL;
  }
  STDMETHODIMP LoadAttributes(INVData* attributes) override {
    std::wstring entry = L"attributes(";
    // Null attributes are logged as attributes(); and still passed on to the base object.
    if (attributes) {
      // Only read here and not freed. It stays null if GetString sets nothing, and the entry then
      // ends after the colon.
      LPCWSTR text = nullptr;
      // The type is logged next to the text to show how the value was delivered. frameCount="5"
      // with type 9 gives attributes(frameCount=9:5); in the log.
      DWORD type = attributes->GetType(L"frameCount");
      attributes->GetString(L"frameCount", &text);
      entry += L"frameCount=" + std::to_wstring(type) + L":" + (text ? text : L"");
    }
    log_ += entry + L");";
    // The base object reads its own attributes (name, geometry, text).
    return base_ ? base_->LoadAttributes(attributes) : E_FAIL;
  }

  // ---- IHBMessageHandler: presses aimed at this control are logged and handled here ----
  STDMETHODIMP OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult,
                         DWORD dwFlags) override {
    // Checked before the message number is read below, so a null record never reaches the base
    // handler.
    if (!arg)
      return E_POINTER;
    // The control's own log takes a press only when the target flag is set. The shared log below
    // has no such condition.
    if ((dwFlags & HBMSGF_TARGET) && arg->uMsg == HBMSG_LBUTTONDOWN)
      log_ += L"handler(" + std::to_wstring(arg->uMsg) + L");";
    if (arg->uMsg == HBMSG_LBUTTONDOWN && base_) {
      // Name and property are read from the base object, which holds them. A control named custom
      // adds "handler:custom " with a closing blank that separates the entries.
      CComBSTR name, stop;
      base_->get_Name(&name);
      g_shared += L"handler:" + std::wstring(name.m_str ? name.m_str : L"") + L" ";
      // An element with the property stop="1" handles the press.
      if (base_->GetProperty(L"stop", &stop) == S_OK && stop == L"1" && pbHandled)
        *pbHandled = TRUE;
    }
    // The base handler runs even after a press was marked as handled above, and it gets the same
    // pbHandled pointer. Its result is the one returned. The smart pointer takes a null base_ and
    // gives back the queried reference at the end of the call.
    CComQIPtr<IHBMessageHandler> base(base_);
    return base ? base->OnMessage(frame, arg, pbHandled, plResult, dwFlags) : E_FAIL;
  }
  STDMETHODIMP OnDefaultMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult,
                                DWORD dwFlags) override {
    // Default handling is passed on without a log entry, so only OnMessage leaves traces of a
    // press.
    CComQIPtr<IHBMessageHandler> base(base_);
    return base ? base->OnDefaultMessage(frame, arg, pbHandled, plResult, dwFlags) : E_FAIL;
  }
  STDMETHODIMP GetMessageMask(DWORD* mask) override {
    // The answer is a fixed 0, and the base object is not asked for its own mask.
    if (!mask)
      return E_FAIL;
    *mask = 0;
    return S_OK;
  }

  // ---- ITestPluginLog ----
  STDMETHODIMP GetLog(BSTR* log) override {
    // The caller receives a fresh string and has to free it. The log is not emptied, so a later
    // call returns the earlier entries again followed by the new ones.
    if (!log)
      return E_POINTER;
    *log = SysAllocString(log_.c_str());
    return S_OK;
  }

  // ---- forwarded to the base object ----
  // ---- IHBElement ----
  STDMETHODIMP Destroy() override { return base_ ? base_->Destroy() : E_FAIL; }
  // The members from here on share one pattern: the arguments and the result code pass through
  // unchanged, so S_FALSE from the base object reaches the caller as S_FALSE. Without a base
  // object the answer is E_FAIL and out parameters are left untouched. The same pattern is needed
  // for each member added to the interfaces, or the class stays abstract and cannot be created.
  STDMETHODIMP put_Outer(IUnknown* outer) override { return base_ ? base_->put_Outer(outer) : E_FAIL; }
  STDMETHODIMP get_Object(IHBElement** object) override { return base_ ? base_->get_Object(object) : E_FAIL; }
  STDMETHODIMP get_Name(BSTR* name) override { return base_ ? base_->get_Name(name) : E_FAIL; }
  // The name lives in the base object, where OnMessage reads it, so a rename shows in the next
  // shared log entry.
  STDMETHODIMP put_Name(LPCWSTR name) override { return base_ ? base_->put_Name(name) : E_FAIL; }
  STDMETHODIMP get_Config(BSTR* config) override { return base_ ? base_->get_Config(config) : E_FAIL; }
  STDMETHODIMP put_Config(LPCWSTR config) override { return base_ ? base_->put_Config(config) : E_FAIL; }
  STDMETHODIMP get_Kind(BSTR* kind) override { return base_ ? base_->get_Kind(kind) : E_FAIL; }
  STDMETHODIMP get_ClassID(CLSID* clsid) override { return base_ ? base_->get_ClassID(clsid) : E_FAIL; }
  STDMETHODIMP get_Parent(IHBElement** parent) override { return base_ ? base_->get_Parent(parent) : E_FAIL; }
  STDMETHODIMP get_Window(IHBWin** window) override { return base_ ? base_->get_Window(window) : E_FAIL; }
  // The search starts at the base object, because the children hang there and not on this class.
  STDMETHODIMP GetElementByName(LPCWSTR name, IHBElement** element) override { return base_ ? base_->GetElementByName(name, element) : E_FAIL; }
  STDMETHODIMP get_ChildCount(LONG* count) override { return base_ ? base_->get_ChildCount(count) : E_FAIL; }
  STDMETHODIMP GetChild(LONG index, IHBElement** child) override { return base_ ? base_->GetChild(index, child) : E_FAIL; }
  // The child is handed to the base object. get_ChildCount, GetChild and RemoveChild use the same
  // object, so the indexes agree.
  STDMETHODIMP InsertChild(IHBElement* child, LONG index) override { return base_ ? base_->InsertChild(child, index) : E_FAIL; }
  STDMETHODIMP RemoveChild(IHBElement* child) override { return base_ ? base_->RemoveChild(child) : E_FAIL; }
  STDMETHODIMP get_Data(INVData** data) override { return base_ ? base_->get_Data(data) : E_FAIL; }
  STDMETHODIMP put_Data(INVData* data) override { return base_ ? base_->put_Data(data) : E_FAIL; }
  STDMETHODIMP AddDestroyListener(IHBElementDestroyListener* listener) override { return base_ ? base_->AddDestroyListener(listener) : E_FAIL; }
  STDMETHODIMP RemoveDestroyListener(IHBElementDestroyListener* listener) override { return base_ ? base_->RemoveDestroyListener(listener) : E_FAIL; }
  STDMETHODIMP GetProperty(LPCWSTR name, BSTR* value) override { return base_ ? base_->GetProperty(name, value) : E_FAIL; }
  // Setting stop to 1 here takes effect with the next press, since OnMessage asks the base object
  // for the property each time.
  STDMETHODIMP SetProperty(LPCWSTR name, LPCWSTR value) override { return base_ ? base_->SetProperty(name, value) : E_FAIL; }
  STDMETHODIMP IsAlive() override { return base_ ? base_->IsAlive() : E_FAIL; }
  // ---- IHBFrame ----
  STDMETHODIMP get_hWndContainer(HWND* hwnd) override { return base_ ? base_->get_hWndContainer(hwnd) : E_FAIL; }
  STDMETHODIMP get_Location(POINT* location) override { return base_ ? base_->get_Location(location) : E_FAIL; }
  STDMETHODIMP put_Location(LONG x, LONG y) override { return base_ ? base_->put_Location(x, y) : E_FAIL; }
  // Answers with the size the base object took from the attributes in LoadAttributes, for example
  // a width of 80 for size="80,30".
  STDMETHODIMP get_Size(SIZE* size) override { return base_ ? base_->get_Size(size) : E_FAIL; }
  STDMETHODIMP put_Size(SIZE size) override { return base_ ? base_->put_Size(size) : E_FAIL; }
  STDMETHODIMP get_MinSize(SIZE* size) override { return base_ ? base_->get_MinSize(size) : E_FAIL; }
  STDMETHODIMP put_MinSize(SIZE size) override { return base_ ? base_->put_MinSize(size) : E_FAIL; }
  STDMETHODIMP get_MaxSize(SIZE* size) override { return base_ ? base_->get_MaxSize(size) : E_FAIL; }
  STDMETHODIMP put_MaxSize(SIZE size) override { return base_ ? base_->put_MaxSize(size) : E_FAIL; }
  STDMETHODIMP get_Margin(RECT* margin) override { return base_ ? base_->get_Margin(margin) : E_FAIL; }
  STDMETHODIMP put_Margin(RECT margin) override { return base_ ? base_->put_Margin(margin) : E_FAIL; }
  STDMETHODIMP get_Anchor(BSTR* anchor) override { return base_ ? base_->get_Anchor(anchor) : E_FAIL; }
  STDMETHODIMP put_Anchor(LPCWSTR anchor) override { return base_ ? base_->put_Anchor(anchor) : E_FAIL; }
  STDMETHODIMP get_SizeAsParent(BOOL* asParent) override { return base_ ? base_->get_SizeAsParent(asParent) : E_FAIL; }
  STDMETHODIMP put_SizeAsParent(BOOL asParent) override { return base_ ? base_->put_SizeAsParent(asParent) : E_FAIL; }
  STDMETHODIMP put_AutoWidth(BOOL autoWidth) override { return base_ ? base_->put_AutoWidth(autoWidth) : E_FAIL; }
  STDMETHODIMP get_AutoWidth(BOOL* autoWidth) override { return base_ ? base_->get_AutoWidth(autoWidth) : E_FAIL; }
  STDMETHODIMP put_AutoHeight(BOOL autoHeight) override { return base_ ? base_->put_AutoHeight(autoHeight) : E_FAIL; }
  STDMETHODIMP get_AutoHeight(BOOL* autoHeight) override { return base_ ? base_->get_AutoHeight(autoHeight) : E_FAIL; }
  STDMETHODIMP get_ClientRect(RECT* rect) override { return base_ ? base_->get_ClientRect(rect) : E_FAIL; }
  STDMETHODIMP get_FrameRect(RECT* rect) override { return base_ ? base_->get_FrameRect(rect) : E_FAIL; }
  STDMETHODIMP put_FrameRect(RECT rect) override { return base_ ? base_->put_FrameRect(rect) : E_FAIL; }
  STDMETHODIMP get_WindowRect(RECT* rect) override { return base_ ? base_->get_WindowRect(rect) : E_FAIL; }
  STDMETHODIMP get_ScreenRect(RECT* rect) override { return base_ ? base_->get_ScreenRect(rect) : E_FAIL; }
  STDMETHODIMP get_Hidden(BOOL* hidden) override { return base_ ? base_->get_Hidden(hidden) : E_FAIL; }
  STDMETHODIMP put_Hidden(BOOL hidden) override { return base_ ? base_->put_Hidden(hidden) : E_FAIL; }
  STDMETHODIMP get_Visible(BOOL* visible) override { return base_ ? base_->get_Visible(visible) : E_FAIL; }
  STDMETHODIMP ShowWindow(int command) override { return base_ ? base_->ShowWindow(command) : E_FAIL; }
  STDMETHODIMP get_Enable(BOOL* enable) override { return base_ ? base_->get_Enable(enable) : E_FAIL; }
  STDMETHODIMP put_Enable(BOOL enable) override { return base_ ? base_->put_Enable(enable) : E_FAIL; }
  STDMETHODIMP get_InputSwitch(BOOL* on) override { return base_ ? base_->get_InputSwitch(on) : E_FAIL; }
  STDMETHODIMP put_InputSwitch(BOOL on) override { return base_ ? base_->put_InputSwitch(on) : E_FAIL; }
  STDMETHODIMP get_MouseTransparent(BOOL* transparent) override { return base_ ? base_->get_MouseTransparent(transparent) : E_FAIL; }
  STDMETHODIMP put_MouseTransparent(BOOL transparent) override { return base_ ? base_->put_MouseTransparent(transparent) : E_FAIL; }
  STDMETHODIMP get_Cursor(BSTR* cursor) override { return base_ ? base_->get_Cursor(cursor) : E_FAIL; }
  STDMETHODIMP put_Cursor(LPCWSTR cursor) override { return base_ ? base_->put_Cursor(cursor) : E_FAIL; }
  STDMETHODIMP get_ToolTip(BSTR* tip) override { return base_ ? base_->get_ToolTip(tip) : E_FAIL; }
  STDMETHODIMP put_ToolTip(LPCWSTR tip) override { return base_ ? base_->put_ToolTip(tip) : E_FAIL; }
  STDMETHODIMP get_Alpha(BYTE* alpha) override { return base_ ? base_->get_Alpha(alpha) : E_FAIL; }
  STDMETHODIMP put_Alpha(BYTE alpha) override { return base_ ? base_->put_Alpha(alpha) : E_FAIL; }
  STDMETHODIMP get_Background(IHBDraw** background) override { return base_ ? base_->get_Background(background) : E_FAIL; }
  STDMETHODIMP put_Background(IHBDraw* background) override { return base_ ? base_->put_Background(background) : E_FAIL; }
  STDMETHODIMP get_OleDrag(BOOL* on) override { return base_ ? base_->get_OleDrag(on) : E_FAIL; }
  STDMETHODIMP put_OleDrag(BOOL on) override { return base_ ? base_->put_OleDrag(on) : E_FAIL; }
  STDMETHODIMP get_OleDrop(BOOL* on) override { return base_ ? base_->get_OleDrop(on) : E_FAIL; }
  STDMETHODIMP put_OleDrop(BOOL on) override { return base_ ? base_->put_OleDrop(on) : E_FAIL; }
  STDMETHODIMP LockUpdate() override { return base_ ? base_->LockUpdate() : E_FAIL; }
  STDMETHODIMP UnlockUpdate() override { return base_ ? base_->UnlockUpdate() : E_FAIL; }
  STDMETHODIMP IsLockUpdate(BOOL* locked) override { return base_ ? base_->IsLockUpdate(locked) : E_FAIL; }
  STDMETHODIMP BeginUpdate() override { return base_ ? base_->BeginUpdate() : E_FAIL; }
  STDMETHODIMP EndUpdate() override { return base_ ? base_->EndUpdate() : E_FAIL; }
  STDMETHODIMP get_Frozen(BOOL* frozen) override { return base_ ? base_->get_Frozen(frozen) : E_FAIL; }
  STDMETHODIMP put_Frozen(BOOL frozen) override { return base_ ? base_->put_Frozen(frozen) : E_FAIL; }
  STDMETHODIMP Invalidate(const RECT* rect) override { return base_ ? base_->Invalidate(rect) : E_FAIL; }
  STDMETHODIMP Update() override { return base_ ? base_->Update() : E_FAIL; }
  STDMETHODIMP Refresh(LONG flags) override { return base_ ? base_->Refresh(flags) : E_FAIL; }
  // Frames added here join the base object, just like those given to InsertChild.
  STDMETHODIMP AddFrame(IHBFrame* child, LONG flags) override { return base_ ? base_->AddFrame(child, flags) : E_FAIL; }
  STDMETHODIMP RemoveFrame(IHBFrame* child) override { return base_ ? base_->RemoveFrame(child) : E_FAIL; }
  STDMETHODIMP StartAnimation(IHBAnimation* animation) override { return base_ ? base_->StartAnimation(animation) : E_FAIL; }
  STDMETHODIMP get_FocusElement(IHBElement** element) override { return base_ ? base_->get_FocusElement(element) : E_FAIL; }
  // Goes directly to the base object and writes nothing to either log. Logging happens only when
  // OnMessage of this class is called.
  STDMETHODIMP DispatchRecord(tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult) override { return base_ ? base_->DispatchRecord(arg, pbHandled, plResult) : E_FAIL; }
  STDMETHODIMP get_AccObject(IUnknown** accessible) override { return base_ ? base_->get_AccObject(accessible) : E_FAIL; }
  STDMETHODIMP get_AccRole(LONG* role) override { return base_ ? base_->get_AccRole(role) : E_FAIL; }
  STDMETHODIMP get_ClipChildren(BOOL* clip) override { return base_ ? base_->get_ClipChildren(clip) : E_FAIL; }
  STDMETHODIMP put_ClipChildren(BOOL clip) override { return base_ ? base_->put_ClipChildren(clip) : E_FAIL; }
  STDMETHODIMP get_MergeChildPaint(BOOL* merge) override { return base_ ? base_->get_MergeChildPaint(merge) : E_FAIL; }
  STDMETHODIMP put_MergeChildPaint(BOOL merge) override { return base_ ? base_->put_MergeChildPaint(merge) : E_FAIL; }
  STDMETHODIMP get_WheelToParent(BOOL* toParent) override { return base_ ? base_->get_WheelToParent(toParent) : E_FAIL; }
  STDMETHODIMP put_WheelToParent(BOOL toParent) override { return base_ ? base_->put_WheelToParent(toParent) : E_FAIL; }
  STDMETHODIMP get_ZOrder(LONG* order) override { return base_ ? base_->get_ZOrder(order) : E_FAIL; }
  STDMETHODIMP put_ZOrder(LONG order) override { return base_ ? base_->put_ZOrder(order) : E_FAIL; }
  STDMETHODIMP get_SkipHiddenLayout(BOOL* skip) override { return base_ ? base_->get_SkipHiddenLayout(skip) : E_FAIL; }
  STDMETHODIMP put_SkipHiddenLayout(BOOL skip) override { return base_ ? base_->put_SkipHiddenLayout(skip) : E_FAIL; }
  // ---- IHBControl ----
  STDMETHODIMP get_Text(BSTR* text) override { return base_ ? base_->get_Text(text) : E_FAIL; }
  // Text set here and text given as an attribute end up in the same base object, so get_Text reads
  // both.
  STDMETHODIMP put_Text(LPCWSTR text) override { return base_ ? base_->put_Text(text) : E_FAIL; }
  STDMETHODIMP get_TextColor(tagARGB* color) override { return base_ ? base_->get_TextColor(color) : E_FAIL; }
  STDMETHODIMP put_TextColor(tagARGB color) override { return base_ ? base_->put_TextColor(color) : E_FAIL; }
  STDMETHODIMP get_Font(IHBFont** font) override { return base_ ? base_->get_Font(font) : E_FAIL; }
  STDMETHODIMP put_Font(IHBFont* font) override { return base_ ? base_->put_Font(font) : E_FAIL; }
  STDMETHODIMP put_TextAlign(LONG horizontal, LONG vertical) override { return base_ ? base_->put_TextAlign(horizontal, vertical) : E_FAIL; }
  STDMETHODIMP put_WordWrap(BOOL wrap) override { return base_ ? base_->put_WordWrap(wrap) : E_FAIL; }
  STDMETHODIMP get_MouseOver(BOOL* over) override { return base_ ? base_->get_MouseOver(over) : E_FAIL; }
  STDMETHODIMP put_MouseOver(BOOL over) override { return base_ ? base_->put_MouseOver(over) : E_FAIL; }
  STDMETHODIMP get_DragEnable(BOOL* enable) override { return base_ ? base_->get_DragEnable(enable) : E_FAIL; }
  STDMETHODIMP put_DragEnable(BOOL enable) override { return base_ ? base_->put_DragEnable(enable) : E_FAIL; }
  // Focus is asked for and given up on the base object, which also answers get_HasFocus.
  STDMETHODIMP SetFocus() override { return base_ ? base_->SetFocus() : E_FAIL; }
  STDMETHODIMP KillFocus() override { return base_ ? base_->KillFocus() : E_FAIL; }
  STDMETHODIMP get_HasFocus(BOOL* focus) override { return base_ ? base_->get_HasFocus(focus) : E_FAIL; }
  STDMETHODIMP get_CanFocus(BOOL* can) override { return base_ ? base_->get_CanFocus(can) : E_FAIL; }
  STDMETHODIMP NotifyAccEvent(DWORD event, LONG childId) override { return base_ ? base_->NotifyAccEvent(event, childId) : E_FAIL; }

 private:
  // Starts at 1 for whoever created the object. Factory::CreateInstance gives that reference back
  // once the query is done.
  std::atomic<ULONG> refs_{1};
  // Owned reference, set once in the constructor and released in the destructor. Null means the
  // base object could not be created.
  IHBControl* base_ = nullptr;
  // Entries of this instance alone, in the order of the calls. Nothing empties it.
  std::wstring log_;
};

// Makes the controls. The only instance is a static object, so its reference counting is for show:
// no Release may delete it.
class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    // Only the two interfaces of a class factory are answered. No AddRef follows on success, as
    // the count has no meaning for a static object.
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
      return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // Constant answers that never reach 0, so callers may pair AddRef and Release as usual without
  // any effect.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    // COM aggregation is refused. The link between this control and its base object is made
    // through put_Outer instead.
    if (outer)
      return CLASS_E_NOAGGREGATION;
    // The new object starts with one reference. A successful query makes it two and the Release
    // below brings it back to one, which belongs to the caller. If the query fails, the same
    // Release takes the count to 0 and deletes the object, and hr still carries the error.
    auto* c = new PluginControl();
    HRESULT hr = c->QueryInterface(riid, ppv);
    c->Release();
    return hr;
  }
  // Accepts the call but keeps no lock count, so a lock does not change the answer of
  // DllCanUnloadNow.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

// Entry point through which COM gets the factory of a class in this library. The out pointer is
// cleared before the class id is compared, so a refused class leaves null behind.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_HBTestPlugin)
    return CLASS_E_CLASSNOTAVAILABLE;
  // All requests share the one static factory. An interface it does not have comes back as
  // E_NOINTERFACE.
  return g_factory.QueryInterface(riid, ppv);
}

// Appends to the shared log (null: nothing) and answers it; `clear` empties it after the answer was copied.
extern "C" const wchar_t* HBTestPlugin_Log(const wchar_t* append, int clear) {
  // Static, so that the returned pointer outlives the call. The next call overwrites it, and
  // callers who need the text longer must copy it.
  static std::wstring answer;
  if (append)
    g_shared += append;
  // The copy is taken before clearing. With "a " in the log, appending "b " with clear set answers
  // "a b " and leaves the log empty.
  answer = g_shared;
  if (clear)
    g_shared.clear();
  return answer.c_str();
}

// S_OK allows the library to be unloaded and is given only when no control is alive. Factory
// pointers and server locks are not counted.
extern "C" HRESULT DllCanUnloadNow() {
  return g_objects.load() == 0 ? S_OK : S_FALSE;
}
