// The presenter sending pixels through shared memory against the same presenter with plain XPutImage, on a
// display of its own (Xvfb): the first present of an 800x600 layered window (X window, image, whole picture on
// the server) and full-window repaints per second. Sides alternate round by round; the ratio is
// shared memory / XPutImage (higher = faster).
#include <win/present.h>
#include <win/surface.h>
#include <win/window.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "../bemo/BenchReport.h"
#include "testing/Desktop.h"

namespace {

constexpr int kW = 800, kH = 600, kFrames = 60, kRounds = 15;
const wchar_t* kClass = L"PresentBench";

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<BYTE> Picture() {
  std::vector<BYTE> px(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      BYTE a = BYTE(x < 40 || y < 40 ? 0 : 230);  // a transparent margin, a translucent panel
      BYTE* p = &px[(size_t(y) * kW + x) * 4];
      p[0] = BYTE(((x * 255) / kW) * a / 255);
      p[1] = BYTE(((y * 255) / kH) * a / 255);
      p[2] = BYTE(128 * a / 255);
      p[3] = a;
    }
  return px;
}

HWND Show(const std::vector<BYTE>& px) {
  HWND h =
      CreateWindowExW(WS_EX_LAYERED, kClass, L"bench", WS_POPUP, 100, 100, kW, kH, nullptr, nullptr, nullptr, nullptr);
  win::UpdateWindowSurface(h, px.data(), kW, kH, kW * 4, nullptr, SURFACE_PER_PIXEL_ALPHA);
  ShowWindow(h, SW_SHOWNOACTIVATE);
  win::SyncPresenter();
  return h;
}

// Milliseconds from showing the window to its whole picture on the server.
double FirstPresent(bool shm, const std::vector<BYTE>& px) {
  win::SetPresenterSharedMemory(shm);
  double t0 = Now();
  HWND h = Show(px);
  double t1 = Now();
  DestroyWindow(h);
  win::SyncPresenter();
  return t1 - t0;
}

// Full-window repaints per second, each one on the server before the next.
double Repaints(bool shm, std::vector<BYTE>& px) {
  win::SetPresenterSharedMemory(shm);
  HWND h = Show(px);
  double t0 = Now();
  for (int i = 0; i < kFrames; ++i) {
    px[(size_t(kH / 2) * kW + kW / 2) * 4] = BYTE(i);
    win::UpdateWindowSurface(h, px.data(), kW, kH, kW * 4, nullptr, SURFACE_PER_PIXEL_ALPHA);
    win::SyncPresenter();
  }
  double t1 = Now();
  DestroyWindow(h);
  win::SyncPresenter();
  return kFrames / ((t1 - t0) / 1000.0);
}

}  // namespace

int main() {
  vocora::testing::Desktop desktop;
  if (!desktop.Start() || !win::StartPresenter()) {
    fprintf(stderr, "no display for the presenter (Xvfb from scripts/install-deps)\n");
    return 1;
  }
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  std::vector<BYTE> px = Picture();
  FirstPresent(true, px);  // warm-up of both sides
  FirstPresent(false, px);
  std::vector<double> first, fps, shmFirst, putFirst, shmFps, putFps;
  for (int round = 0; round < kRounds; ++round) {
    bool shmFirstInRound = round % 2 == 0;
    double a = FirstPresent(shmFirstInRound, px), b = FirstPresent(!shmFirstInRound, px);
    double shmT = shmFirstInRound ? a : b, putT = shmFirstInRound ? b : a;
    double c = Repaints(shmFirstInRound, px), d = Repaints(!shmFirstInRound, px);
    double shmR = shmFirstInRound ? c : d, putR = shmFirstInRound ? d : c;
    first.push_back(putT / shmT);
    fps.push_back(shmR / putR);
    shmFirst.push_back(shmT);
    putFirst.push_back(putT);
    shmFps.push_back(shmR);
    putFps.push_back(putR);
  }
  bemobench::PrintRatio("first present of an 800x600 layered window, shared memory / XPutImage", first);
  bemobench::PrintRatio("full-window repaints per second, shared memory / XPutImage", fps);
  printf("first present median: shared memory %.2f ms, XPutImage %.2f ms\n", bemobench::Median(shmFirst),
         bemobench::Median(putFirst));
  printf("full repaints median: shared memory %.0f/s, XPutImage %.0f/s\n", bemobench::Median(shmFps),
         bemobench::Median(putFps));
  return 0;
}
