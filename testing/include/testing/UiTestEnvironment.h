#pragma once
// The environment of the UI test programs, set while the program starts, before anything reads it: windows
// are shown nowhere (VOCORA_DISPLAY=headless) and, for a program built with VOCORA_TEST_FONTS_CONF defined
// (target_compile_definitions(... VOCORA_TEST_FONTS_CONF="${VOCORA_TEST_FONTS_CONF}")), fontconfig reads the test
// fonts configuration, so text goldens come out alike everywhere. Include it in one source of the program.
// (Set here, not through CTest's ENVIRONMENT: the test discovery keeps only one entry of that list.)
#include <stdlib.h>

namespace vocora::testing {

inline const bool kUiTestEnvironment = [] {
  setenv("VOCORA_DISPLAY", "headless", 1);
#ifdef VOCORA_TEST_FONTS_CONF
  setenv("FONTCONFIG_FILE", VOCORA_TEST_FONTS_CONF, 1);
#endif
  return true;
}();

}  // namespace vocora::testing
