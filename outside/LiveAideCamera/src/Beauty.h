#pragma once
// The picture work of the camera service on I420 frames: smoothing, brightening and the warm tint, as the
// service's header gives the parameters' meaning. Buffers are kept between frames (no allocation unless the
// size changes).
#include <cstdint>
#include <vector>

namespace liveaide {

struct BeautyLevels {
  float smoothing = 0;  // 201
  float radius = 0;     // 33
  float brighten = 0;   // 34
  float ruddy = 0;      // 6
  float warm = 0;       // 5
  float glow = 0;       // 20
};

class BeautyFilter {
 public:
  // Works in place on a top-down I420 picture of even width and height with tightly packed planes.
  void Apply(const BeautyLevels& levels, uint8_t* i420, int width, int height);

 private:
  void Smooth(uint8_t* y, int width, int height, int radius, int share);
  std::vector<uint16_t> m_rows;  // horizontal box sums
  std::vector<uint8_t> m_blur;
};

}  // namespace liveaide
