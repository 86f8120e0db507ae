#pragma once
// What the test driver (HB/TestDriver.h) watches inside the engine: fired events, dispatched records, modal
// runs and accessibility events. The driver installs an observer; the engine calls it on the UI thread.
#include <HB/HB.h>

#include <functional>
#include <string>

namespace hb {
class Element;
class Window;
}  // namespace hb

namespace hb::test {

struct Observer {
  std::function<void(Element* sender, DWORD id)> onEvent;
  std::function<void(Element* target, const tagBaseArg& arg)> onRecord;
  // A modal run of the window starts (called from inside its loop, once).
  std::function<void(Window* window)> onModal;
};

// Installs the observer (null: none).
void SetObserver(const Observer* observer);
bool ObservingRecords();
void EventFired(Element* sender, DWORD id);
void RecordDispatched(Element* target, const tagBaseArg& arg);
void ModalStarted(Window* window);
void RecordAccEvent(DWORD event, LONG childId, const std::wstring& element);

}  // namespace hb::test
