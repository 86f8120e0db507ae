/*
 * Creates and destroys the lyric host for callers that hold only its interface, reporting failure
 * as 0.
 */
#include <CantixLyric/CantixLyric.h>

#include <new>

#include "src/CLyricHost.h"

BOOL CreateLyricHost(ILyricHost** out) {
  if (!out)
    return 0;
  CLyricHost* host = new (std::nothrow) CLyricHost();
  if (!host)
    return 0;
  *out = host;
  return 1;
}

void DestroyLyricHost(ILyricHost* host) {
  delete static_cast<CLyricHost*>(host);
}
