#pragma once
// Elements: every part of an engine window is a COM object of one kind (frame, control, button, static, ...),
// reached through IHBElement (identity, tree, data), IHBFrame (geometry, state, painting) and IHBControl (text,
// focus, the input a control takes). Kinds are created by class id (Util::HB::CreateObject, HB/HBUtil.h) or from
// XTML layouts (Util::HB::RawCreateHBElementByXtml), and live in a tree under a window element (HB/HBWin.h).
//
// Every element also answers IHBEventSupporter, IHBMessageSupporter, IHBMessageHandler, IHBCalcSizeSupporter,
// IHBFrameSettings and INVDump (HB/HBEvents.h). A custom control built on a base object of the engine (the
// default control or the list view, created with their interface ids as class ids) registers itself with
// put_Outer: the base object then shows the custom control as the element everywhere (as the sender of events,
// the target of records, the result of lookups) while drawing and dispatching for it.
//
// Ownership: a parent holds one reference on each child; Destroy takes an element (and its children) out of the
// tree, tells its destroy listeners and drops those references. Threads: the UI thread only (the thread that
// created the window); reference counts may be touched from any thread.
//
// Results: S_OK; S_FALSE where a member says so; E_POINTER for a null out pointer; E_INVALIDARG for a bad value;
// E_FAIL for an element that was destroyed. Numbers in comments ("slot 86") are the members' places in the
// frame and control interfaces that other layers name by number.
#include <Common/NVData.h>
#include <HB/HBDefs.h>
#include <HB/HBEvents.h>
#include <win/com.h>

struct IHBWin;
struct IHBDraw;
struct IHBFont;
struct IHBAnimation;

struct IHBElement : public IDispatch {
  // Initialisation, the engine's first call after creation: puts the element into `parent` (null: none, for a
  // window or an element kept aside) and hands it `initData` (may be null; a layout passes its attributes).
  STDMETHOD(Create)(IHBElement* parent, INVData* initData) = 0;
  // Takes the element and its children out of the tree (a window: closes its window at once, without asking);
  // destroy listeners are told, children first. Later calls answer E_FAIL.
  STDMETHOD(Destroy)() = 0;
  // Layout attributes (metadata text under the attribute names); unknown names are kept as properties.
  STDMETHOD(LoadAttributes)(INVData* attributes) = 0;
  // The object that wraps this one (a custom control over this base object; null: none). Not referenced.
  STDMETHOD(put_Outer)(IUnknown* outer) = 0;
  // The object that stands for this element: the outer object when one is set, else the element itself.
  STDMETHOD(get_Object)(IHBElement** object) = 0;
  STDMETHOD(get_Name)(BSTR* name) = 0;
  STDMETHOD(put_Name)(LPCWSTR name) = 0;
  // Configuration (style) name: applies the style's attributes of the UI package's "styles.xml".
  STDMETHOD(get_Config)(BSTR* config) = 0;
  STDMETHOD(put_Config)(LPCWSTR config) = 0;
  // The kind's tag name ("button", "frame", ...) and class id.
  STDMETHOD(get_Kind)(BSTR* kind) = 0;
  STDMETHOD(get_ClassID)(CLSID* clsid) = 0;
  STDMETHOD(get_Parent)(IHBElement** parent) = 0;
  // The window element that holds the element (S_FALSE and null when it is in none).
  STDMETHOD(get_Window)(IHBWin** window) = 0;
  // The first descendant (depth first, in child order) of that name; "a/b" names b inside a. S_FALSE when none.
  STDMETHOD(GetElementByName)(LPCWSTR name, IHBElement** element) = 0;
  STDMETHOD(get_ChildCount)(LONG* count) = 0;
  STDMETHOD(GetChild)(LONG index, IHBElement** child) = 0;
  // Puts `child` (taken out of its old parent) at `index` (-1: last).
  STDMETHOD(InsertChild)(IHBElement* child, LONG index) = 0;
  STDMETHOD(RemoveChild)(IHBElement* child) = 0;
  // The element's data object (null: none; one reference kept).
  STDMETHOD(get_Data)(INVData** data) = 0;
  STDMETHOD(put_Data)(INVData* data) = 0;
  STDMETHOD(AddDestroyListener)(IHBElementDestroyListener* listener) = 0;
  STDMETHOD(RemoveDestroyListener)(IHBElementDestroyListener* listener) = 0;
  // Named values of the element: layout attributes it does not know, and anything set here (S_FALSE when none).
  STDMETHOD(GetProperty)(LPCWSTR name, BSTR* value) = 0;
  STDMETHOD(SetProperty)(LPCWSTR name, LPCWSTR value) = 0;
  // S_OK while the element exists, S_FALSE after Destroy.
  STDMETHOD(IsAlive)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBElement, "{A1767715-E4D9-464D-B62A-57142C58B9EE}")

