#pragma once
// A desktop of the test's own for the `desktop` tests: an Xvfb display (1280x800x24, no TCP) started by the
// process, optionally a compositor (picom, xrender backend: there is no GPU), and the few looks at the screen
// the tests make. Start it before the process creates its first window (the presenter reads DISPLAY then):
// DesktopEnvironment does that for a whole test program. Every test process gets its own display, so tests
// run in parallel without sharing a pointer, a keyboard focus or a compositor. No window manager runs.
//
// Threads: any one thread at a time.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vocora::testing {

class Desktop {
 public:
  Desktop() = default;
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Starts Xvfb and sets DISPLAY (and VOCORA_DISPLAY=x11) for the process; false (with a test failure) when the
  // server did not come up.
  bool Start();
  // Starts picom and returns once it composites (owns the compositing manager selection).
  bool StartCompositor();
  void Stop();
  const std::string& display() const { return display_; }

  // The screen's pixels in `x, y, w, h` as 0x00RRGGBB, row by row (empty when the display cannot be read).
  std::vector<uint32_t> Capture(int x, int y, int w, int h);
  // Captures until `ok` accepts the picture, waiting for the compositor to draw between tries; the last
  // picture. Gives up after `ms`.
  std::vector<uint32_t>
  CaptureUntil(int x, int y, int w, int h, bool (*ok)(const std::vector<uint32_t>&, void*), void* arg, int ms = 5000);
  // Fills the root window with a colour.
  void SetBackground(uint32_t rgb);
  // Runs xdotool with these arguments on this display; its exit code.
  int Xdotool(const std::vector<std::string>& args);

 private:
  pid_t xvfb_ = -1;
  pid_t picom_ = -1;
  std::string display_;
  void* dpy_ = nullptr;  // the test's own connection (Display*)
};

// Starts one Desktop for the whole program (register it in main or with a static initializer:
//   ::testing::AddGlobalTestEnvironment(new vocora::testing::DesktopEnvironment)).
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static Desktop& Get();
};

}  // namespace vocora::testing
