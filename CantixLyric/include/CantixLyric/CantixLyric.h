#pragma once
// The exports of the lyric host (libCantixLyric.so).
#include <win/types.h>

#include <CantixLyric/ILyricHost.h>
#include <CantixLyric/LyricRecords.h>

extern "C" {
// 1 with a new host in *out; 0 (and *out untouched) for a null out pointer or when memory runs out.
BOOL CreateLyricHost(ILyricHost** out);
// Deletes a host made by CreateLyricHost, with its records; null does nothing.
void DestroyLyricHost(ILyricHost* host);
}