// Geometry: an element's rectangle is laid out in its parent's client area from its anchor, margin and size
// (the anchor names the parent's edges it keeps its distance from: "TOPLEFT" (default), "TOPRIGHT", "BOTTOMLEFT",
// "BOTTOMRIGHT", "TOP", "BOTTOM", "LEFT", "RIGHT", "CENTER", "TOPCENTER", "BOTTOMCENTER", "LEFTCENTER",
// "RIGHTCENTER", "FILL"; two names joined by "," combine, so "TOPRIGHT,BOTTOM" keeps the right edge and stretches
// between top and bottom). The margin is (left, top, right, bottom) to the edges named; an element anchored to
// two opposite edges takes the room between them. put_Location and put_FrameRect place it directly (the margin
// is changed to match). A stack (HB/HBControls.h) lays out its children itself.
struct IHBFrame : public IHBElement {
  // The HWND of the window that holds the element (null when it is in none).
  STDMETHOD(get_hWndContainer)(HWND* hwnd) = 0;
  // Position in the parent's client area (a window: its screen position, device pixels).
  STDMETHOD(get_Location)(POINT* location) = 0;
  STDMETHOD(put_Location)(LONG x, LONG y) = 0;
  STDMETHOD(get_Size)(SIZE* size) = 0;
  STDMETHOD(put_Size)(SIZE size) = 0;
  STDMETHOD(get_MinSize)(SIZE* size) = 0;
  STDMETHOD(put_MinSize)(SIZE size) = 0;
  STDMETHOD(get_MaxSize)(SIZE* size) = 0;
  STDMETHOD(put_MaxSize)(SIZE size) = 0;
  // The distances to the anchored edges (slots 124, 125).
  STDMETHOD(get_Margin)(RECT* margin) = 0;
  STDMETHOD(put_Margin)(RECT margin) = 0;
  STDMETHOD(get_Anchor)(BSTR* anchor) = 0;
  STDMETHOD(put_Anchor)(LPCWSTR anchor) = 0;
  // Take the parent's whole client area.
  STDMETHOD(get_SizeAsParent)(BOOL* asParent) = 0;
  STDMETHOD(put_SizeAsParent)(BOOL asParent) = 0;
  // Size to the content (IHBCalcSizeSupporter): width, height.
  STDMETHOD(put_AutoWidth)(BOOL autoWidth) = 0;
  STDMETHOD(get_AutoWidth)(BOOL* autoWidth) = 0;
  STDMETHOD(put_AutoHeight)(BOOL autoHeight) = 0;
  STDMETHOD(get_AutoHeight)(BOOL* autoHeight) = 0;
  // (0, 0, width, height).
  STDMETHOD(get_ClientRect)(RECT* rect) = 0;
  // The rectangle in the parent's client area.
  STDMETHOD(get_FrameRect)(RECT* rect) = 0;
  STDMETHOD(put_FrameRect)(RECT rect) = 0;
  // The rectangle in the window's client area.
  STDMETHOD(get_WindowRect)(RECT* rect) = 0;
  // The rectangle on the screen (device pixels).
  STDMETHOD(get_ScreenRect)(RECT* rect) = 0;
  // The element's own hidden flag; visible means it and every ancestor are shown and the window is visible.
  STDMETHOD(get_Hidden)(BOOL* hidden) = 0;
  STDMETHOD(put_Hidden)(BOOL hidden) = 0;
  STDMETHOD(get_Visible)(BOOL* visible) = 0;
  // SW_HIDE hides, any other command shows (a window: ShowWindow of its HWND with the command).
  STDMETHOD(ShowWindow)(int command) = 0;
  // A disabled element gets no clicks, no default behaviour and no focus.
  STDMETHOD(get_Enable)(BOOL* enable) = 0;
  STDMETHOD(put_Enable)(BOOL enable) = 0;
  // The input switch: the element takes the keyboard focus and key records (controls that read keys set it).
  STDMETHOD(get_InputSwitch)(BOOL* on) = 0;
  STDMETHOD(put_InputSwitch)(BOOL on) = 0;
  // The pointer passes through the element to what lies below it.
  STDMETHOD(get_MouseTransparent)(BOOL* transparent) = 0;
  STDMETHOD(put_MouseTransparent)(BOOL transparent) = 0;
  // Cursor name while the pointer is over the element: "arrow", "hand", "ibeam", "wait", "cross", "sizewe",
  // "sizens", "sizeall", "no"; empty: the parent's.
  STDMETHOD(get_Cursor)(BSTR* cursor) = 0;
  STDMETHOD(put_Cursor)(LPCWSTR cursor) = 0;
  STDMETHOD(get_ToolTip)(BSTR* tip) = 0;
  STDMETHOD(put_ToolTip)(LPCWSTR tip) = 0;
  // Opacity of the element and its children (255: opaque).
  STDMETHOD(get_Alpha)(BYTE* alpha) = 0;
  STDMETHOD(put_Alpha)(BYTE alpha) = 0;
  // What is drawn behind the element's content (a texture or brush object, HB/HBObjects.h; null: nothing).
  STDMETHOD(get_Background)(IHBDraw** background) = 0;
  STDMETHOD(put_Background)(IHBDraw* background) = 0;
  // Element drag and drop inside a window (HBMSG_DRAG*, HB/HBDefs.h): the element may be dragged / dropped on
  // (layout attributes oleDrag / oleDrop). Escape or a lost capture cancels a drag.
  STDMETHOD(get_OleDrag)(BOOL* on) = 0;
  STDMETHOD(put_OleDrag)(BOOL on) = 0;
  STDMETHOD(get_OleDrop)(BOOL* on) = 0;
  STDMETHOD(put_OleDrop)(BOOL on) = 0;
  // Painting suspended while the count is above 0 (nested); the last unlock repaints the element.
  STDMETHOD(LockUpdate)() = 0;
  STDMETHOD(UnlockUpdate)() = 0;
  STDMETHOD(IsLockUpdate)(BOOL* locked) = 0;
  // Layout and painting batched until the matching EndUpdate (nested), which lays out and repaints once.
  STDMETHOD(BeginUpdate)() = 0;
  STDMETHOD(EndUpdate)() = 0;
  // The frozen state (a flag for the element's owner; the engine stores and reports it).
  STDMETHOD(get_Frozen)(BOOL* frozen) = 0;
  STDMETHOD(put_Frozen)(BOOL frozen) = 0;
  // Repaint `rect` (client coordinates; null: all of the element) at the next paint.
  STDMETHOD(Invalidate)(const RECT* rect) = 0;
  // Paint what is invalid now.
  STDMETHOD(Update)() = 0;
  // Dispatches HBMSG_REFRESH with p1 = flags to the element.
  STDMETHOD(Refresh)(LONG flags) = 0;
  // Children frames: AddFrame(child, 0) appends, RemoveFrame takes it out (it is not destroyed).
  STDMETHOD(AddFrame)(IHBFrame* child, LONG flags) = 0;
  STDMETHOD(RemoveFrame)(IHBFrame* child) = 0;
  // Runs the animation on this element (null: stops the element's running animations).
  STDMETHOD(StartAnimation)(IHBAnimation* animation) = 0;
  // The descendant (or itself) that has the keyboard focus; S_FALSE and null when none.
  STDMETHOD(get_FocusElement)(IHBElement** element) = 0;
  // Dispatches a record to the element as the engine does (HB/HBEvents.h).
  STDMETHOD(DispatchRecord)(tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult) = 0;
  // Accessibility: the object that answers for the element (an IAccessible; S_FALSE and null when none) and
  // its role (ROLE_SYSTEM_*; 0 when none).
  STDMETHOD(get_AccObject)(IUnknown** accessible) = 0;
  STDMETHOD(get_AccRole)(LONG* role) = 0;
  // Children are painted inside the element's rectangle only (slot 86; default TRUE).
  STDMETHOD(get_ClipChildren)(BOOL* clip) = 0;
  STDMETHOD(put_ClipChildren)(BOOL clip) = 0;
  // Invalidations of children merge into one repaint of this element's rectangle (slot 131; default FALSE).
  STDMETHOD(get_MergeChildPaint)(BOOL* merge) = 0;
  STDMETHOD(put_MergeChildPaint)(BOOL merge) = 0;
  // Wheel records over the element go to its parent's handlers even when it handles them (slot 135).
  STDMETHOD(get_WheelToParent)(BOOL* toParent) = 0;
  STDMETHOD(put_WheelToParent)(BOOL toParent) = 0;
  // Place among the siblings: smaller values lie in front (drawn later, hit first); equal values keep the order
  // of insertion, later in front (slot 149; default 0).
  STDMETHOD(get_ZOrder)(LONG* order) = 0;
  STDMETHOD(put_ZOrder)(LONG order) = 0;
  // A hidden element is not laid out until it is shown again (slot 151; default FALSE).
  STDMETHOD(get_SkipHiddenLayout)(BOOL* skip) = 0;
  STDMETHOD(put_SkipHiddenLayout)(BOOL skip) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBFrame, "{A5DFF81A-B003-4967-A286-87EB38041C7C}")

