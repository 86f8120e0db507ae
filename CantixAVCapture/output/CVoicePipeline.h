#pragma once
// The voice's effects of a work in one unbroken pass, as two stages on two threads: the voice change on one,
// the reverb on the other (the caller's), blocks handed over through a short queue, so that the pass takes about
// as long as the slower effect instead of both. The stages hand each other the float samples that
// BemoEffectProcess passes from its voice change to its reverb, and the reverb's samples are rounded to 16 bits
// as it rounds them: the sound is sample for sample BemoEffectProcess's with the same settings, fed the same
// blocks.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "graph/PcmTrack.h"

class BemoReverb;
class BemoVoiceChange;
class CRunGate;

class CVoicePipeline {
 public:
  // Takes the kept frames of each block: `frames` 16-bit stereo frames of the pass from `pos`, on the reverb's
  // thread. False ends the pass.
  using Sink = std::function<bool(int64_t pos, const int16_t* samples, int frames)>;

  // Whether the pair of settings is worth two stages: both effects on.
  static bool Worth(int voiceChange, int reverb);

  CVoicePipeline(int rate, int voiceChange, int reverb);
  ~CVoicePipeline();
  CVoicePipeline(const CVoicePipeline&) = delete;
  CVoicePipeline& operator=(const CVoicePipeline&) = delete;

  // The voice change's delay, which the pass primes away.
  int LatencyFrames() const;

  // Frames [0, frames) of `track` through both effects, in blocks of `blockFrames` (the last one is read past
  // the end, as silence), after priming the delay in chunks of `primeChunk`, as CWorkAudio does on one thread.
  // Both stages pass `gate` before each block. True once every frame went to the sink; false on a read failure
  // (logged), the sink's false, a stop or Cancel. Both stages have ended when it returns.
  bool Run(PcmTrack* track, int64_t frames, int blockFrames, int primeChunk, CRunGate* gate, const Sink& sink);
  // Ends a running pass soon. Any thread.
  void Cancel();

 private:
  struct Piece {
    std::vector<float> samples;
    int frames = 0;
    int64_t pos = 0;
    int keep = 0;  // frames the sink gets; 0 for priming
  };
  void Front(PcmTrack* track, int64_t frames, int blockFrames, int primeChunk, CRunGate* gate);
  // Null: the queue is closed (and, for TakeFull, empty).
  Piece* TakeFree();
  Piece* TakeFull();
  void Hand(std::deque<Piece*>* to, Piece* piece);
  void Close(bool failed);

  std::unique_ptr<BemoVoiceChange> m_voice;
  std::unique_ptr<BemoReverb> m_reverb;

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Piece>> m_pieces;
  std::deque<Piece*> m_free, m_full;
  bool m_closed = false;  // no more pieces come
  bool m_failed = false;  // the pass does not end whole
};
