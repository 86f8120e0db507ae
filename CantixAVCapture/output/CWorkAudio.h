#pragma once
// The sound of a work: the take's voice (plain PCM) through its reverb and voice change, the accompaniment (the
// take's WAV, as recorded) through its key shift, mixed at their volumes (as the preview's BemoMix mixes them)
// and encoded as AAC-LC at 128 kb/s, 44100 Hz stereo. The work lasts as long as the voice PCM; accompaniment
// past its end is silence. The effects' delays are primed away, so sample i of the work is sample i of both
// files, whatever the effects.
//
// A thread of its own reads, processes and mixes a few blocks ahead; Next (the caller's thread) encodes them.
// A long work, with processors to spare, is encoded in segments on several threads instead (CAacSegments),
// each reading and mixing its part itself from the take's files; a track with an effect on is read from the
// effected sound that a pass of its own (the voice's, the accompaniment's) holds in a file of no name beside
// the take, so the effects still run in one unbroken pass; the voice's, with both its effects on, runs as two
// stages on two threads (CVoicePipeline), sample for sample the one-thread pass. Every thread passes the run's gate: they hold while
// it is paused and end when it is stopped.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graph/PcmTrack.h"
#include "output/CAacSegments.h"
#include "output/IWorkStream.h"

class CRunGate;
class CVoicePipeline;
class BemoEffectProcess;
struct AVFrame;

class CWorkAudio final : public IWorkStream {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kBitRate = 128000;

  struct Mix {
    float voiceGain = 1.0f;
    float musicGain = 1.0f;
    int reverb = 10;
    int voiceChange = 0;
    int keyShift = 0;
  };

  explicit CWorkAudio(CRunGate* gate);
  ~CWorkAudio() override;
  CWorkAudio(const CWorkAudio&) = delete;
  CWorkAudio& operator=(const CWorkAudio&) = delete;

  // How the sound of a work of `frames` is encoded with up to `threads` threads: on one for a short work (its
  // segments would buy little against their pre-roll) or without a second processor; else in a segment per
  // thread (a thread for each 30 s or more), cut for all threads to end together: of equal work when the sound
  // is read from its files, shorter and shorter when it comes from an effect's pass that takes `passShare` of
  // an encoder's time per frame (a later segment starts later).
  static CAacSegments::Plan PlanFor(int64_t frames, int threads, double passShare = 0.0);
  // The slowest effect's pass against the encoder, per frame (measured: the reverb, about a seventh).
  static constexpr double kPassShare = 0.15;

  // Opens both files and the encoder (global headers for MP4); false (logged) on failure. The sound is encoded
  // by `plan`, or by PlanFor(Frames(), threads) when there is none.
  bool Open(const std::wstring& voicePcm,
            const std::wstring& musicWav,
            const Mix& mix,
            int threads = 1,
            const CAacSegments::Plan* plan = nullptr);
  // The work's length in sample frames.
  int64_t Frames() const { return m_frames; }
  // Whether the sound is encoded in segments.
  bool Segmented() const { return m_segments != nullptr; }
  // Starts the mixing thread (or the segments'); Next may be called from then on.
  void Start();

  const AVCodecContext* Codec() const override { return m_codec; }
  int Next(AVPacket* packet) override;

 private:
  static constexpr int kBlockFrames = 8192;  // a multiple of the encoder's 1024
  static constexpr size_t kAheadBlocks = 4;
  struct Block {
    std::vector<float> left, right;
    int frames = 0;
  };

  // An opened encoder of the work's sound, null (logged) on failure.
  static AVCodecContext* OpenEncoder();
  // A segment worker's own reader of the mix: of the take's files, or of the store.
  CAacSegments::Reader MakeReader();
  CAacSegments::Reader MakeStoreReader();
  struct Held;
  void Produce();
  void Store(Held* held);
  // Holds `n` effected frames of a track at `pos`; false (logged, the run failed) when the store cannot.
  bool Keep(Held* held, int64_t pos, const int16_t* samples, int n);
  bool MixBlock(int64_t pos, Block* block);
  void Prime(BemoEffectProcess* fx, PcmTrack* track, int64_t readAt, int latency, int16_t* scratch);
  bool FeedEncoder();
  // The mixing side hands blocks over; the encoding side takes them. Null: the end, a failure or a stop.
  Block* TakeFull();
  void GiveBack(Block* block);

  CRunGate* const m_gate;
  std::wstring m_voicePath, m_musicPath;
  Mix m_mix;
  int64_t m_frames = 0;
  PcmTrack m_voice, m_music;
  std::unique_ptr<BemoEffectProcess> m_voiceFx, m_musicFx;
  std::unique_ptr<CVoicePipeline> m_voicePipe;  // the voice's pass for the store, when worth two stages
  int m_voiceLatency = 0, m_musicLatency = 0;
  std::vector<int16_t> m_voiceBuf, m_musicBuf;

  // The effected sound held for the segments when an effect is on, in a file of no name: the voice's 16-bit
  // stereo frames from 0, the accompaniment's after them; each written by a pass of its own up to `stored`
  // (under m_lock). A track without effects is not held.
  struct Held {
    bool on = false;
    int64_t base = 0;  // bytes
    int64_t stored = 0;
  };
  int m_store = -1;
  Held m_heldVoice, m_heldMusic;

  // Between the two threads.
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Block>> m_blocks;
  std::deque<Block*> m_free, m_full;
  bool m_produced = false;  // every block is in m_full
  bool m_failed = false;
  std::thread m_thread;
  std::thread m_musicThread;  // the accompaniment's pass into the store

  // The encoding side: m_codec encodes, or gives the segments' parameters.
  AVCodecContext* m_codec = nullptr;
  std::unique_ptr<CAacSegments> m_segments;
  AVFrame* m_frame = nullptr;
  Block* m_current = nullptr;
  int m_currentAt = 0;
  int64_t m_sent = 0;
  bool m_flushed = false;
};
