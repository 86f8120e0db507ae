#pragma once
// One open audio device: a microphone that hands blocks to a sink, or a loudspeaker that asks a source for them,
// both 44100 Hz, 2 channels, signed 16-bit, in periods of the size asked at open. The sink and the source are
// called on the device's own thread (an SDL audio thread, or the pacing thread of a file device) and must never
// block, allocate or lock. Destroying the stream stops it: after the destructor no call is made any more.
#include <cstdint>

// `epoch` counts the rewinds and releases of a file microphone (0 for live devices): the first block after
// Rewind() or Release() carries the epoch they returned, so the take knows where its file starts again.
class IAudioSink {
 public:
  virtual void OnCapture(const int16_t* samples, int frames, unsigned epoch) = 0;

 protected:
  ~IAudioSink() = default;
};

class IAudioSource {
 public:
  virtual void OnRender(int16_t* samples, int frames) = 0;

 protected:
  ~IAudioSource() = default;
};

class IAudioStream {
 public:
  virtual ~IAudioStream() = default;
  // Calls begin (or go on after Stop).
  virtual bool Start() = 0;
  // Calls end; Start again goes on. Blocks until no call runs.
  virtual void Stop() = 0;
  // A file microphone plays a recorded singer: it starts its file again (Rewind), holds at a block boundary
  // (Hold) and goes on (Release), all exactly, with no frame lost. Live devices ignore them (epoch 0).
  virtual bool IsRecorded() const { return false; }
  virtual unsigned Rewind() { return 0; }
  virtual void Hold() {}
  virtual unsigned Release() { return 0; }
  // How long after its callback a block is heard (loudspeaker), or before its callback it was sung (microphone).
  virtual double LatencySeconds() const = 0;
  // The device went away while open (unplugged).
  virtual bool Lost() const = 0;
};
