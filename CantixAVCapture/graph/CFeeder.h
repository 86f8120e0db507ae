#pragma once
// What the loudspeaker plays of the files: a thread of its own reads the accompaniment (the guide vocal beside
// it, played in its place on request) and, for the preview, the voice, runs them through their effects (key
// shift for the accompaniment; reverb and voice change for the voice) and keeps a few periods of blocks ahead.
// The playback callback pulls from them through a clock of sample frames that it alone moves.
//
// Every request that moves the material (Play at a position, a new key, voice change, guide vocal or voice
// offset) makes a new generation: the callback drops blocks of older generations at once. A Play jumps the
// clock to its position when its first block is played, and records when that was (the anchor the take aligns
// a live microphone to); the other requests go on from the clock. The effects' delays are primed away: the
// block of position p holds exactly what the files hold at p, shifted in key. A block that comes late is
// skipped to the clock, a missing one is silence (the clock goes on), so the clock never stops or drifts while
// playing. Control members come from any thread but the callback; Pull, Clock, Anchor and Ended are the
// callback's side (Clock, Anchor and Ended may be read anywhere).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <CantixAVCapture/CBaseThread.h>

#include "decode/PcmSource.h"
#include "graph/CBlockRing.h"
#include "graph/CWake.h"
#include "graph/PcmTrack.h"

class BemoEffectProcess;

class CFeeder : private CBaseThread {
 public:
  CFeeder(int periodFrames, bool withVoice);
  ~CFeeder() override;

  // The material, while nothing plays: the accompaniment, its second track (may be null) and the channel mode
  // applied to both; the voice (the preview). The length in frames ends the material (the last block is short).
  void SetMusic(std::unique_ptr<IPcmSource> first, std::unique_ptr<IPcmSource> second, int channelMode);
  void SetVoice(std::unique_ptr<IPcmSource> voice);
  void SetLength(int64_t frames);
  int64_t Length() const { return m_length.load(); }
  bool HasSecondTrack() const { return m_hasSecond; }
  // Drops every source.
  void Close();

  // Starts playing at `pos` (a jump); the new generation.
  uint32_t Play(int64_t pos);
  // No more blocks: the clock stands and the callback plays silence.
  void Halt();
  bool Playing() const { return m_active.load(); }
  void SetKeyShift(int semitones);  // the accompaniment, -12..12
  void SetGuideVocal(bool second);
  void SetReverbType(int type);     // the voice; heard with the next block
  void SetVoiceChangeType(int type);
  void SetVoiceOffset(int64_t frames);  // positive delays the voice

  // Callback side: `frames` frames of each lane (voice may be null) for the clock; silence where nothing plays.
  void Pull(int16_t* music, int16_t* voice, int frames, uint64_t nowNs);
  // The next frame to be heard (the position of a Play still on its way).
  int64_t Clock() const;
  // When the first block of generation `gen` (a Play) was played; false until then.
  bool Anchor(uint32_t gen, uint64_t* timeNs) const;
  // The last block of the material of the newest generation has been played.
  bool Ended() const;
  // Blocks the callback found missing (underruns), for the statistics.
  uint64_t Underruns() const { return m_underruns.load(); }

 private:
  struct Block {
    uint32_t gen;
    bool jump;
    bool last;
    int64_t pos;
    int frames;
  };
  using Track = PcmTrack;
  struct Request {
    bool pending = false;
    uint32_t gen = 0;
    bool jump = false;
    int64_t pos = 0;
  };

  void svc() override;
  uint32_t Reposition(bool jump, int64_t pos);  // under m_ctl
  void Rebuild(const Request& r);
  void Produce();
  void Prime(BemoEffectProcess* fx, Track* a, Track* b, int64_t from, int frames, bool music);

  const int m_period;
  const bool m_withVoice;
  CBlockRing<Block> m_ring;
  CWake m_wake;

  // Control.
  std::mutex m_ctl;
  Request m_request;
  int m_key = 0;
  bool m_guide = false;
  int m_voiceChange = 0;
  int64_t m_voiceOffset = 0;
  std::atomic<int> m_reverb{10};
  std::atomic<bool> m_stopping{false};

  // Material and producer state: the feeder thread, and SetMusic/SetVoice under m_material.
  std::mutex m_material;
  Track m_first, m_second, m_voice;
  bool m_hasSecond = false;
  int m_mode = 0;
  std::atomic<int64_t> m_length{0};
  std::unique_ptr<BemoEffectProcess> m_musicFx, m_voiceFx;
  int m_musicLatency = 0, m_voiceLatency = 0;
  int m_appliedReverb = 10;
  uint32_t m_prodGen = 0;
  bool m_prodJump = false;
  int64_t m_prodPos = 0;
  bool m_prodDone = true;
  bool m_prodGuide = false;
  int64_t m_prodOffset = 0;
  std::vector<int16_t> m_scratch, m_scratch2;

  // Shared with the callback.
  std::atomic<uint32_t> m_gen{0};
  std::atomic<bool> m_active{false};
  std::atomic<uint32_t> m_pendingGen{0};
  std::atomic<int64_t> m_pendingPos{0};
  std::atomic<uint32_t> m_seenGen{0};
  std::atomic<int64_t> m_clockPos{0};
  std::atomic<uint64_t> m_anchorTime{0};
  std::atomic<uint32_t> m_anchorGen{0};
  std::atomic<uint32_t> m_endedGen{0};
  std::atomic<uint64_t> m_underruns{0};

  // The callback's own.
  int64_t m_clock = 0;
  uint32_t m_curGen = 0;
  int m_offset = 0;
};
