#pragma once
// The memory counters of a process of this user.
#include <win/types.h>

typedef struct _PROCESS_MEMORY_INFO {
  DWORD PageFaultCount;
  DWORD PeakWorkingSetSize;  // bytes
  DWORD WorkingSetSize;      // bytes
} PROCESS_MEMORY_INFO;

namespace melodex {

// Fills the counters (0 when the process cannot be read); a null `out` does nothing.
void GetMelodexMemInfo(DWORD processId, _PROCESS_MEMORY_INFO* out);

}  // namespace melodex
