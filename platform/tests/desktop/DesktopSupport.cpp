// The desktop tests' shared helpers (DesktopSupport.h) and the display of the test program.
#include "DesktopSupport.h"

#include <chrono>

namespace desktoptest {
namespace {

// Every test process gets a display of its own before any window exists.
const bool kDesktop = [] {
  ::testing::AddGlobalTestEnvironment(new vocora::testing::DesktopEnvironment);
  return true;
}();

thread_local MSG t_dispatching{};

LRESULT CALLBACK Record(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  POINT pt = t_dispatching.hwnd == h && t_dispatching.message == m ? t_dispatching.pt : POINT{-1, -1};
  Log().push_back(Seen{h, m, wp, lp, pt});
  return DefWindowProcW(h, m, wp, lp);
}

const wchar_t* RecordingClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = Record;
    wc.lpszClassName = L"PresenterTestWindow";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? L"PresenterTestWindow" : nullptr;
}

}  // namespace

std::vector<Seen>& Log() {
  static std::vector<Seen> log;
  return log;
}

vocora::testing::Desktop& Screen() {
  return vocora::testing::DesktopEnvironment::Get();
}

HWND MakeWindow(DWORD ex, DWORD style, RECT r, const wchar_t* title, HWND owner, bool show) {
  HWND h = CreateWindowExW(ex, RecordingClass(), title, style, r.left, r.top, r.right - r.left, r.bottom - r.top, owner,
                           nullptr, nullptr, nullptr);
  EXPECT_TRUE(h);
  if (h && show)
    ShowWindow(h, SW_SHOW);
  return h;
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      t_dispatching = m;
      DispatchMessageW(&m);
      t_dispatching = MSG{};
    }
    if (done())
      return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    // Wakes for the next message: the presenter posts input as it comes.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left.count()), QS_ALLINPUT);
  }
}

std::vector<Seen> Messages(UINT msg, HWND hwnd) {
  std::vector<Seen> out;
  for (const Seen& s : Log())
    if (s.msg == msg && (!hwnd || s.hwnd == hwnd))
      out.push_back(s);
  return out;
}

std::vector<BYTE> Pattern(int w, int h, int seed) {
  std::vector<BYTE> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &px[(size_t(y) * w + x) * 4];
      bool stripe = ((x + seed * 7) / 9 + y / 5) % 3 == 0;
      p[0] = BYTE(stripe ? 255 - seed * 20 : (x * 255) / w);
      p[1] = BYTE((y * 255) / h);
      p[2] = BYTE(stripe ? seed * 40 : 255 - (x * 255) / w);
      p[3] = 255;
    }
  return px;
}

void Paint(HWND hwnd, const std::vector<BYTE>& pixels, int w, int h, const RECT* dirty, DWORD flags) {
  ASSERT_TRUE(win::UpdateWindowSurface(hwnd, pixels.data(), w, h, w * 4, dirty, flags));
  ASSERT_TRUE(win::SyncPresenter());
}

Display* X() {
  static Display* d = XOpenDisplay(Screen().display().c_str());
  return d;
}

RECT XRect(Window w) {
  Window root, child;
  int x = 0, y = 0, rx = 0, ry = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(X(), w, &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(X(), w, root, 0, 0, &rx, &ry, &child);
  return RECT{rx, ry, rx + int(width), ry + int(height)};
}

std::vector<long> XLongs(Window w, const char* name) {
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(X(), w, XInternAtom(X(), name, False), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data)
    XFree(data);
  return out;
}

std::string XBytes(Window w, const char* name) {
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(X(), w, XInternAtom(X(), name, False), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data)
    XFree(data);
  return out;
}

double Mismatch(const std::vector<uint32_t>& screen, const std::vector<BYTE>& surface) {
  if (screen.size() * 4 != surface.size() || screen.empty())
    return 1.0;
  size_t bad = 0;
  for (size_t i = 0; i < screen.size(); ++i) {
    uint32_t s = screen[i];
    int d[3] = {int(s & 0xFF) - surface[i * 4], int((s >> 8) & 0xFF) - surface[i * 4 + 1],
                int((s >> 16) & 0xFF) - surface[i * 4 + 2]};
    if (std::abs(d[0]) > 3 || std::abs(d[1]) > 3 || std::abs(d[2]) > 3)
      ++bad;
  }
  return double(bad) / double(screen.size());
}

}  // namespace desktoptest
