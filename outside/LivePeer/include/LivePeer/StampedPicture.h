#pragma once
// The test picture of the live-room tests: RGB24, a pattern that moves with the frame number, and the frame number
// drawn as a block code along the top (16 blocks of width/16 pixels, most significant bit first), so a receiver
// can tell which frame it got and how close it is to the source.
#include <stdint.h>

#include <vector>

namespace vocora::testing::live {

std::vector<uint8_t> StampedPicture(int width, int height, unsigned number);
// The number read back from a picture of the same layout (the block code only).
unsigned ReadStamp(const uint8_t* rgb, int width, int height);
// PSNR in dB of two RGB24 pictures of the same size (99 when equal).
double Psnr(const uint8_t* a, const uint8_t* b, int width, int height);
// Turns an RGB24 picture of w x h a quarter clockwise (`clockwise`) or back; the result is h x w.
std::vector<uint8_t> TurnRgb(const uint8_t* rgb, int width, int height, bool clockwise);

}  // namespace vocora::testing::live
