#include <HB/TestDriver.h>

#include <Common/Boot.h>
#include <Common/FS.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <win/surface.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include <algorithm>
#include <map>

#include "core/Element.h"
#include "util/TestHooks.h"
#include "window/Window.h"

namespace hb::test {
namespace {

Element* RootNamed(std::wstring_view name) {
  for (Window* w : Window::All())
    if (w->Hwnd() && w->Root()->Name() == name)
      return w->Root();
  return nullptr;
}

Window* WindowOfHwnd(HWND h) {
  return Window::FromHwnd(h);
}

}  // namespace

// ---- pictures -----------------------------------------------------------------------------------------------------

DWORD Image::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height)
    return 0;
  const BYTE* p = &pixels[(size_t(y) * width + x) * 4];
  return (DWORD(p[3]) << 24) | (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | p[0];
}

bool Image::WritePng(const std::string& path) const {
  if (width <= 0 || height <= 0)
    return false;
  cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<BYTE*>(pixels.data()), CAIRO_FORMAT_ARGB32,
                                                           width, height, width * 4);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

std::string Image::CompareGolden(const std::string& path, int tolerance) const {
  const char* update = getenv("VOCORA_UPDATE_GOLDENS");
  if (update && strcmp(update, "1") == 0)
    return WritePng(path) ? "" : "cannot write " + path;
  cairo_surface_t* want = cairo_image_surface_create_from_png(path.c_str());
  std::string result;
  if (cairo_surface_status(want) != CAIRO_STATUS_SUCCESS) {
    result = "cannot read " + path;
  } else if (cairo_image_surface_get_width(want) != width || cairo_image_surface_get_height(want) != height) {
    result = "size " + std::to_string(width) + "x" + std::to_string(height) + " differs from " + path;
  } else {
    cairo_surface_flush(want);
    const BYTE* w = cairo_image_surface_get_data(want);
    int stride = cairo_image_surface_get_stride(want);
    int bad = 0;
    for (int y = 0; y < height && bad < 5; ++y)
      for (int x = 0; x < width && bad < 5; ++x)
        for (int c = 0; c < 4; ++c) {
          int a = pixels[(size_t(y) * width + x) * 4 + c], b = w[y * stride + x * 4 + c];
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

// ---- the log ------------------------------------------------------------------------------------------------------

int EventLog::Events(DWORD id, std::wstring_view element) const {
  return int(std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
    return e.type == LogEntry::kEvent && e.id == id && (element.empty() || e.element == element);
  }));
}

int EventLog::Records(DWORD id, std::wstring_view element) const {
  return int(std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
    return e.type == LogEntry::kRecord && e.id == id && (element.empty() || e.element == element);
  }));
}

std::vector<DWORD> EventLog::RecordIds() const {
  std::vector<DWORD> ids;
  for (auto& e : entries_)
    if (e.type == LogEntry::kRecord)
      ids.push_back(e.id);
  return ids;
}

void EventLog::Add(LogEntry e) {
  if (entries_.size() < 100000)
    entries_.push_back(std::move(e));
}

// ---- the driver ---------------------------------------------------------------------------------------------------

struct Driver::Hooks {
  Observer observer;
  std::vector<std::pair<std::wstring, std::function<void(Driver&, HWND)>>> modal;
};

Driver::Driver(win::ManualClock& clock) : clock_(clock), hooks_(std::make_unique<Hooks>()) {
  hooks_->observer.onEvent = [this](Element* sender, DWORD id) {
    log_.Add(LogEntry{LogEntry::kEvent, sender->Name(), sender->GetKind()->tag, id});
  };
  hooks_->observer.onRecord = [this](Element* target, const tagBaseArg& arg) {
    log_.Add(LogEntry{LogEntry::kRecord, target->Name(), target->GetKind()->tag, arg.uMsg});
  };
  hooks_->observer.onModal = [this](Window* w) {
    const std::wstring& name = w->Root()->Name();
    auto it = std::find_if(hooks_->modal.begin(), hooks_->modal.end(), [&](auto& m) { return m.first == name; });
    if (it == hooks_->modal.end())
      return;
    auto code = std::move(it->second);
    hooks_->modal.erase(it);
    code(*this, w->Hwnd());
  };
  SetObserver(&hooks_->observer);
}

Driver::~Driver() {
  SetObserver(nullptr);
}

