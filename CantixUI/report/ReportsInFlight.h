#pragma once
// The reports sent but not answered yet (technical, behaviour and statistics), and the exit's wait for them: the
// network's answers come back on the UI thread through the network's notification window, which alone is served
// meanwhile, so nothing else of the client runs in the middle of its shutdown. UI thread only.
#include <win/types.h>

#include <chrono>

LONG ReportsInFlight();
// Serves the notification window until no report is in flight or `bound` (real time: the network's time, not a
// timed behaviour of the client) has passed; returns the reports still unanswered.
LONG AwaitReportsInFlight(std::chrono::milliseconds bound);
