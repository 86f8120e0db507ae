#pragma once
// The library's own writers of the log sink (see SetLogCallback).
#include <orbSocket/Utils.h>

namespace orbsocket {

void LogError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogInfo(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orbsocket
