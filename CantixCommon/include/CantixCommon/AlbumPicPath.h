#pragma once
// The stock album pictures, written once from the resource module into the cache.
#include <win/cstring.h>

namespace melodex {

// <cache root>MelodexPicture/ + the picture of `kind` (0 default, 1 HQ music, 2 and 3 reflections), written
// from its PNG resource when missing; empty for another kind or when it cannot be made (the folder is not
// created here, and a failed write leaves no file behind).
CStringW GetAlbumPicPath(int kind);

}  // namespace melodex
