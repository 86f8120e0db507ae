#pragma once
// The window core of a window element: its HWND and procedure, the input state (hover, capture, press, focus),
// layout and painting into the window's canvas and surface, closing, the modal run and the move and size loops.
//
// One per window element (a host has one without its own HWND). UI thread only.
#include <HB/HB.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Element.h"

namespace hb {

enum class WindowKind { kStandard, kPopup, kFloating, kMenu, kBubble, kDropdown, kHost };

class Window {
 public:
  Window(Element* root, WindowKind kind);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  static Window* FromHwnd(HWND hwnd);
  // Engine windows (with an HWND) in creation order.
  static std::vector<Window*> All();
  // Destroys every engine window (the engine stops).
  static void DestroyAll();

  WindowKind Kind() const { return kind_; }
  Element* Root() const { return root_; }
  HWND Hwnd() const { return hwnd_; }
  bool IsHost() const { return kind_ == WindowKind::kHost; }
  void SetHostHwnd(HWND hwnd) { hwnd_ = hwnd; }

  // Makes the HWND (hidden), owned by `owner`. False when the platform refuses.
  bool CreateHwnd(HWND owner);

  // ---- geometry -------------------------------------------------------------------------------------------
  SIZE ClientSizeUnits();
  POINT ScreenOrigin();
  void SetSizeUnits(SIZE size);
  void SetScreenPos(LONG x, LONG y);
  void SetScreenRect(const RECT& rect);
  bool Visible();
  bool PositionSet() const { return positionSet_; }
  void CenterOn(HWND center);

  // ---- layout and painting --------------------------------------------------------------------------------
  void InvalidatePixels(const RECT* rect);
  void PaintNow();
  // A paint of the whole window into its canvas, for snapshots (also updates the surface).
  void RenderAll();
  HPKCANVAS Canvas() const { return canvas_; }

  // ---- elements of the input ------------------------------------------------------------------------------
  Element* Focus() { return focus_.get(); }
  void SetFocusTo(Element* element);
  Element* Hover() { return hover_.get(); }
  // An element left the tree: the window drops it from hover, focus, capture and press.
  void Forget(Element* element);
  // The deepest visible element under a window client point (device pixels) that takes the pointer.
  Element* HitTest(POINT clientPx);

  // ---- closing and the modal run --------------------------------------------------------------------------
  HRESULT Close(LONG code);
  // The window element is being destroyed (its Destroy): events and HWND.
  void OnRootDestroy();
  LONG CloseCode() const { return closeCode_; }
  LONG DoModal(HWND owner, LONG flags);
  void EndModal(LONG code);
  bool InModal() const { return modalDepth_ > 0; }

  // ---- styles ---------------------------------------------------------------------------------------------
  void SetLayered(bool layered);
  bool Layered() const { return layered_; }
  void SetOpacity(BYTE opacity);
  BYTE Opacity() const { return opacity_; }
  std::wstring layeredStyle;
  RECT border{0, 0, 0, 0};
  RECT ncArea{0, 0, 0, 0};
  bool resizable = true;
  bool autoHide = false;
  std::wstring layoutName;  // the layout element the window was built from

  // ---- animations on this window's elements ---------------------------------------------------------------
  struct Running;
  void StartAnimation(Element* target, IHBAnimation* animation);
  void StopAnimations(Element* target);
  void StopAnimation(IHBAnimation* animation);
  void TickAnimations();

  LRESULT Proc(UINT msg, WPARAM wParam, LPARAM lParam);

  // The popup a menu or combo box shows (kept with its owner window).
  std::function<void()> onDeactivate;

 private:
  void OnPaint();
  void OnSize(LONG cx, LONG cy);
  LRESULT OnMouse(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT OnKey(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT OnNcHitTest(POINT screen);
  bool NcButtonDown(LONG hit, POINT screen);
  void MoveLoop(POINT startScreen);
  void SizeLoop(LONG hit, POINT startScreen);
  void SetHover(Element* element, POINT screen);
  void UpdateCursor(Element* element);
  // Element drag and drop: a move of the pressed pointer (true while a drag runs), the release, the end.
  bool DragMove(Element* hit, POINT screen);
  void DragEnd(POINT screen, bool drop);
  bool Dispatch(Element* target, UINT msg, LONG_PTR p1, LONG_PTR p2, LONG_PTR p3, LONG_PTR p4, LRESULT* result);
  void EnsureCanvas();
  void Teardown();
  LONG Hit(Element* element, POINT screen);

  Element* root_;
  WindowKind kind_;
  HWND hwnd_ = nullptr;
  bool positionSet_ = false;
  HPKCANVAS canvas_ = 0;
  HPKBITMAP canvasBitmap_ = 0;
  SIZE canvasSize_{0, 0};
  bool canvasFresh_ = false;  // created and not painted yet: all transparent
  bool layered_ = false;
  BYTE opacity_ = 255;
  ElementRef hover_;
  ElementRef focus_;
  ElementRef capture_;
  ElementRef press_;
  bool pressRight_ = false;
  // Element drag and drop: the pressed element that may be dragged, where the press was, and once the pointer
  // has moved far enough, the drop target under it.
  ElementRef dragSource_;
  ElementRef dropTarget_;
  POINT pressAt_{0, 0};
  bool dragging_ = false;
  LONG closeCode_ = HBCLOSE_DEFAULT;
  bool closing_ = false;
  bool destroyed_ = false;
  int modalDepth_ = 0;
  bool modalEnded_ = false;
  LONG modalCode_ = 0;
  bool selfHeld_ = false;
  bool inLoop_ = false;
  std::vector<std::unique_ptr<Running>> animations_;
  class AnimationTimer;
  AnimationTimer* timer_ = nullptr;
};

// The layout pass of the tree under `root` when it is out of date (every geometry query runs it).
void EnsureLayout(Element* root);
void MarkLayoutDirty(Element* root);
bool LayoutDirty(Element* root);

}  // namespace hb
