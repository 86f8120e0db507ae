#pragma once
// The square crop box the head-image editor lays over the picture: eight handles and the edges resize it, its
// inside moves it. `CContactImageCoolClipBase` holds the drag state, `CContactImageCoolClipRectEx` the geometry,
// the pointer handling and the painting. What it needs of the engine (its size, its parent's client rectangle,
// its screen and client origins, capture, repaint, its event) comes through `IClipHost`; coordinates are the
// control's own (origin at its top-left corner). UI thread only.
#include <win/gdi.h>

class CContactImageCoolDot {
 public:
  virtual ~CContactImageCoolDot() = default;
  int x = 0, y = 0;
  RECT hit{};
};

class IClipHost {
 public:
  virtual ~IClipHost() = default;
  virtual SIZE ControlSize() = 0;
  virtual RECT ParentClientRect() = 0;
  // Left and top of the control's screen rectangle and of its client rectangle (the paint offset).
  virtual POINT ScreenOrigin() = 0;
  virtual POINT ClientOrigin() = 0;
  virtual void Repaint() = 0;
  virtual void SetCapture(bool on) = 0;
  virtual void FireEvent(DWORD id) = 0;
};

// Where the box paints: a one-pixel outline and filled squares, colours as 0xAARRGGBB.
class IClipPainter {
 public:
  virtual ~IClipPainter() = default;
  virtual void Outline(const RECT& rect, DWORD argb) = 0;
  virtual void Fill(const RECT& rect, DWORD argb) = 0;
};

class CContactImageCoolClipBase {
 public:
  virtual ~CContactImageCoolClipBase() = default;
  virtual int HitTest(int x, int y) = 0;
  virtual int HitTest(POINT pt) { return HitTest(pt.x, pt.y); }
  virtual BOOL PtInClip(int x, int y) = 0;
  virtual BOOL PtInClip(POINT pt) { return PtInClip(pt.x, pt.y); }
  virtual void Redraw();
  // The box paints only through its paint message.
  virtual void DrawToDC(HDC, int, int) {}
  virtual void BeginResize(int x, int y) = 0;
  virtual void ResizeTo(int x, int y) = 0;
  virtual int EndResize(BOOL keep);
  virtual void BeginMove(int x, int y) = 0;
  virtual void MoveTo(int x, int y) = 0;
  virtual int EndMove(BOOL keep);
  virtual void Hide() { m_bShown = FALSE; }
  virtual void Reset() = 0;
  virtual void SetWindow(HWND wnd) {
    if (wnd)
      m_hWnd = wnd;
  }

  BOOL IsShown() const { return m_bShown; }
  BOOL IsMoving() const { return m_bMoving; }
  BOOL IsResizing() const { return m_bResizing; }

 protected:
  HWND m_hWnd = nullptr;
  BOOL m_bShown = FALSE;
  BOOL m_bMoving = FALSE;
  BOOL m_bResizing = FALSE;
};

class CContactImageCoolClipRectEx : public CContactImageCoolClipBase {
 public:
  static constexpr DWORD kColour = 0xFF0A7CCA;
  static constexpr DWORD kEventChanged = 101;
  // Hit test results.
  enum { kHitHandle = 1, kHitInside = 2, kHitEdge = 3, kHitNone = 4 };

  explicit CContactImageCoolClipRectEx(IClipHost* host = nullptr) : m_pHost(host) {}

  void SetHost(IClipHost* host) { m_pHost = host; }
  // Stored as given, without checks; the handles follow.
  HRESULT SetClipRect(int left, int top, int right, int bottom);
  HRESULT SetMinClipSize(int width, int height);
  HRESULT GetClipRect(int* left, int* top, int* right, int* bottom) const;

  int HitTest(int x, int y) override;
  using CContactImageCoolClipBase::HitTest;
  BOOL PtInClip(int x, int y) override;
  using CContactImageCoolClipBase::PtInClip;
  void BeginResize(int x, int y) override;
  void ResizeTo(int x, int y) override;
  void BeginMove(int x, int y) override;
  void MoveTo(int x, int y) override;
  void Reset() override;

  // The pointer messages, points in screen coordinates. Mouse move gives 1 when a move step was skipped.
  int OnLButtonDown(POINT screen);
  int OnMouseMove(POINT screen);
  int OnLButtonUp();
  // The system cursor id for the pointer.
  int CursorFor(POINT screen);
  // The outline and the eight handle squares, offset by the client origin; nothing for an empty box.
  void Paint(IClipPainter* painter);

  int GetActiveHandle() const { return m_nActive; }
  const CContactImageCoolDot& Handle(int i) const { return m_dots[i]; }

 private:
  POINT ToControl(POINT screen);
  int EdgeOf(int x, int y) const;
  int HandleAt(int x, int y) const;
  void LayoutHandles();

  IClipHost* m_pHost;
  RECT m_rc{};
  CContactImageCoolDot m_dots[8];
  const int m_cursors[9] = {32642, 32645, 32643, 32644, 32642, 32645, 32643, 32644, 32646};
  POINT m_anchor{0, 0};
  int m_nActive = -1;
  int m_nMinWidth = 0, m_nMinHeight = 0;
};
