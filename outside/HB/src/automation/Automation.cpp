/*
 * Drives the engine's windows from code and reads back what they show. Callers pass HWNDs and
 * IHBElement pointers, which Window::FromHwnd and CoreOf turn into the engine's own Window and
 * Element. Input is posted to the message queue, so it takes effect once the window's thread pumps
 * messages, not when the Post function returns. A click typically runs FindElement, Centre,
 * PostClick; a picture check runs RenderAndRead, perhaps Crop, then CompareGolden.
 */
#include <HB/Automation.h>

#include <cairo.h>
#include <stdlib.h>
#include <string.h>
#include <win/surface.h>
#include <win/text.h>
#include <win/window.h>

#include <algorithm>

#include "core/Element.h"
#include "window/Window.h"

namespace hb::automation {

// ---- pictures -----------------------------------------------------------------------------------------------------

DWORD Image::At(int x, int y) const {
  // Outside the picture the result is 0, the same value as a fully transparent black pixel.
  if (x < 0 || y < 0 || x >= width || y >= height)
    return 0;
  // Pixels lie row after row without padding, four bytes each in the order blue, green, red,
  // alpha. The bytes 10 20 30 FF (hex) come back as 0xFF302010.
  const BYTE* p = &pixels[(size_t(y) * width + x) * 4];
  return (DWORD(p[3]) << 24) | (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | p[0];
}

bool Image::WritePng(const std::string& path) const {
  if (width <= 0 || height <= 0)
    return false;
  // Cairo borrows the pixel buffer instead of copying it, so the vector must stay unchanged until
  // the surface is destroyed. The cast only satisfies the signature, as writing a PNG reads the
  // data.
  cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<BYTE*>(pixels.data()), CAIRO_FORMAT_ARGB32,
                                                           width, height, width * 4);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// An empty result means the picture matches; otherwise the text says what differs.
std::string Image::CompareGolden(const std::string& path, int tolerance) const {
  // With the variable set to exactly "1" the golden file is rewritten from this picture and
  // nothing is compared.
  const char* update = getenv("VOCORA_UPDATE_GOLDENS");
  if (update && strcmp(update, "1") == 0)
    return WritePng(path) ? "" : "cannot write " + path;
  // Cairo hands back an error surface rather than null on failure, so the status can be asked and
  // the surface destroyed on every path.
  cairo_surface_t* want = cairo_image_surface_create_from_png(path.c_str());
  std::string result;
  if (cairo_surface_status(want) != CAIRO_STATUS_SUCCESS) {
    result = "cannot read " + path;
  } else if (cairo_image_surface_get_width(want) != width || cairo_image_surface_get_height(want) != height) {
    result = "size " + std::to_string(width) + "x" + std::to_string(height) + " differs from " + path;
  } else {
    // Cairo wants a flush before its pixel memory is read directly.
    cairo_surface_flush(want);
    const BYTE* w = cairo_image_surface_get_data(want);
    // The golden is indexed with cairo's own stride, which need not be width * 4 as it is for this
    // picture.
    int stride = cairo_image_surface_get_stride(want);
    int bad = 0;
    // Stops after five differing pixels to keep the message short. A pixel counts once, by its
    // first differing channel.
    for (int y = 0; y < height && bad < 5; ++y)
      for (int x = 0; x < width && bad < 5; ++x)
        for (int c = 0; c < 4; ++c) {
          int a = pixels[(size_t(y) * width + x) * 4 + c], b = w[y * stride + x * 4 + c];
          // A difference equal to the tolerance still passes: with tolerance 2, 100 against 102 is
          // fine and 100 against 103 is reported.
          if (abs(a - b) > tolerance) {
            result += "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                      std::to_string(a) + " vs golden " + std::to_string(b) + "; ";
            ++bad;
            break;
          }
        }
  }
  cairo_surface_destroy(want);
  return result;
}

// ---- windows and elements -----------------------------------------------------------------------------------------

std::vector<HWND> Windows() {
  std::vector<HWND> out;
  for (Window* w : Window::All())
    if (w->Hwnd())
      out.push_back(w->Hwnd());
  return out;
}

// Compares the name of the root element, not the caption of the system window; the first match
// wins.
HWND WindowNamed(std::wstring_view name) {
  for (Window* w : Window::All())
    if (w->Hwnd() && w->Root()->Name() == name)
      return w->Hwnd();
  return nullptr;
}

std::wstring WindowName(HWND window) {
  Window* w = Window::FromHwnd(window);
  return w ? w->Root()->Name() : L"";
}

bool WindowVisible(HWND window) {
  Window* w = Window::FromHwnd(window);
  return w && w->Visible();
}

// An empty path or "-" means the root element, text with a slash is walked part by part, and other
// text is searched as a name through the whole tree.
CComPtr<IHBElement> FindElement(HWND window, std::wstring_view path) {
  Window* w = Window::FromHwnd(window);
  if (!w)
    return nullptr;
  Element* e = path.empty() || path == L"-" ? w->Root()
               : path.find(L'/') != std::wstring_view::npos ? w->Root()->FindByPath(path)
                                                            : w->Root()->FindByName(path);
  return e ? CComPtr<IHBElement>(e->Face()) : nullptr;
}

namespace {

// Tests the element itself before its children, depth first. The pointer returned carries the
// reference QueryInterface added, so the caller must release it.
IUnknown* FirstWith(Element* e, REFIID iid) {
  void* found = nullptr;
  if (SUCCEEDED(e->Face()->QueryInterface(iid, &found)) && found)
    return static_cast<IUnknown*>(found);
  for (Element* c : e->Children())
    if (IUnknown* f = FirstWith(c, iid))
      return f;
  return nullptr;
}

}  // namespace

CComPtr<IUnknown> FindWithInterface(IHBElement* from, REFIID iid) {
  Element* c = CoreOf(from);
  CComPtr<IUnknown> out;
  // Attach takes over the reference FirstWith returns; a plain assignment would add a second one
  // and leak the object.
  if (c)
    out.Attach(FirstWith(c, iid));
  return out;
}

bool IsVisible(IHBElement* e) {
  BOOL v = FALSE;
  CComQIPtr<IHBFrame> f(e);
  return f && SUCCEEDED(f->get_Visible(&v)) && v;
}

// A disabled ancestor makes the element count as disabled too.
bool IsEnabled(IHBElement* e) {
  Element* c = CoreOf(e);
  return c && c->EnabledInTree();
}

RECT ScreenRect(IHBElement* e) {
  Element* c = CoreOf(e);
  return c ? c->ScreenRectPixels() : RECT{0, 0, 0, 0};
}

std::wstring Text(IHBElement* e) {
  Element* c = CoreOf(e);
  return c ? c->DisplayText() : L"";
}

std::wstring Detail(IHBElement* e) {
  Element* c = CoreOf(e);
  return c ? c->DumpDetail() : L"";
}

// Half the size is added to the near edge, rounding down: left 10 and right 21 give 10 + 11 / 2 =
// 15. Without a core the rectangle is empty and the point is (0,0).
POINT Centre(IHBElement* e) {
  RECT r = ScreenRect(e);
  return POINT{r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2};
}

// ---- input --------------------------------------------------------------------------------------------------------

void PostMouse(HWND w, UINT msg, POINT screen, WPARAM wp) {
  // The real cursor moves as well, so code that asks the system for the cursor position agrees
  // with the message.
  SetCursorPos(screen.x, screen.y);
  POINT client = screen;
  ScreenToClient(w, &client);
  // Windows defines the wheel message with screen coordinates, while the other mouse messages sent
  // here use client ones.
  LPARAM lp = msg == WM_MOUSEWHEEL ? MAKELPARAM(screen.x, screen.y) : MAKELPARAM(client.x, client.y);
  PostMessageW(w, msg, wp, lp);
}

// The move comes first so that the window knows what is under the pointer before the press. The
// pressed button's own bit is set on the down message and gone on the up message, as Windows does
// it.
void PostClick(HWND w, POINT p, Button button, UINT mk) {
  bool left = button == Button::Left;
  PostMouse(w, WM_MOUSEMOVE, p, mk);
  PostMouse(w, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, p, mk | (left ? MK_LBUTTON : MK_RBUTTON));
  PostMouse(w, left ? WM_LBUTTONUP : WM_RBUTTONUP, p, mk);
}

void PostDoubleClick(HWND w, POINT p) {
  PostMouse(w, WM_MOUSEMOVE, p, 0);
  PostMouse(w, WM_LBUTTONDOWN, p, MK_LBUTTON);
  PostMouse(w, WM_LBUTTONUP, p, 0);
  // In the system's own sequence the second press arrives as a double-click message in place of a
  // button-down.
  PostMouse(w, WM_LBUTTONDBLCLK, p, MK_LBUTTON);
  PostMouse(w, WM_LBUTTONUP, p, 0);
}

HWND KeyTarget() {
  // As the system routes keys: to the focus window of the thread's active window (the engine window hands them to
  // its own focus element).
  if (HWND active = GetActiveWindow(); active && Window::FromHwnd(active) && IsWindowVisible(active)) {
    HWND focus = GetFocus();
    // IsChild is false for the window itself, so focus on the active window, or no focus at all,
    // ends at the active window.
    return focus && IsChild(active, focus) ? focus : active;
  }
  // With no engine window active, the first visible one that has a focus element is taken, else
  // the last visible one. Null means that none is visible.
  HWND last = nullptr;
  for (Window* w : Window::All()) {
    if (!w->Hwnd() || !w->Visible())
      continue;
    if (w->Focus())
      return w->Hwnd();
    last = w->Hwnd();
  }
  return last;
}

void PostText(HWND w, std::wstring_view text) {
  // Sends UTF-16 units, so a character outside the basic plane goes out as two messages.
  for (wchar_t c : text)
    PostMessageW(w, WM_CHAR, WPARAM(c), 1);
}

// Modifiers go down as Ctrl, Shift, Alt and come up in reverse, enclosing the key itself. With Alt
// held, the messages are the system-key variants.
void PostKey(HWND w, UINT vk, UINT mods) {
  bool alt = mods & kAlt;
  UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN, up = alt ? WM_SYSKEYUP : WM_KEYUP;
  if (mods & kCtrl)
    PostMessageW(w, down, VK_CONTROL, 1);
  if (mods & kShift)
    PostMessageW(w, down, VK_SHIFT, 1);
  if (alt)
    PostMessageW(w, WM_SYSKEYDOWN, VK_MENU, 1);
  PostMessageW(w, down, vk, 1);
  // The low bit is a repeat count of 1; the two top bits say that the key was down and is now
  // being released.
  PostMessageW(w, up, vk, LPARAM(0xC0000001));
  if (alt)
    PostMessageW(w, WM_SYSKEYUP, VK_MENU, LPARAM(0xC0000001));
  if (mods & kShift)
    PostMessageW(w, up, VK_SHIFT, LPARAM(0xC0000001));
  if (mods & kCtrl)
    PostMessageW(w, up, VK_CONTROL, LPARAM(0xC0000001));
}

// ---- surfaces -----------------------------------------------------------------------------------------------------

bool RenderAndRead(HWND window, Image* out) {
  // Drawing first makes the surface reflect the current state of the elements.
  if (Window* w = Window::FromHwnd(window))
    w->RenderAll();
  std::vector<BYTE> px;
  win::SurfaceInfo info;
  // The caller's image is changed only after the read succeeded.
  if (!win::ReadWindowSurface(window, &px, &info))
    return false;
  out->width = info.width;
  out->height = info.height;
  out->pixels = std::move(px);
  return true;
}

Image Crop(const Image& all, IHBElement* e) {
  Image img;
  Element* c = CoreOf(e);
  if (!c || all.width == 0)
    return img;
  // The picture must be that of the element's own window, since the rectangle is in window pixels.
  // Parts of the element beyond the picture are cut off, and an element wholly outside gives an
  // empty image.
  RECT r = Intersect(c->WindowRectPixels(), RECT{0, 0, all.width, all.height});
  img.width = std::max<LONG>(0, Width(r));
  img.height = std::max<LONG>(0, Height(r));
  img.pixels.resize(size_t(img.width) * img.height * 4);
  // Copied row by row because the two pictures have different row lengths.
  for (int y = 0; y < img.height; ++y)
    memcpy(&img.pixels[size_t(y) * img.width * 4], &all.pixels[(size_t(r.top + y) * all.width + r.left) * 4],
           size_t(img.width) * 4);
  return img;
}

std::string Dump(HWND window) {
  Window* w = Window::FromHwnd(window);
  if (!w)
    return "";
  CComBSTR text;
  w->Root()->Dump(&text);
  return text.m_str ? win::WideToUtf8(text.m_str) : "";
}

}  // namespace hb::automation
