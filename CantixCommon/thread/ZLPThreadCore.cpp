/*
 * Creates the five unnamed events that a pooled thread and its owner share, and closes them with
 * the thread handle at the end.
 */
#include "thread/ZLPThreadCore.h"

#include <win/thread.h>

ZLPThreadCore::ZLPThreadCore()
    : exitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      startedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      endedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      workEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      doneEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      idleSince(GetTickCount()) {}

ZLPThreadCore::~ZLPThreadCore() {
  for (HANDLE h : {exitEvent, startedEvent, endedEvent, workEvent, doneEvent}) {
    // An event whose creation failed is null.
    if (h)
      CloseHandle(h);
  }
  if (thread)
    CloseHandle(thread);
}
