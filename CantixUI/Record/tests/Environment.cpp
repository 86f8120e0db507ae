// Headless windows and the test fonts for the whole program.
#include "testing/UiTestEnvironment.h"
