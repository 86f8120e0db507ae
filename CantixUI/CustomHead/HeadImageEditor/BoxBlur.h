#pragma once
// Separable box blur of 24-bit pixels (blue, green, red), in place, for the blur brush. Plain functions without
// state; any thread, one picture at a time.
//
// `w` is the window (odd, at least 3); rows are `stride` bytes apart. At the edges the window shrinks to the
// pixels that exist. Each result is the window's sum divided by its size in 32-bit floating point, cut to
// 0..255 and truncated. Both return 0; they leave the picture as it is for an even or too small window, an
// empty rectangle or when the working copy cannot be had.
int BoxBlur(int w, unsigned char* pixels, int width, int height, int stride);
// Blurs the pixels with left <= x < right and top <= y < bottom (rows as they lie in memory); the pixels around
// the rectangle take part in the averages unblurred.
int BoxBlurRect(int w, unsigned char* pixels, int width, int height, int stride, int left, int top, int right,
                int bottom);
