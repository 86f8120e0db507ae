/*
 * Passes engine happenings to an installed observer, and keeps accessibility events in a log that
 * TakeAccEvents hands over and empties. Without an observer, or without the matching callback, a
 * notification does nothing. Only the log is guarded by a lock.
 */
#include "util/TestHooks.h"

#include <mutex>
#include <vector>

#include "core/Element.h"

namespace hb::test {
namespace {

// Not owned: whoever installs it keeps it alive until another pointer or null is set.
const Observer* g_observer = nullptr;

std::mutex& AccLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::vector<Util::HB::AccEvent>& AccLog() {
  static auto* v = new std::vector<Util::HB::AccEvent>();
  return *v;
}

}  // namespace

void SetObserver(const Observer* observer) {
  g_observer = observer;
}

bool ObservingRecords() {
  return g_observer && g_observer->onRecord;
}

void EventFired(Element* sender, DWORD id) {
  if (g_observer && g_observer->onEvent)
    g_observer->onEvent(sender, id);
}

void RecordDispatched(Element* target, const tagBaseArg& arg) {
  if (g_observer && g_observer->onRecord)
    g_observer->onRecord(target, arg);
}

void ModalStarted(Window* window) {
  if (g_observer && g_observer->onModal)
    g_observer->onModal(window);
}

void RecordAccEvent(DWORD event, LONG childId, const std::wstring& element) {
  std::lock_guard g(AccLock());
  // Once 4096 events are waiting, new ones are dropped until the log is taken.
  if (AccLog().size() < 4096)
    AccLog().push_back(Util::HB::AccEvent{event, childId, element});
}

}  // namespace hb::test

namespace Util::HB {

std::vector<AccEvent> TakeAccEvents() {
  std::lock_guard g(hb::test::AccLock());
  std::vector<AccEvent> out;
  out.swap(hb::test::AccLog());
  return out;
}

}  // namespace Util::HB