std::vector<HWND> Driver::Windows() const {
  std::vector<HWND> out;
  for (Window* w : Window::All())
    if (w->Hwnd())
      out.push_back(w->Hwnd());
  return out;
}

HWND Driver::WaitWindow(std::wstring_view name, int ms) {
  for (int waited = 0;; waited += 10) {
    Pump();
    if (Element* r = RootNamed(name))
      return r->OwnWindow()->Hwnd();
    if (waited >= ms)
      return nullptr;
    Advance(10);
  }
}

Elem Driver::TryFind(HWND window, std::wstring_view path) const {
  Elem out;
  Window* w = WindowOfHwnd(window);
  if (!w)
    return out;
  Element* e = path.empty() || path == L"-" ? w->Root()
               : path.find(L'/') != std::wstring_view::npos ? w->Root()->FindByPath(path)
                                                            : w->Root()->FindByName(path);
  if (!e)
    return out;
  out.el = e->Face();
  out.wnd = window;
  return out;
}

Elem Driver::Find(HWND window, std::wstring_view path) const {
  Elem e = TryFind(window, path);
  if (!e)
    ADD_FAILURE() << "no element \"" << win::WideToUtf8(path) << "\" in the window";
  return e;
}

bool Driver::IsVisible(const Elem& e) const {
  BOOL v = FALSE;
  CComQIPtr<IHBFrame> f(e.el.p);
  return f && SUCCEEDED(f->get_Visible(&v)) && v;
}

bool Driver::IsEnabled(const Elem& e) const {
  Element* c = CoreOf(e.el);
  return c && c->EnabledInTree();
}

RECT Driver::ScreenRect(const Elem& e) const {
  Element* c = CoreOf(e.el);
  return c ? c->ScreenRectPixels() : RECT{0, 0, 0, 0};
}

std::wstring Driver::Text(const Elem& e) const {
  Element* c = CoreOf(e.el);
  return c ? c->DisplayText() : L"";
}

void Driver::PostMouse(HWND w, UINT msg, POINT screen, WPARAM wp) {
  SetCursorPos(screen.x, screen.y);
  POINT client = screen;
  ScreenToClient(w, &client);
  LPARAM lp = msg == WM_MOUSEWHEEL ? MAKELPARAM(screen.x, screen.y) : MAKELPARAM(client.x, client.y);
  PostMessageW(w, msg, wp, lp);
}

void Driver::ClickAt(const Elem& e, POINT offset, Button button, UINT mk) {
  if (!e) {
    ADD_FAILURE() << "click on no element";
    return;
  }
  RECT r = ScreenRect(e);
  POINT p{r.left + offset.x, r.top + offset.y};
  bool left = button == Button::Left;
  PostMouse(e.wnd, WM_MOUSEMOVE, p, mk);
  PostMouse(e.wnd, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, p, mk | (left ? MK_LBUTTON : MK_RBUTTON));
  PostMouse(e.wnd, left ? WM_LBUTTONUP : WM_RBUTTONUP, p, mk);
  Pump();
}

void Driver::Click(const Elem& e, Button button, UINT mk) {
  RECT r = ScreenRect(e);
  ClickAt(e, POINT{(r.right - r.left) / 2, (r.bottom - r.top) / 2}, button, mk);
}

void Driver::DoubleClick(const Elem& e) {
  if (!e)
    return;
  RECT r = ScreenRect(e);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  PostMouse(e.wnd, WM_MOUSEMOVE, p, 0);
  PostMouse(e.wnd, WM_LBUTTONDOWN, p, MK_LBUTTON);
  PostMouse(e.wnd, WM_LBUTTONUP, p, 0);
  PostMouse(e.wnd, WM_LBUTTONDBLCLK, p, MK_LBUTTON);
  PostMouse(e.wnd, WM_LBUTTONUP, p, 0);
  Pump();
}

void Driver::Hover(const Elem& e) {
  if (!e)
    return;
  RECT r = ScreenRect(e);
  PostMouse(e.wnd, WM_MOUSEMOVE, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 0);
  Pump();
}

void Driver::Leave(HWND window) {
  PostMessageW(window, WM_MOUSELEAVE, 0, 0);
  Pump();
}

void Driver::Wheel(const Elem& e, int delta) {
  if (!e)
    return;
  RECT r = ScreenRect(e);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  PostMouse(e.wnd, WM_MOUSEMOVE, p, 0);
  PostMouse(e.wnd, WM_MOUSEWHEEL, p, WPARAM(DWORD(WORD(short(delta))) << 16));
  Pump();
}

