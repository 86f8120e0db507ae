#pragma once
// Process-wide set-up of the media libraries: their error lines go to our log (level 4), the rest is dropped.
#include <string>

// Idempotent; any thread.
void EnsureMediaLibrary();
// The media libraries' text for an error code.
std::string MediaErrorText(int error);