// A control: an element with text, a font and colours, that can take the keyboard focus. The interface id is also
// the class id of the engine's default control, the base object of custom controls.
struct IHBControl : public IHBFrame {
  STDMETHOD(get_Text)(BSTR* text) = 0;
  STDMETHOD(put_Text)(LPCWSTR text) = 0;
  STDMETHOD(get_TextColor)(tagARGB* color) = 0;
  STDMETHOD(put_TextColor)(tagARGB color) = 0;
  STDMETHOD(get_Font)(IHBFont** font) = 0;
  STDMETHOD(put_Font)(IHBFont* font) = 0;
  // Horizontal text alignment: 0 left, 1 centre, 2 right; vertical: 0 top, 1 centre, 2 bottom.
  STDMETHOD(put_TextAlign)(LONG horizontal, LONG vertical) = 0;
  STDMETHOD(put_WordWrap)(BOOL wrap) = 0;
  // Whether the pointer is over the control (slot 48); put_MouseOver(FALSE) drops the hover look.
  STDMETHOD(get_MouseOver)(BOOL* over) = 0;
  STDMETHOD(put_MouseOver)(BOOL over) = 0;
  // The control may be dragged (slot 132 reads it).
  STDMETHOD(get_DragEnable)(BOOL* enable) = 0;
  STDMETHOD(put_DragEnable)(BOOL enable) = 0;
  // Takes the keyboard focus (slot 194): S_FALSE when it cannot (hidden, disabled, input switch off).
  STDMETHOD(SetFocus)() = 0;
  STDMETHOD(KillFocus)() = 0;
  // The control has the keyboard focus and its window is the active one (slot 216).
  STDMETHOD(get_HasFocus)(BOOL* focus) = 0;
  // The control can take the keyboard focus now.
  STDMETHOD(get_CanFocus)(BOOL* can) = 0;
  // An accessibility event (EVENT_OBJECT_*) about the control or one of its children (child id, 0: itself);
  // the engine keeps a log of them for tests (Util::HB::TakeAccEvents).
  STDMETHOD(NotifyAccEvent)(DWORD event, LONG childId) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBControl, "{0BFBD0C8-507B-46DC-BC8C-D68AF3BAF298}")