void Driver::Drag(const Elem& e, POINT from, POINT to, int steps) {
  if (!e)
    return;
  RECT r = ScreenRect(e);
  POINT a{r.left + from.x, r.top + from.y}, b{r.left + to.x, r.top + to.y};
  steps = std::max(1, steps);
  PostMouse(e.wnd, WM_MOUSEMOVE, a, 0);
  PostMouse(e.wnd, WM_LBUTTONDOWN, a, MK_LBUTTON);
  for (int i = 1; i <= steps; ++i) {
    POINT p{a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps};
    PostMouse(e.wnd, WM_MOUSEMOVE, p, MK_LBUTTON);
  }
  PostMouse(e.wnd, WM_LBUTTONUP, b, 0);
  Pump();
}

HWND Driver::KeyTarget() const {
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

void Driver::Type(std::wstring_view text) {
  HWND w = KeyTarget();
  if (!w) {
    ADD_FAILURE() << "no window to type into";
    return;
  }
  for (wchar_t c : text)
    PostMessageW(w, WM_CHAR, WPARAM(c), 1);
  Pump();
}

void Driver::Key(UINT vk, UINT mods) {
  HWND w = KeyTarget();
  if (!w) {
    ADD_FAILURE() << "no window for the key";
    return;
  }
  bool alt = mods & kAlt;
  UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN, up = alt ? WM_SYSKEYUP : WM_KEYUP;
  if (mods & kCtrl)
    PostMessageW(w, down, VK_CONTROL, 1);
  if (mods & kShift)
    PostMessageW(w, down, VK_SHIFT, 1);
  if (alt)
    PostMessageW(w, WM_SYSKEYDOWN, VK_MENU, 1);
  PostMessageW(w, down, vk, 1);
  PostMessageW(w, up, vk, LPARAM(0xC0000001));
  if (alt)
    PostMessageW(w, WM_SYSKEYUP, VK_MENU, LPARAM(0xC0000001));
  if (mods & kShift)
    PostMessageW(w, up, VK_SHIFT, LPARAM(0xC0000001));
  if (mods & kCtrl)
    PostMessageW(w, up, VK_CONTROL, LPARAM(0xC0000001));
  Pump();
}

void Driver::OnWindow(std::wstring_view name, std::function<void(Driver&, HWND)> code) {
  hooks_->modal.emplace_back(std::wstring(name), std::move(code));
}

void Driver::Pump() {
  MSG m;
  for (int i = 0; i < 200000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(int(m.wParam));
      return;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void Driver::Advance(int ms) {
  Pump();
  while (ms > 0) {
    int step = std::min(ms, 10);
    clock_.Advance(uint64_t(step));
    ms -= step;
    Pump();
  }
}

Image Driver::Snapshot(HWND window) {
  Image img;
  Pump();
  if (Window* w = WindowOfHwnd(window))
    w->RenderAll();
  std::vector<BYTE> px;
  win::SurfaceInfo info;
  if (!win::ReadWindowSurface(window, &px, &info)) {
    ADD_FAILURE() << "the window has no surface";
    return img;
  }
  img.width = info.width;
  img.height = info.height;
  img.pixels = std::move(px);
  return img;
}

Image Driver::Snapshot(const Elem& e) {
  Image all = Snapshot(e.wnd);
  Image img;
  Element* c = CoreOf(e.el);
  if (!c || all.width == 0)
    return img;
  RECT r = Intersect(c->WindowRectPixels(), RECT{0, 0, all.width, all.height});
  img.width = std::max<LONG>(0, Width(r));
  img.height = std::max<LONG>(0, Height(r));
  img.pixels.resize(size_t(img.width) * img.height * 4);
  for (int y = 0; y < img.height; ++y)
    memcpy(&img.pixels[size_t(y) * img.width * 4], &all.pixels[(size_t(r.top + y) * all.width + r.left) * 4],
           size_t(img.width) * 4);
  return img;
}

std::string Driver::Dump(HWND window) const {
  Window* w = WindowOfHwnd(window);
  if (!w)
    return "";
  CComBSTR text;
  w->Root()->Dump(&text);
  return text.m_str ? win::WideToUtf8(text.m_str) : "";
}

}  // namespace hb::test
