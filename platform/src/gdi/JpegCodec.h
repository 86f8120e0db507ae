#pragma once
// JPEG decode and encode over cairo ARGB32 surfaces (kept apart: jpeglib's types clash with the platform's).
#include <stddef.h>
#include <stdio.h>

#include <cairo.h>

namespace win::gdi {

// A new opaque ARGB32 surface, or null when the bytes are no JPEG picture.
cairo_surface_t* DecodeJpeg(const unsigned char* bytes, size_t size);
// Writes the surface (alpha dropped, colours un-premultiplied) with quality 0..100.
bool EncodeJpeg(cairo_surface_t* surface, FILE* f, int quality);

}  // namespace win::gdi
