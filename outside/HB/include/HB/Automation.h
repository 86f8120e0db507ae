#pragma once
// Finding engine windows and elements, feeding them input and reading their surfaces: what the test driver
// (HB/TestDriver.h) and the drive road (HB/DriveRoad.h) both do to the engine, as a person at the screen would.
//
// Input is posted to the HWND's queue as window messages, the path a presenter feeds too: a click is
// WM_MOUSEMOVE, WM_LBUTTONDOWN and WM_LBUTTONUP with the cursor set on the point; nothing here pumps.
// UI thread only (the thread that booted the engine).
#include <HB/HB.h>

#include <string>
#include <string_view>
#include <vector>

namespace hb::automation {

enum class Button { Left, Right };

// Modifier flags of PostKey.
inline constexpr UINT kShift = 1;
inline constexpr UINT kCtrl = 2;
inline constexpr UINT kAlt = 4;

// An ARGB32 premultiplied picture (B G R A bytes, top-down).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<BYTE> pixels;
  // The pixel at (x, y) as 0xAARRGGBB, premultiplied (0 outside).
  DWORD At(int x, int y) const;
  bool WritePng(const std::string& path) const;
  // Empty when every channel of every pixel is within `tolerance` of the PNG at `path` (straight alpha there),
  // else what differs. With VOCORA_UPDATE_GOLDENS=1 the golden is written instead.
  std::string CompareGolden(const std::string& path, int tolerance = 2) const;
};

// Engine top-level windows with an HWND, in creation order.
std::vector<HWND> Windows();
// The engine window whose root element has that name (the layout's window name); null when none.
HWND WindowNamed(std::wstring_view layoutName);
// The layout name of an engine window ("" when it is none).
std::wstring WindowName(HWND window);
bool WindowVisible(HWND window);

// "okBtn" (the first of that name), a path "PNL_BOX/okBtn", or "" / "-" for the root; null when absent.
CComPtr<IHBElement> FindElement(HWND window, std::wstring_view path);
// The first element at or under `from` (depth first) that has the interface `iid`, as that interface; null
// when none.
CComPtr<IUnknown> FindWithInterface(IHBElement* from, REFIID iid);
bool IsVisible(IHBElement* e);
bool IsEnabled(IHBElement* e);
RECT ScreenRect(IHBElement* e);
std::wstring Text(IHBElement* e);
// What the dump says of the element's state after its name ("录制 checked", a slider's position, "(2 items)").
std::wstring Detail(IHBElement* e);
// The element's centre on the screen (device pixels).
POINT Centre(IHBElement* e);

void PostMouse(HWND window, UINT msg, POINT screen, WPARAM wp);
void PostClick(HWND window, POINT screen, Button button = Button::Left, UINT mk = 0);
void PostDoubleClick(HWND window, POINT screen);
// Where keys go: the thread's active engine window (its focus child when it has one), else the first engine window
// with an element in focus, else the newest visible engine window; null when none.
HWND KeyTarget();
// WM_CHAR per character.
void PostText(HWND window, std::wstring_view text);
// WM_KEYDOWN / WM_KEYUP of the key with the modifiers (kShift, kCtrl, kAlt) pressed around it.
void PostKey(HWND window, UINT vk, UINT mods = 0);

// The window's surface after a full repaint (the queued messages are not run); false when it has none.
bool RenderAndRead(HWND window, Image* out);
// The element's part of a window picture.
Image Crop(const Image& all, IHBElement* e);
// One line per element: kind, name, rectangle (window units), state, text.
std::string Dump(HWND window);

}  // namespace hb::automation
