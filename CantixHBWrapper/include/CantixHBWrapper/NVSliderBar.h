/*
 * Declares a slider that is driven from two sides: client code reads and writes its values through
 * the INVSliderBar property pairs, and the engine delivers input through OnMessage. CNVSliderBar
 * implements both on one object, so the two paths share the private position, range, thumb and
 * flag fields. Private helpers translate a pointer x into a position, place the thumb, paint, and
 * report changes through the base's FireEvent.
 */
#pragma once
// The layer's own horizontal slider (a custom control on the engine's default control): background, buffered
// part, played part, thumb and chorus marker from skin textures; the user clicks and drags the thumb and the
// control fires the SLIDERBAR_EVT_* events with integer values by name.
#include <CantixHBWrapper/HBCustomControl.h>
#include <CantixHBWrapper/PWHBControls.h>

// These ids exceed 0xFFFF (0x10064 is 65636), so they need the full DWORD that Fire takes and
// would be truncated in a 16-bit field.
#define SLIDERBAR_EVT_PROGRESSCHANGED 0x10064
#define SLIDERBAR_EVT_SEEKPROGRESSCHANGED 0x10067
#define SLIDERBAR_EVT_LBUTTONDOWN 0x10068
#define SLIDERBAR_EVT_LBUTTONUP 0x10069
#define SLIDERBAR_EVT_MOUSEENTER 0x1006A
#define SLIDERBAR_EVT_MOUSELEAVE 0x1006B
#define SLIDERBAR_EVT_MOUSEWHEEL 0x1006C

inline constexpr GUID CLSID_CNVSliderBar = win::GuidFromLiteral("{E1E1BAE8-1B71-4500-91CD-8BD0E62C7277}");

// Declaration order is the vtable layout. Inserting, removing or reordering a method shifts the
// slots after it and breaks callers built against the old order.
struct INVSliderBar : public IHBControl {
  STDMETHOD(get_seekProgress)(long* v) = 0;
  STDMETHOD(put_seekProgress)(long v) = 0;
  STDMETHOD(get_progress)(long* v) = 0;
  STDMETHOD(put_progress)(long v) = 0;
  STDMETHOD(get_bufferProgress)(long* v) = 0;
  STDMETHOD(put_bufferProgress)(long v) = 0;
  STDMETHOD(get_totalProgress)(long* v) = 0;
  STDMETHOD(put_totalProgress)(long v) = 0;
  STDMETHOD(get_bufferBoundary)(BOOL* v) = 0;
  STDMETHOD(put_bufferBoundary)(BOOL v) = 0;
  STDMETHOD(get_tracking)(BOOL* v) = 0;
  STDMETHOD(put_tracking)(BOOL v) = 0;
  STDMETHOD(get_thumbRect)(RECT* rect) = 0;
  // Unlike the other values, position and extent travel in one call, so a caller handles them as a
  // pair.
  STDMETHOD(get_ChorusArea)(long* position, long* extent) = 0;
  STDMETHOD(put_ChorusArea)(long position, long extent) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVSliderBar, "{8B1C5FA3-4255-4857-8B3C-3C6B4445DC6F}")

class CNVSliderBar : public THBCustomControl<INVSliderBar, IHBControl> {
  using Control = THBCustomControl<INVSliderBar, IHBControl>;

 public:
  CNVSliderBar() = default;

  // ---- replaced engine members ----
  STDMETHODIMP Create(IHBElement* parent, INVData* initData) override;
  STDMETHODIMP LoadAttributes(INVData* attributes) override;
  STDMETHODIMP put_Enable(BOOL enable) override;
  STDMETHODIMP get_Enable(BOOL* enable) override;
  // The last parameter is a DWORD passed by value, not the BOOL* of the listener sinks' OnMessage,
  // so the two signatures are not interchangeable.
  STDMETHODIMP OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, DWORD flags) override;

  // ---- INVSliderBar ----
  STDMETHODIMP get_seekProgress(long* v) override;
  STDMETHODIMP put_seekProgress(long v) override;
  STDMETHODIMP get_progress(long* v) override;
  STDMETHODIMP put_progress(long v) override;
  STDMETHODIMP get_bufferProgress(long* v) override;
  STDMETHODIMP put_bufferProgress(long v) override;
  STDMETHODIMP get_totalProgress(long* v) override;
  STDMETHODIMP put_totalProgress(long v) override;
  STDMETHODIMP get_bufferBoundary(BOOL* v) override;
  STDMETHODIMP put_bufferBoundary(BOOL v) override;
  STDMETHODIMP get_tracking(BOOL* v) override;
  STDMETHODIMP put_tracking(BOOL v) override;
  STDMETHODIMP get_thumbRect(RECT* rect) override;
  STDMETHODIMP get_ChorusArea(long* position, long* extent) override;
  STDMETHODIMP put_ChorusArea(long position, long extent) override;

 private:
  SIZE ElementSize();
  long PositionAt(long x, long fallback);
  void SetPositionFromPointer(long x);
  void PlaceThumb();
  int ThumbStateAt(POINT p, int onThumb);
  // The Control:: qualifier binds to the base implementation directly, without virtual dispatch.
  void InvalidateAll() { Control::Invalidate(nullptr); }
  void Fire(DWORD id, INVData* data) { Control::FireEvent(id, data); }
  void FireWithValues(DWORD id);
  // Returned as a smart pointer, so the record's reference is dropped when the caller's copy goes
  // out of scope.
  CComPtr<INVData> ValueRecord();
  void LoadTextures(INVData* data, bool onlyGiven);
  LRESULT Paint(HPKCANVAS canvas);
  POINT ClientPoint(const tagBaseArg* arg);

  // CPWHBTexture::Load answers TRUE even without a picture; Width() and Height() are what tell.
  CPWHBTexture bg_, played_, buffered_, chorus_, thumbNormal_, thumbOver_, thumbDown_, thumbDisabled_;
  // Eight entries match the eight textures above; a ninth with its own flag needs a larger array.
  bool loaded_[8] = {};
  int thumbState_ = 0;
  RECT thumb_{0, 0, 0, 0};
  // The range starts at 1000, not 0, so a new slider already has a non-empty scale.
  long position_ = 0, buffered_pos_ = 0, range_ = 1000, seek_ = 0, chorusPos_ = 0, chorusExtent_ = 0;
  BOOL enabled_ = TRUE, tracking_ = FALSE, thumbPlaced_ = FALSE, bufferBoundary_ = FALSE, pointerFlag_ = TRUE;
  BOOL initialised_ = FALSE;
};
