/*
 * Drives the engine's windows from a test the way a user would. Input is posted to the window's
 * queue through the automation helpers, and Pump then dispatches it on the calling thread, so its
 * effects are there when the call returns. Time passes only through Advance, which moves the
 * manual clock in small steps and pumps after each. Meanwhile an observer writes events and
 * records to the log and runs code registered for modal windows.
 */
#include <HB/TestDriver.h>

#include <Common/Boot.h>
#include <Common/FS.h>
#include <gtest/gtest.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include <algorithm>

#include "core/Element.h"
#include "util/TestHooks.h"
#include "window/Window.h"

namespace hb::test {

namespace ha = hb::automation;

// ---- the log ------------------------------------------------------------------------------------------------------

int EventLog::Events(DWORD id, std::wstring_view element) const {
  // An empty `element` counts the event for all elements.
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
  // Entries beyond the cap are dropped, so a runaway event can't fill memory; counts stop growing
  // from there.
  if (entries_.size() < 100000)
    entries_.push_back(std::move(e));
}

// ---- the driver ---------------------------------------------------------------------------------------------------

struct Driver::Hooks {
  Observer observer;
  std::vector<std::pair<std::wstring, std::function<void(Driver&, HWND)>>> modal;
};

Driver::Driver(win::ManualClock& clock) : clock_(clock), hooks_(std::make_unique<Hooks>()) {
  // The callbacks capture `this`, so the driver has to stay at its address while the observer is
  // set.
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
    // Moved out and erased before it runs: the code may call OnWindow or open another modal
    // window, either of which could change the vector and invalidate the iterator. It also means
    // that each registration runs once.
    auto code = std::move(it->second);
    hooks_->modal.erase(it);
    code(*this, w->Hwnd());
  };
  SetObserver(&hooks_->observer);
}

Driver::~Driver() {
  // Takes the observer away before the hooks it points to are freed.
  SetObserver(nullptr);
}

std::vector<HWND> Driver::Windows() const {
  return ha::Windows();
}

HWND Driver::WaitWindow(std::wstring_view name, int ms) {
  // Looks at least once, even with ms 0, then every 10 ms of manual time. With ms 25 it looks at
  // 0, 10, 20 and 30 and gives up after the last.
  for (int waited = 0;; waited += 10) {
    Pump();
    if (HWND h = ha::WindowNamed(name))
      return h;
    if (waited >= ms)
      return nullptr;
    Advance(10);
  }
}

Elem Driver::TryFind(HWND window, std::wstring_view path) const {
  Elem out;
  out.el = ha::FindElement(window, path);
  // `wnd` is set only for a found element.
  if (out.el)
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
  return e && ha::IsVisible(e.el);
}

bool Driver::IsEnabled(const Elem& e) const {
  return e && ha::IsEnabled(e.el);
}

RECT Driver::ScreenRect(const Elem& e) const {
  return e ? ha::ScreenRect(e.el) : RECT{0, 0, 0, 0};
}

std::wstring Driver::Text(const Elem& e) const {
  return e ? ha::Text(e.el) : L"";
}

void Driver::ClickAt(const Elem& e, POINT offset, Button button, UINT mk) {
  if (!e) {
    ADD_FAILURE() << "click on no element";
    return;
  }
  // `offset` counts from the element's top left corner; the posted point is in screen coordinates.
  RECT r = ScreenRect(e);
  ha::PostClick(e.wnd, POINT{r.left + offset.x, r.top + offset.y}, button, mk);
  Pump();
}

void Driver::Click(const Elem& e, Button button, UINT mk) {
  // With no element the rectangle is all zeros and ClickAt reports the failure.
  RECT r = ScreenRect(e);
  ClickAt(e, POINT{(r.right - r.left) / 2, (r.bottom - r.top) / 2}, button, mk);
}

void Driver::DoubleClick(const Elem& e) {
  if (!e)
    return;
  ha::PostDoubleClick(e.wnd, ha::Centre(e.el));
  Pump();
}

void Driver::Hover(const Elem& e) {
  if (!e)
    return;
  ha::PostMouse(e.wnd, WM_MOUSEMOVE, ha::Centre(e.el), 0);
  Pump();
}

void Driver::Leave(HWND window) {
  PostMessageW(window, WM_MOUSELEAVE, 0, 0);
  Pump();
}

void Driver::Wheel(const Elem& e, int delta) {
  if (!e)
    return;
  POINT p = ha::Centre(e.el);
  // The pointer is moved over the element first, so that hover state is up to date when the wheel
  // message arrives.
  ha::PostMouse(e.wnd, WM_MOUSEMOVE, p, 0);
  // WM_MOUSEWHEEL carries the signed delta in the high word: -120 becomes 0xFF88 and then
  // 0xFF880000. The cast to WORD keeps the sign bits from spreading.
  ha::PostMouse(e.wnd, WM_MOUSEWHEEL, p, WPARAM(DWORD(WORD(short(delta))) << 16));
  Pump();
}

void Driver::Drag(const Elem& e, POINT from, POINT to, int steps) {
  if (!e)
    return;
  RECT r = ScreenRect(e);
  POINT a{r.left + from.x, r.top + from.y}, b{r.left + to.x, r.top + to.y};
  // At least one move is made, which also avoids a division by zero.
  steps = std::max(1, steps);
  ha::PostMouse(e.wnd, WM_MOUSEMOVE, a, 0);
  ha::PostMouse(e.wnd, WM_LBUTTONDOWN, a, MK_LBUTTON);
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing keeps the rounding small and lands the last step exactly on the
    // target: from 10 to 20 in 4 steps gives 12, 15, 17 and 20.
    POINT p{a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps};
    ha::PostMouse(e.wnd, WM_MOUSEMOVE, p, MK_LBUTTON);
  }
  ha::PostMouse(e.wnd, WM_LBUTTONUP, b, 0);
  Pump();
}

void Driver::Type(std::wstring_view text) {
  HWND w = ha::KeyTarget();
  if (!w) {
    ADD_FAILURE() << "no window to type into";
    return;
  }
  ha::PostText(w, text);
  Pump();
}

void Driver::Key(UINT vk, UINT mods) {
  HWND w = ha::KeyTarget();
  if (!w) {
    ADD_FAILURE() << "no window for the key";
    return;
  }
  ha::PostKey(w, vk, mods);
  Pump();
}

void Driver::OnWindow(std::wstring_view name, std::function<void(Driver&, HWND)> code) {
  // Several entries for one name are used in the order they were added, one per modal window.
  hooks_->modal.emplace_back(std::wstring(name), std::move(code));
}

void Driver::Pump() {
  MSG m;
  // The bound ends the loop even when handlers keep posting new messages.
  for (int i = 0; i < 200000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (m.message == WM_QUIT) {
      // Posted again so that an outer message loop sees the quit too.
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
    // 25 ms become steps of 10, 10 and 5, with a pump after each, so work that falls due on the
    // way runs near its time instead of all at the end.
    int step = std::min(ms, 10);
    clock_.Advance(uint64_t(step));
    ms -= step;
    Pump();
  }
}

Image Driver::Snapshot(HWND window) {
  Image img;
  Pump();
  if (!ha::RenderAndRead(window, &img))
    ADD_FAILURE() << "the window has no surface";
  return img;
}

Image Driver::Snapshot(const Elem& e) {
  // The whole window is rendered and the element's part cut out of it.
  return ha::Crop(Snapshot(e.wnd), e.el);
}

std::string Driver::Dump(HWND window) const {
  return ha::Dump(window);
}

}  // namespace hb::test
