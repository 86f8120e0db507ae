#pragma once
// The debugger output: with no debugger to listen, the text goes to the standard error in UTF-8, as the common
// runtime's debug output does. The text is written as it is (no line end added).
#include <win/types.h>

void OutputDebugStringW(LPCWSTR lpOutputString);
