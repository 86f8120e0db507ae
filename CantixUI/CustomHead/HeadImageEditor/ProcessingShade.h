#pragma once
// The head-image editor's background-blur brush: the whole picture is blurred and the user paints the sharp
// picture back with a round brush; the mask of the strokes is applied again to the full-size picture on save.
// The tool sees its overlay through `IShadeView` (where the target lies, cursor, redraws, drawing a picture),
// which the editor's overlay element provides; pointer positions are in the overlay's parent's coordinates.
// UI thread only.
#include <win/gdi.h>

#include <climits>
#include <memory>

class CxImage;

class IShadeView {
 public:
  virtual ~IShadeView() = default;
  // The picture element's rectangle in the parent's coordinates.
  virtual RECT TargetRect() = 0;
  virtual bool OverlayShown() = 0;
  virtual void PlaceOverlay(const RECT& rect) = 0;
  virtual void SetCursor(const wchar_t* name) = 0;
  // Asks for the area to be drawn again; `now` updates the window at once.
  virtual void Redraw(const RECT& area, bool now) = 0;
  virtual void DrawPicture(HDC dc, CxImage* picture, const RECT& rect) = 0;
};

class CProcessingShade {
 public:
  CProcessingShade();
  ~CProcessingShade();
  CProcessingShade(const CProcessingShade&) = delete;
  CProcessingShade& operator=(const CProcessingShade&) = delete;

  // Takes the overlay's view (not owned; it outlives the tool). E_FAIL without one.
  HRESULT Attach(IShadeView* view);
  // Takes the editor's picture (kept, not owned), blurs it and sets up the mask. E_FAIL when not attached or
  // without a picture; 1 while the overlay is hidden; 0 otherwise, also when copying fails.
  HRESULT Prepare(CxImage* picture);
  // Blurs the picture again and restores the painted areas by the mask: 1, or 0 when the mask is not ready,
  // the sizes differ, the level is 0 or a copy fails.
  int Reblur(CxImage* picture);
  // The brush preview under the pointer and its two circles. 1, or 0 without pictures or pointer.
  int DrawPreview(HDC dc);
  // Forgets picture and mask; Reset also re-reads the target and places the overlay. 1.
  int Reset();
  int Clear();
  // Blurs a full-size picture and restores the painted areas. 1, or 0 (picture untouched) without a mask,
  // picture or level.
  int ApplyToPicture(CxImage* full);

  // The overlay's pointer messages.
  void OnMouseMove(int x, int y);
  void OnMouseLeave();
  void OnLButtonDown();
  void OnLButtonUp();

  void SetRadius(int radius) { m_nRadius = radius; }
  int GetRadius() const { return m_nRadius; }
  void SetLevel(int level) { m_nLevel = level; }
  int GetLevel() const { return m_nLevel; }
  bool IsAttached() const { return m_bAttached != 0; }
  bool IsChanged() const { return m_bChanged != 0; }
  bool IsMaskReady() const { return m_bMaskReady != 0; }
  bool HasPointer() const { return m_nX != -1 || m_nY != -1; }
  const CxImage* GetMask() const { return m_pMask.get(); }
  RECT GetDirtyRect() const { return m_rcDirty; }
  // The window that softens the mask after a stroke of brush radius `radius`.
  static int SmoothingWindow(int radius);

 private:
  struct Mapped {
    int x, y, r;
  };
  Mapped MapPointer() const;
  void Paint();
  void BlurWhole(CxImage* picture) const;
  RECT TargetGrown() const;
  void Forget();

  IShadeView* m_pView = nullptr;
  RECT m_rcTarget{};
  int m_nX = -1, m_nY = -1;
  int m_nRadius = 50;
  int m_nLevel = 0;
  std::unique_ptr<CxImage> m_pSharp;
  CxImage* m_pWorking = nullptr;
  std::unique_ptr<CxImage> m_pBlurred;
  std::unique_ptr<CxImage> m_pMask;
  int m_bAttached = 0, m_bPainting = 0, m_bChanged = 0, m_bRedrawPending = 0, m_bMaskReady = 0;
  RECT m_rcDirty{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
};
