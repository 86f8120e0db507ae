#pragma once
// The test driver of engine windows (library HBTestDriver, for GoogleTest programs): boots the engine on the
// fake clock, finds windows and elements, feeds input, pumps, advances time, takes snapshots and keeps a log.
//
// Input goes through each HWND's message queue as window messages, the path a presenter feeds too: a click is
// WM_MOUSEMOVE, WM_LBUTTONDOWN and WM_LBUTTONUP posted with the cursor set on the element, then a pump. Because
// the messages are queued before they are run, loops the engine runs inside a message (the move loop of a caption
// drag, a modal run) find the rest of the input in the queue. Code that must run inside a modal run (a box shown
// from a constructor) is registered with OnWindow before the run starts.
//
// Threads: the UI thread (the one that booted the engine); one driver at a time.
#include <Common/Boot.h>
#include <HB/Automation.h>
#include <HB/HB.h>
#include <win/clock.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hb::test {

// The engine booted for a test: the UI thread declared, the core center, the built package "Vocora.tpc" beside
// the program (or `package`), every boot step, COM initialised. The destructor runs the exit steps.
class EngineForTests {
 public:
  explicit EngineForTests(const std::wstring& package = L"");
  ~EngineForTests();
  EngineForTests(const EngineForTests&) = delete;
  EngineForTests& operator=(const EngineForTests&) = delete;
  // Empty when every step worked, else the step and why.
  const std::wstring& Error() const { return error_; }

 private:
  INVCoreCenter* center_ = nullptr;
  std::wstring error_;
};

// An element and the window it is in (empty when not found).
struct Elem {
  CComPtr<IHBElement> el;
  HWND wnd = nullptr;
  explicit operator bool() const { return el != nullptr; }
};

// Buttons, modifier flags of Key and pictures: those of the engine's automation (HB/Automation.h).
using Button = hb::automation::Button;
using hb::automation::kAlt;
using hb::automation::kCtrl;
using hb::automation::kShift;
using Image = hb::automation::Image;

struct LogEntry {
  enum Type { kEvent, kRecord } type;
  std::wstring element;  // the sender's or target's name
  std::wstring kind;     // its kind
  DWORD id;              // event id or engine message id
};

class EventLog {
 public:
  const std::vector<LogEntry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  // Events fired (or records dispatched) with `id`, by any element or by the element of that name.
  int Events(DWORD id, std::wstring_view element = {}) const;
  int Records(DWORD id, std::wstring_view element = {}) const;
  // Ids of the records dispatched, in order (for checking sequences).
  std::vector<DWORD> RecordIds() const;
  void Add(LogEntry e);

 private:
  std::vector<LogEntry> entries_;
};

class Driver {
 public:
  // Attaches to the booted engine; the fake clock is the one installed for the process.
  explicit Driver(win::ManualClock& clock);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Engine top-level windows with an HWND, in creation order.
  std::vector<HWND> Windows() const;
  // The engine window whose root element has that name (the layout's window name), pumping and advancing the
  // fake clock in 10 ms steps for up to `ms`; null when none came.
  HWND WaitWindow(std::wstring_view layoutName, int ms = 2000);
  // "okBtn" (the first of that name) or a path "PNL_BOX/okBtn"; fails the test when absent.
  Elem Find(HWND window, std::wstring_view path) const;
  // The same without failing.
  Elem TryFind(HWND window, std::wstring_view path) const;
  bool IsVisible(const Elem& e) const;
  bool IsEnabled(const Elem& e) const;
  RECT ScreenRect(const Elem& e) const;
  std::wstring Text(const Elem& e) const;

  // Input at the element's centre (or at `offset` from its top-left, device pixels).
  void Click(const Elem& e, Button button = Button::Left, UINT mk = 0);
  void ClickAt(const Elem& e, POINT offset, Button button = Button::Left, UINT mk = 0);
  void DoubleClick(const Elem& e);
  void Hover(const Elem& e);
  void Leave(HWND window);
  void Wheel(const Elem& e, int delta);
  // Presses at `from`, moves in `steps` to `to` and releases (points relative to the element's top-left,
  // device pixels).
  void Drag(const Elem& e, POINT from, POINT to, int steps = 8);
  // WM_CHAR per character to the window that has the engine's keyboard focus (else the newest visible window).
  void Type(std::wstring_view text);
  // WM_KEYDOWN / WM_KEYUP of the key with the modifiers (kShift, kCtrl, kAlt) pressed around it.
  void Key(UINT vk, UINT mods = 0);
  // Runs `code` inside the next modal run of the window of that name (once).
  void OnWindow(std::wstring_view layoutName, std::function<void(Driver&, HWND)> code);

  // Runs what is queued (posted messages, paints, due timers) until the queues are empty.
  void Pump();
  // Moves the fake clock forward in steps of at most 10 ms, pumping after each.
  void Advance(int ms);

  // The window's surface after a pump and a full repaint; the element's part of it.
  Image Snapshot(HWND window);
  Image Snapshot(const Elem& e);
  // One line per element: kind, name, rectangle (window units), state, text.
  std::string Dump(HWND window) const;
  EventLog& Log() { return log_; }

 private:
  struct Hooks;

  win::ManualClock& clock_;
  EventLog log_;
  std::unique_ptr<Hooks> hooks_;
};

}  // namespace hb::test
