#pragma once
// Page addresses of the service's configuration ("PcConfig" of the status manager's configuration map), as the
// windows of the main road read them: code page 936 text turned wide; empty when the value or the status
// manager is missing (the caller then uses its built-in address). Any thread.
#include <win/cstring.h>

class CPcConfig {
 public:
  static CStringW Get(const char* key);
};
