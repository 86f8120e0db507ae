#pragma once
// Whether waiting awake (polling, spinning) can pay: only while the system has a processor with nothing to run.
// On a machine whose processors are all busy, a thread that spins takes its processor from work that is waiting
// for it, and its own wake-ups come later for the time it has used; then the transport's threads sleep in their
// waits at once. Read from the kernel's count of runnable threads, at most every 50 ms (real time).
#include <cstddef>

namespace fund {

// True when, at the last look, fewer threads were runnable than this process may use processors.
bool SpareCpu();

// The count of runnable threads in the text of /proc/loadavg ("0.50 0.40 0.30 3/512 4321" gives 3), -1 when the
// text has no such field.
int RunnableThreads(const char* text, size_t length);

// For tests: 1 or 0 fixes the answer of SpareCpu, -1 returns to looking.
void ForceSpareCpu(int answer);

}  // namespace fund
