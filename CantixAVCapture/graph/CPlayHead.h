#pragma once
// Where the graphs that play files on a loudspeaker (the preview, the player) stand in their feeder's material:
// while playing, the feeder's clock; while not, the frame a Play will start at, which a seek moves. The owner
// calls it under its own lock.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/CFeeder.h"

class CPlayHead {
 public:
  // A new feeder (or none), at its start.
  void Attach(CFeeder* feeder) {
    m_feeder = feeder;
    m_playing = false;
    m_held = 0;
  }
  bool Playing() const { return m_playing; }
  int64_t Length() const { return m_feeder ? m_feeder->Length() : 0; }
  void Play() {
    m_feeder->Play(m_held);
    m_playing = true;
  }
  // Playing stops where it stands.
  void Hold() {
    if (!m_playing)
      return;
    m_feeder->Halt();
    m_held = m_feeder->Clock();
    m_playing = false;
  }
  // Playing goes on from `seconds` (clamped to the material); otherwise the next Play starts there.
  void MoveTo(double seconds) {
    const double frames = std::isfinite(seconds) ? std::clamp(seconds * 44100.0, 0.0, 9.0e15) : 0.0;
    const int64_t to = std::min<int64_t>(std::llround(frames), Length());
    if (m_playing)
      m_feeder->Play(to);
    else
      m_held = to;
  }
  int64_t Position() const { return !m_feeder ? 0 : m_playing ? m_feeder->Clock() : m_held; }
  double Seconds() const { return static_cast<double>(Position()) / 44100.0; }

 private:
  CFeeder* m_feeder = nullptr;
  bool m_playing = false;
  int64_t m_held = 0;
};
