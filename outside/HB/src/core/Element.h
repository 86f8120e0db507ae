#pragma once
// The core of every element: identity, tree, geometry, state, listeners and the kind hooks. The COM faces of the
// kinds (core/ElementImpl.h) derive from it and forward their members here; kinds override the hooks.
//
// Identity: an element's face is the object its callers see: the outer object when a custom control registered
// itself with put_Outer, else the element's own primary interface. The engine hands out and holds faces only
// (parents hold their children's faces), so a custom control's overrides (Create, Destroy, LoadAttributes, its
// message handler) always run.
//
// UI thread only; the reference count is atomic.
#include <HB/HB.h>
#include <win/window.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Units.h"

namespace hb {

class Element;
class Window;
struct PaintContext;

// The engine object's core, answered by QueryInterface of every engine element (with a reference).
inline constexpr GUID kIID_ElementCore = win::GuidFromLiteral("{4B1D7E2A-0C93-4F5E-A6B8-9D2E1F3C5A70}");

// What the engine knows of a kind.
enum KindFlags : unsigned {
  kKindVisual = 0x01,      // laid out, painted and hit
  kKindClickable = 0x02,   // takes presses itself: never part of a caption drag area
  kKindFocusable = 0x04,   // the input switch starts on
  kKindWindow = 0x08,      // a window root (or host)
  kKindControl = 0x10,     // answers IHBControl
};

struct Kind {
  const wchar_t* tag;
  GUID clsid;
  unsigned flags;
  HRESULT (*create)(REFIID iid, void** object);
};

// The core of an engine object behind an interface pointer (engine objects, and custom controls through the
// outer objects their base objects registered); null for anything else. No reference is kept.
Element* CoreOf(IUnknown* object);

// Anchor bits.
enum Anchor : unsigned {
  kAnchorLeft = 0x01,
  kAnchorTop = 0x02,
  kAnchorRight = 0x04,
  kAnchorBottom = 0x08,
  kAnchorHCenter = 0x10,
  kAnchorVCenter = 0x20,
};
bool ParseAnchor(std::wstring_view text, unsigned* anchor);
std::wstring AnchorText(unsigned anchor);

class Element : public IHBEventSupporter,
                public IHBMessageSupporter,
                public IHBMessageHandler,
                public IHBCalcSizeSupporter,
                public IHBFrameSettings,
                public INVDump {
 public:
  explicit Element(const Kind* kind);
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // ---- identity and lifetime --------------------------------------------------------------------------------
  virtual IHBElement* Self() = 0;
  IHBElement* Face();
  const Kind* GetKind() const { return kind_; }
  ULONG AddRefCore() { return refs_.fetch_add(1) + 1; }
  ULONG ReleaseCore();
  bool Alive() const { return alive_; }
  bool IsWindowRoot() const { return window_ != nullptr; }
  Window* OwnWindow() const { return window_; }
  // The window this element is in (null: none).
  Window* WindowOf();
  Element* Root();
  void* QuerySecondary(REFIID riid);
  virtual void* QueryExtra(REFIID riid) { return nullptr; }

  // ---- tree ---------------------------------------------------------------------------------------------------
  Element* Parent() const { return parent_; }
  const std::vector<Element*>& Children() const { return childCores_; }
  // Children back to front (paint order).
  const std::vector<Element*>& PaintOrder();
  bool InsertChildCore(Element* child, LONG index);
  void RemoveChildCore(Element* child);
  bool IsAncestorOf(const Element* other) const;
  Element* FindByName(std::wstring_view name);
  Element* FindByPath(std::wstring_view path);

  // ---- geometry (element units) -------------------------------------------------------------------------------
  // Every query lays the window out first when it is out of date.
  RECT RectInParent();
  SIZE Size();
  RECT ClientRect();
  // In the window's client area.
  RECT WindowRectUnits();
  RECT WindowRectPixels();
  RECT ScreenRectPixels();
  // Marks the element's window for a new layout pass (and a repaint of the element).
  void NeedLayout();
  // The layout pass sets it: the element's rectangle in its parent (units). Returns true when the size changed.
  bool SetLaidOutRect(const RECT& rect);
  // The content size the kind wants (units): Measure of the kind, or the face's CalcSize for custom controls.
  SIZE MeasureFace(LONG cxHint, LONG cyHint);
  // Lays out the children in this element's client area.
  virtual void LayoutChildren();
  // The rectangle of a child under this element's anchor rules.
  RECT PlaceChild(Element* child, const RECT& client);

  // ---- state --------------------------------------------------------------------------------------------------
  bool Hidden() const { return hidden_; }
  // Shown, with every ancestor shown, in a visible window.
  bool Visible();
  bool Enabled() const { return enabled_; }
  // Enabled with every ancestor enabled.
  bool EnabledInTree();
  bool InputSwitch() const { return inputSwitch_; }
  bool MouseTransparent() const { return mouseTransparent_; }
  bool DragCaption() const { return dragCaption_; }
  bool ItemFrame() const { return itemFrame_; }
  BYTE Alpha() const { return alpha_; }
  LONG ZOrder() const { return zorder_; }
  bool ClipChildrenFlag() const { return clipChildren_; }
  bool WheelToParent() const { return wheelToParent_; }
  bool IsLocked();
  const std::wstring& Name() const { return name_; }
  const std::wstring& Config() const { return config_; }
  void SetConfigName(const std::wstring& name) { config_ = name; }
  const std::wstring& CursorName() const { return cursor_; }
  IHBDraw* Background() const { return background_; }
  const std::wstring& Text() const { return text_; }
  // The text colour: the element's own, else the kind's default.
  tagARGB EffectiveTextColor();
  IHBFont* Font() const { return font_; }
  LONG HAlign() const { return halign_; }
  LONG VAlign() const { return valign_; }
  bool Wrap() const { return wrap_; }
  bool MouseOver() const { return mouseOver_; }
  void SetMouseOverState(bool over);
  bool HasMessageListeners() const { return !msgListeners_.empty(); }
  // A custom control stands for this element (its face is an outer object).
  bool HasOuter() const { return outer_ != nullptr; }
  // The element reacts to presses itself (never part of a caption drag area).
  bool Clickable() const { return (kind_->flags & kKindClickable) || outer_ || HasEventListenersFor(HBEVT_CLICK); }
  bool HasEventListenersFor(DWORD id) const;
  INVData* Data() const { return data_; }

  // ---- painting -----------------------------------------------------------------------------------------------
  // Repaint the element's rectangle (units, in its client area; null: all).
  void InvalidateUnits(const RECT* rect);
  // The kind draws its content (after the background, before 901 and the children).
  virtual void PaintContent(PaintContext& pc) {}
  // Whether PaintContent draws anything (plain frames do not).
  virtual bool HasContent() { return false; }
  // Before a paint of the tree: lays out what PaintContent will draw in `size` pixels at `scale`, so that the
  // texts of a window are shaped together rather than between the drawing of their elements.
  virtual void PreparePaint(double scale, SIZE size) {}
  // Whether the engine paints the element's own background (true unless a handler answers 923 with 0).
  bool PaintsOwnBackground();

  // ---- records and events -------------------------------------------------------------------------------------
  // Step 3 of the dispatch for the kind (true: handled, *result set).
  virtual bool DefaultMessage(tagBaseArg& arg, LRESULT* result) { return false; }
  void FireEventCore(DWORD id, INVData* data);
  // A new data object (null when none could be made).
  static CComPtr<INVData> NewData();
  // Dispatches a record to this element (HB/HBEvents.h order).
  HRESULT DispatchCore(tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult);
  // A notice the engine makes (focus, size, visibility) to this element.
  void Notify(UINT msg, LONG_PTR p1 = 0, LONG_PTR p2 = 0, LONG_PTR p3 = 0, LONG_PTR p4 = 0);
  // Whether anybody but the engine's own kinds sees records aimed here (listeners on the path, a custom control).
  bool Observed();

  // ---- kind hooks ---------------------------------------------------------------------------------------------
  // One layout attribute; true when the kind (or the element) knew it.
  virtual bool ApplyAttribute(const std::wstring& name, const std::wstring& value);
  // After Create put the element into its parent.
  virtual void OnCreated(INVData* initData) {}
  // Content size (units) for auto sizes and measuring; hints -1 for none.
  virtual SIZE Measure(LONG cxHint, LONG cyHint);
  virtual void OnSizeChanged(SIZE oldSize, SIZE newSize) {}
  virtual void OnTextChanged() {}
  virtual void OnFocusChanged(bool focused) {}
  virtual void OnVisibilityChanged(bool visible) {}
  virtual void OnDestroy() {}
  // A line of the dump after kind, name, rectangle and flags.
  virtual std::wstring DumpDetail() { return text_; }
  // The text a test reads (Driver::Text).
  virtual std::wstring DisplayText() { return text_; }

  // ---- implementation of the interface members (called by the faces) -----------------------------------------
  // The attributes of a layout node in order ("style" first wherever it is), as LoadAttributes gives them.
  HRESULT LoadAttributeList(const std::vector<std::pair<std::wstring, std::wstring>>& list);
  // The same over names and values kept elsewhere (a layout's nodes), which must outlive the call.
  using AttributeRef = std::pair<const std::wstring*, const std::wstring*>;
  HRESULT LoadAttributeRefs(const std::vector<AttributeRef>& refs);
  HRESULT CreateCore(IHBElement* parent, INVData* initData);
  HRESULT DestroyCore();
  HRESULT LoadAttributesCore(INVData* attributes);
  HRESULT PutOuter(IUnknown* outer);
  HRESULT GetObjectCore(IHBElement** object);
  HRESULT GetName(BSTR* name);
  HRESULT PutName(LPCWSTR name);
  HRESULT GetConfig(BSTR* config);
  HRESULT PutConfig(LPCWSTR config);
  HRESULT GetKindName(BSTR* kind);
  HRESULT GetClassId(CLSID* clsid);
  HRESULT GetParent(IHBElement** parent);
  HRESULT GetWindow(IHBWin** window);
  HRESULT GetElementByNameCore(LPCWSTR name, IHBElement** element);
  HRESULT GetChildCount(LONG* count);
  HRESULT GetChildCore(LONG index, IHBElement** child);
  HRESULT InsertChildFace(IHBElement* child, LONG index);
  HRESULT RemoveChildFace(IHBElement* child);
  HRESULT GetData(INVData** data);
  HRESULT PutData(INVData* data);
  HRESULT AddDestroyListenerCore(IHBElementDestroyListener* listener);
  HRESULT RemoveDestroyListenerCore(IHBElementDestroyListener* listener);
  HRESULT GetPropertyCore(LPCWSTR name, BSTR* value);
  HRESULT SetPropertyCore(LPCWSTR name, LPCWSTR value);

  HRESULT GetHwndContainer(HWND* hwnd);
  virtual HRESULT GetLocation(POINT* location);
  virtual HRESULT PutLocation(LONG x, LONG y);
  virtual HRESULT GetSizeCore(SIZE* size);
  virtual HRESULT PutSizeCore(SIZE size);
  HRESULT GetMinSize(SIZE* size);
  HRESULT PutMinSize(SIZE size);
  HRESULT GetMaxSize(SIZE* size);
  HRESULT PutMaxSize(SIZE size);
  HRESULT GetMargin(RECT* margin);
  HRESULT PutMargin(RECT margin);
  HRESULT GetAnchor(BSTR* anchor);
  HRESULT PutAnchor(LPCWSTR anchor);
  HRESULT GetSizeAsParent(BOOL* on);
  HRESULT PutSizeAsParent(BOOL on);
  HRESULT PutAutoWidth(BOOL on);
  HRESULT GetAutoWidth(BOOL* on);
  HRESULT PutAutoHeight(BOOL on);
  HRESULT GetAutoHeight(BOOL* on);
  HRESULT GetClientRectCore(RECT* rect);
  HRESULT GetFrameRect(RECT* rect);
  virtual HRESULT PutFrameRect(RECT rect);
  HRESULT GetWindowRectCore(RECT* rect);
  HRESULT GetScreenRect(RECT* rect);
  HRESULT GetHidden(BOOL* hidden);
  virtual HRESULT PutHidden(BOOL hidden);
  HRESULT GetVisible(BOOL* visible);
  virtual HRESULT ShowWindowCore(int command);
  HRESULT GetEnable(BOOL* enable);
  virtual HRESULT PutEnable(BOOL enable);
  HRESULT GetInputSwitch(BOOL* on);
  HRESULT PutInputSwitch(BOOL on);
  HRESULT GetMouseTransparent(BOOL* on);
  HRESULT PutMouseTransparent(BOOL on);
  HRESULT GetCursorCore(BSTR* cursor);
  HRESULT PutCursorCore(LPCWSTR cursor);
  HRESULT GetToolTip(BSTR* tip);
  HRESULT PutToolTip(LPCWSTR tip);
  HRESULT GetAlpha(BYTE* alpha);
  virtual HRESULT PutAlpha(BYTE alpha);
  HRESULT GetBackground(IHBDraw** background);
  HRESULT PutBackground(IHBDraw* background);
  HRESULT GetOleDrag(BOOL* on);
  HRESULT PutOleDrag(BOOL on);
  HRESULT GetOleDrop(BOOL* on);
  HRESULT PutOleDrop(BOOL on);
  HRESULT LockUpdateCore();
  HRESULT UnlockUpdateCore();
  HRESULT IsLockUpdateCore(BOOL* locked);
  HRESULT BeginUpdateCore();
  HRESULT EndUpdateCore();
  HRESULT GetFrozen(BOOL* frozen);
  HRESULT PutFrozen(BOOL frozen);
  HRESULT InvalidateCore(const RECT* rect);
  HRESULT UpdateCore();
  HRESULT RefreshCore(LONG flags);
  HRESULT AddFrameCore(IHBFrame* child, LONG flags);
  HRESULT RemoveFrameCore(IHBFrame* child);
  HRESULT StartAnimationCore(IHBAnimation* animation);
  HRESULT GetFocusElement(IHBElement** element);
  virtual HRESULT GetAccObject(IUnknown** accessible);
  virtual HRESULT GetAccRole(LONG* role);
  HRESULT GetClipChildren(BOOL* on);
  HRESULT PutClipChildren(BOOL on);
  HRESULT GetMergeChildPaint(BOOL* on);
  HRESULT PutMergeChildPaint(BOOL on);
  HRESULT GetWheelToParent(BOOL* on);
  HRESULT PutWheelToParent(BOOL on);
  HRESULT GetZOrder(LONG* order);
  HRESULT PutZOrder(LONG order);
  HRESULT GetSkipHiddenLayout(BOOL* on);
  HRESULT PutSkipHiddenLayout(BOOL on);

  HRESULT GetTextCore(BSTR* text);
  virtual HRESULT PutTextCore(LPCWSTR text);
  HRESULT GetTextColor(tagARGB* color);
  HRESULT PutTextColor(tagARGB color);
  HRESULT GetFontCore(IHBFont** font);
  HRESULT PutFontCore(IHBFont* font);
  HRESULT PutTextAlign(LONG horizontal, LONG vertical);
  HRESULT PutWordWrap(BOOL wrap);
  HRESULT GetMouseOver(BOOL* over);
  HRESULT PutMouseOver(BOOL over);
  HRESULT GetDragEnable(BOOL* on);
  HRESULT PutDragEnable(BOOL on);
  HRESULT SetFocusCore();
  HRESULT KillFocusCore();
  HRESULT GetHasFocus(BOOL* focus);
  HRESULT GetCanFocus(BOOL* can);
  HRESULT NotifyAccEventCore(DWORD event, LONG childId);
  bool CanTakeFocus();

  // ---- secondary interfaces (implemented here once) -----------------------------------------------------------
  STDMETHODIMP AddEventListener(DWORD eventId, IHBEventListener* listener) override;
  STDMETHODIMP RemoveEventListener(DWORD eventId, IHBEventListener* listener) override;
  STDMETHODIMP AddNamedEventListener(LPCSTR name, IHBEventListener* listener) override;
  STDMETHODIMP RemoveNamedEventListener(LPCSTR name, IHBEventListener* listener) override;
  STDMETHODIMP RemoveListenerFromAll(IHBEventListener* listener) override;
  STDMETHODIMP HasEventListener(DWORD eventId, BOOL* has) override;
  STDMETHODIMP GetEventListenerCount(DWORD eventId, LONG* count) override;
  STDMETHODIMP EnableEvents(BOOL enable) override;
  STDMETHODIMP FireEvent(DWORD eventId, INVData* data) override;
  STDMETHODIMP FireNamedEvent(LPCSTR name, INVData* data) override;
  STDMETHODIMP PostEvent(DWORD eventId, INVData* data) override;
  STDMETHODIMP GetEventsEnabled(BOOL* enabled) override;
  STDMETHODIMP RemoveAllEventListeners() override;

  STDMETHODIMP AddMessageListener(IHBMessageListener* listener) override;
  STDMETHODIMP RemoveMessageListener(IHBMessageListener* listener) override;
  STDMETHODIMP RemoveAllMessageListeners() override;
  STDMETHODIMP GetMessageListenerCount(LONG* count) override;
  STDMETHODIMP HasMessageListener(IHBMessageListener* listener, BOOL* has) override;

  STDMETHODIMP OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult,
                         DWORD dwFlags) override;
  STDMETHODIMP OnDefaultMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult,
                                DWORD dwFlags) override;
  STDMETHODIMP GetMessageMask(DWORD* mask) override;

  STDMETHODIMP CalcSize(LONG cxHint, LONG cyHint, SIZE* size) override;
  STDMETHODIMP put_ItemFrame(BOOL item) override;
  STDMETHODIMP get_ItemFrame(BOOL* item) override;
  STDMETHODIMP Dump(BSTR* text) override;

  // The dispatch reads these.
  const std::vector<CComPtr<IHBMessageListener>>& MessageListeners() const { return msgListeners_; }
  bool HasMessageListener(IHBMessageListener* listener) const;

  // One line of the tree dump for this element (no children).
  std::wstring DumpLine(int depth);

 protected:
  virtual ~Element();
  // The window core of a window root (set by the window kinds).
  void SetOwnWindow(Window* window) { window_ = window; }
  // Children by insertion, with the references that keep them.
  struct Child {
    Element* core;
    CComPtr<IUnknown> hold;
  };

  const Kind* kind_;
  std::atomic<ULONG> refs_{1};
  IUnknown* outer_ = nullptr;          // not referenced
  IHBElement* outerElement_ = nullptr;  // the outer's IHBElement (not referenced), found on first use
  bool alive_ = true;
  bool destroying_ = false;
  Window* window_ = nullptr;

  Element* parent_ = nullptr;
  std::vector<Child> children_;
  std::vector<Element*> childCores_;
  std::vector<Element*> paintOrder_;
  bool paintOrderDirty_ = true;

  std::wstring name_;
  std::wstring config_;
  CComPtr<INVData> data_;
  std::vector<std::pair<std::wstring, std::wstring>> props_;

 public:
  // Geometry and state, read by the layout, painting and input code.
  unsigned anchor_ = kAnchorLeft | kAnchorTop;
  RECT margin_{0, 0, 0, 0};
  SIZE size_{0, 0};
  bool sizeSet_ = false;
  SIZE minSize_{0, 0};
  SIZE maxSize_{0, 0};
  bool sizeAsParent_ = false;
  bool autoWidth_ = false;
  bool autoHeight_ = false;
  RECT rect_{0, 0, 0, 0};  // laid out, in the parent's client area
  bool laidOut_ = false;
  bool treeDirty_ = true;  // on a root: its tree needs a layout pass
  LONG zorder_ = 0;
  bool clipChildren_ = true;
  bool mergeChildPaint_ = false;
  bool wheelToParent_ = false;
  bool skipHiddenLayout_ = false;
  bool dragCaption_ = false;
  bool hidden_ = false;
  bool enabled_ = true;
  bool inputSwitch_ = false;
  bool mouseTransparent_ = false;
  std::wstring cursor_;
  std::wstring tooltip_;
  BYTE alpha_ = 255;
  CComPtr<IHBDraw> background_;
  std::wstring bgNine_;  // background attributes that may come before the background
  std::wstring bgMode_;
  bool oleDrag_ = false;
  bool oleDrop_ = false;
  int lockCount_ = 0;
  int updateCount_ = 0;
  bool frozen_ = false;
  bool itemFrame_ = false;
  bool lastVisible_ = false;  // what the hide/show notices last told

  // Control part.
  std::wstring text_;
  tagARGB textColor_ = 0;
  bool textColorSet_ = false;
  CComPtr<IHBFont> font_;
  LONG halign_ = 0;
  LONG valign_ = 1;
  bool wrap_ = false;
  bool mouseOver_ = false;
  bool dragEnable_ = false;

 protected:
  std::map<DWORD, std::vector<CComPtr<IHBEventListener>>> eventListeners_;
  std::map<std::string, std::vector<CComPtr<IHBEventListener>>> namedListeners_;
  bool eventsEnabled_ = true;
  std::vector<CComPtr<IHBMessageListener>> msgListeners_;
  std::vector<CComPtr<IHBElementDestroyListener>> destroyListeners_;

  friend class Window;
};

// A strong reference to an element through its face.
struct ElementRef {
  Element* core = nullptr;
  CComPtr<IUnknown> hold;
  ElementRef() = default;
  explicit ElementRef(Element* e) { Reset(e); }
  void Reset(Element* e = nullptr) {
    core = e;
    hold = e ? static_cast<IUnknown*>(e->Face()) : nullptr;
  }
  Element* get() const { return core && core->Alive() ? core : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
};

// Tells the elements of the subtree whose visibility changed (1108 and 1110, OnVisibilityChanged).
void UpdateVisibility(Element* subtree);
// Runs one record through the dispatch of HB/HBEvents.h; true when handled.
bool DispatchTo(Element* target, tagBaseArg& arg, LRESULT* result);

// Texts.
CComBSTR ToBstr(const std::wstring& text);
HRESULT CopyOut(const std::wstring& text, BSTR* out);

}  // namespace hb
