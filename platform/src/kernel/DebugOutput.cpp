/*
 * Writes debug text to stderr as UTF-8, flushed at once; null is ignored.
 */
#include <stdio.h>
#include <win/debug.h>

#include <string>

#include "kernel/Utf8.h"

void OutputDebugStringW(LPCWSTR text) {
  if (!text)
    return;
  std::string utf8 = win::detail::WideToUtf8(text);
  fwrite(utf8.data(), 1, utf8.size(), stderr);
  fflush(stderr);
}