// Settings of frames that stand for rows of a list.
struct IHBFrameSettings : public IUnknown {
  // An item frame: a press inside it does not move the keyboard focus away from the list that holds it.
  STDMETHOD(put_ItemFrame)(BOOL item) = 0;
  STDMETHOD(get_ItemFrame)(BOOL* item) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBFrameSettings, "{64572B2C-0571-4932-A964-636EF0D2B1CC}")

// ---- Animations -------------------------------------------------------------------------------------------------
// An animation is an element of a layout (<animation name=... kind="alpha" from="0" to="255" ms="180"/>) that
// changes the element it is started on, step by step on the engine's timer clock: "alpha" its opacity (a window:
// the window's opacity), "rect" its rectangle (a window: on the screen, device pixels), "pos" its location.

struct IHBAnimationEvent : public IUnknown {
  // type HBANIEVT_*; param: 0.
  STDMETHOD(OnAnimationEvent)(IHBElement* element, LONG type, LONG param) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBAnimationEvent, "{0F7A2E19-4C1D-4E6B-8B5C-3D2A9E7F6B10}")

struct IHBAnimation : public IHBElement {
  // "alpha", "rect" or "pos".
  STDMETHOD(get_AnimationKind)(BSTR* kind) = 0;
  STDMETHOD(put_AnimationKind)(LPCWSTR kind) = 0;
  STDMETHOD(get_Duration)(LONG* ms) = 0;
  STDMETHOD(put_Duration)(LONG ms) = 0;
  // Alpha animations: from and to (0-255).
  STDMETHOD(put_AlphaRange)(LONG from, LONG to) = 0;
  // Rect (and pos) animations: from and to.
  STDMETHOD(put_RectRange)(RECT from, RECT to) = 0;
  STDMETHOD(get_Running)(BOOL* running) = 0;
  // Stops it where it is (HBANIEVT_STOP).
  STDMETHOD(Stop)() = 0;
  STDMETHOD(AddEventSink)(IHBAnimationEvent* sink) = 0;
  STDMETHOD(RemoveEventSink)(IHBAnimationEvent* sink) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBAnimation, "{3C84E0B1-6A55-4F5F-9B1E-7D0C2A4E8F21}")
