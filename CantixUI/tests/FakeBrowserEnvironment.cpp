// Every web window of this program runs its pages on the fake browser engine, also where a case makes the login
// manager's windows (the login window opens its page at once). Set while the program starts, before a window
// reads it.
#include <stdlib.h>

namespace {

const bool kFakeBrowser = [] {
  setenv("VOCORA_JRCLIENT", "fake", 1);
  return true;
}();

}  // namespace
