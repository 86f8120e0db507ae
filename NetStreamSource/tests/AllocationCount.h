#pragma once
// The largest single allocation through operator new while an AllocationCount lives (the test program replaces
// the global operator new). One at a time.
#include <stddef.h>

namespace nsstest {

class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  size_t Largest() const;
};

}  // namespace nsstest
