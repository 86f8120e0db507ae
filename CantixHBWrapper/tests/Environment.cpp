// The UI test environment of this program (headless windows, the test fonts).
#include "testing/UiTestEnvironment.h"
