#pragma once
// What the library's classes share with its entry points.
#include <string>

// The client library's own file (absolute, "/" separators); empty when it cannot be told.
std::wstring CantixUIFile();
