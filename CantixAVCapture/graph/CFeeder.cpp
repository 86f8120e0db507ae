/*
 * Runs music and voice through effects ahead of time on a producer thread (svc) and hands the
 * blocks over a ring to Pull, which fills the audio callback's buffers without taking either
 * mutex. Each change of position, and most changes of a setting during play, goes through
 * Reposition, which raises the generation: Rebuild then starts fresh effects, and Pull drops
 * blocks of another generation. m_ctl guards the settings and the request, m_material the tracks
 * while they are read or replaced; where both are held, m_material is taken first. The clock is
 * moved by Pull and read through Clock.
 */
#include "graph/CFeeder.h"

#include <algorithm>
#include <cstring>

#include <BemoAudioBase/EffectProcess.h>

#include "decode/PcmChannels.h"

namespace {
constexpr int kAheadMs = 60;
}

// The ring holds about 60 ms (2646 frames) but at least 3 blocks: a period of 480 gives 6 slots,
// one of 1024 gives 3. Each lane holds stereo samples, hence twice the period.
CFeeder::CFeeder(int periodFrames, bool withVoice)
    : m_period(periodFrames),
      m_withVoice(withVoice),
      m_ring(static_cast<size_t>(std::max(3, (kAheadMs * 441 / 10 + periodFrames - 1) / periodFrames)),
             static_cast<size_t>(periodFrames) * 2, withVoice ? 2 : 1),
      m_scratch(static_cast<size_t>(periodFrames) * 2),
      m_scratch2(static_cast<size_t>(periodFrames) * 2) {
  Start();
}

CFeeder::~CFeeder() {
  m_stopping.store(true);
  m_wake.Notify();
  StopAndWait();
}

void CFeeder::SetMusic(std::unique_ptr<IPcmSource> first, std::unique_ptr<IPcmSource> second, int channelMode) {
  // Halt makes the producer's generation stale, and taking m_material then waits out a block still
  // in work, so no track is replaced while it is being read.
  Halt();
  std::lock_guard material(m_material);
  std::lock_guard lock(m_ctl);
  m_first = Track();
  m_second = Track();
  m_first.source = std::move(first);
  m_second.source = std::move(second);
  m_hasSecond = m_second.source != nullptr;
  m_mode = channelMode;
}

void CFeeder::SetVoice(std::unique_ptr<IPcmSource> voice) {
  Halt();
  std::lock_guard material(m_material);
  std::lock_guard lock(m_ctl);
  m_voice = Track();
  m_voice.source = std::move(voice);
}

void CFeeder::SetLength(int64_t frames) {
  m_length.store(frames);
}

void CFeeder::Close() {
  SetMusic(nullptr, nullptr, 0);
  SetVoice(nullptr);
}

// The producer learns of a request at its next step; the callback drops older blocks at once.
uint32_t CFeeder::Reposition(bool jump, int64_t pos) {
  // Called with m_ctl held. The pending position is stored before its generation, and both before
  // m_gen, so that Clock can answer with the target as soon as a jump is announced.
  const uint32_t gen = m_gen.load() + 1;
  m_request = Request{true, gen, jump, pos};
  if (jump) {
    m_pendingPos.store(pos);
    m_pendingGen.store(gen);
  }
  m_gen.store(gen, std::memory_order_release);
  m_wake.Notify();
  return gen;
}

uint32_t CFeeder::Play(int64_t pos) {
  std::lock_guard lock(m_ctl);
  const uint32_t gen = Reposition(true, std::max<int64_t>(pos, 0));
  // Set after the new generation is in place, so that a producer that sees play as active also
  // sees the generation to work for.
  m_active.store(true, std::memory_order_release);
  return gen;
}

void CFeeder::Halt() {
  std::lock_guard lock(m_ctl);
  if (!m_active.load())
    return;
  m_active.store(false, std::memory_order_release);
  Reposition(true, Clock());    // the clock reads where it stood
  m_request.pending = false;  // nothing to make until the next Play
}

void CFeeder::SetKeyShift(int semitones) {
  std::lock_guard lock(m_ctl);
  semitones = std::clamp(semitones, -12, 12);
  if (semitones == m_key)
    return;
  // While halted the value is only kept; the Rebuild of the next Play reads it. The setters below
  // work the same way.
  m_key = semitones;
  if (m_active.load())
    Reposition(false, Clock());
}

void CFeeder::SetGuideVocal(bool second) {
  std::lock_guard lock(m_ctl);
  if (second == m_guide)
    return;
  m_guide = second;
  if (m_active.load() && m_hasSecond)
    Reposition(false, Clock());
}

void CFeeder::SetVoiceChangeType(int type) {
  std::lock_guard lock(m_ctl);
  if (type != 0 && type != 4 && type != 5 && type != 6)
    return;
  if (type == m_voiceChange)
    return;
  m_voiceChange = type;
  if (m_active.load() && m_withVoice)
    Reposition(false, Clock());
}

// A positive offset delays the voice: with 441, the voice file's frame 0 is heard at position 441,
// 10 ms into the music.
void CFeeder::SetVoiceOffset(int64_t frames) {
  std::lock_guard lock(m_ctl);
  if (frames == m_voiceOffset)
    return;
  m_voiceOffset = frames;
  if (m_active.load() && m_withVoice)
    Reposition(false, Clock());
}

// Needs no new generation: Produce applies the type to its next block, while blocks already in the
// ring keep the old sound. Types outside 10 to 17 are ignored.
void CFeeder::SetReverbType(int type) {
  if (type >= 10 && type <= 17)
    m_reverb.store(type);
}

// Feeds the effect `frames` frames (whole periods) that end where the block at `from` begins once the effect's
// delay is counted, and drops what comes out: the effect's lead of silence is gone.
void CFeeder::Prime(BemoEffectProcess* fx, Track* a, Track* b, int64_t from, int frames, bool music) {
  for (int done = 0; done < frames; done += m_period) {
    const int64_t pos = from - frames + done;
    a->Read(pos, m_period, m_scratch.data());
    if (music) {
      ApplyChannelMode(reinterpret_cast<uint8_t*>(m_scratch.data()), m_scratch.size() * 2, m_mode);
      if (b && b->source) {
        b->Read(pos, m_period, m_scratch2.data());  // the other track keeps in step
      }
    }
    fx->Process(m_scratch.data(), m_period * kPcmBytesPerFrame);
  }
}

void CFeeder::Rebuild(const Request& r) {
  int key, voiceChange;
  {
    // The settings are copied under the lock once; a change made after this raises the generation
    // again and brings its own request.
    std::lock_guard lock(m_ctl);
    key = m_key;
    voiceChange = m_voiceChange;
    m_prodGuide = m_guide && m_hasSecond;
    m_prodOffset = m_voiceOffset;
  }
  m_prodGen = r.gen;
  m_prodJump = r.jump;
  m_prodPos = r.pos;
  m_prodDone = false;
  // Fresh effects primed at the new position, so that the block of position p holds the files' p.
  m_musicFx = std::make_unique<BemoEffectProcess>();
  m_musicFx->Init(44100, 2);
  m_musicFx->SetKeyShift(key);
  m_musicLatency = m_musicFx->LatencyFrames();
  Track* played = m_prodGuide ? &m_second : &m_first;
  Track* other = m_prodGuide ? &m_first : &m_second;
  // The latency rounded up to whole periods: 1000 frames at a period of 480 give 1440. Prime then
  // reads from position - 440 up to position + 1000, where the first Produce goes on, so at the
  // start of a song the reads begin below 0.
  const int musicPrime = (m_musicLatency + m_period - 1) / m_period * m_period;
  if (musicPrime > 0)
    Prime(m_musicFx.get(), played, other, m_prodPos + m_musicLatency, musicPrime, true);
  if (m_withVoice) {
    m_voiceFx = std::make_unique<BemoEffectProcess>();
    m_voiceFx->Init(44100, 2);
    m_appliedReverb = m_reverb.load();
    m_voiceFx->SetReverbType(m_appliedReverb);
    m_voiceFx->SetVoiceChangeType(voiceChange);
    m_voiceLatency = m_voiceFx->LatencyFrames();
    const int voicePrime = (m_voiceLatency + m_period - 1) / m_period * m_period;
    if (voicePrime > 0)
      Prime(m_voiceFx.get(), &m_voice, nullptr, m_prodPos - m_prodOffset + m_voiceLatency, voicePrime, false);
  }
}

void CFeeder::Produce() {
  Block* b = m_ring.Claim();
  if (!b)
    return;
  const int64_t length = m_length.load();
  // Frames that still lie within the length: at position 44000 of 44100 with a period of 480, 100
  // frames and the last block. At or past the end the block has 0 frames but is still sent, as it
  // carries the end to Pull. The effects get a full period in either case.
  const int frames = static_cast<int>(std::clamp<int64_t>(length - m_prodPos, 0, m_period));
  int16_t* music = m_ring.ClaimedLane(0);
  Track* played = m_prodGuide ? &m_second : &m_first;
  Track* other = m_prodGuide ? &m_first : &m_second;
  played->Read(m_prodPos + m_musicLatency, m_period, music);
  // Read and thrown away, so that the track not heard keeps in step.
  if (other->source)
    other->Read(m_prodPos + m_musicLatency, m_period, m_scratch2.data());
  ApplyChannelMode(reinterpret_cast<uint8_t*>(music), static_cast<size_t>(m_period) * kPcmBytesPerFrame, m_mode);
  m_musicFx->Process(music, m_period * kPcmBytesPerFrame);
  if (m_withVoice) {
    int16_t* voice = m_ring.ClaimedLane(1);
    m_voice.Read(m_prodPos - m_prodOffset + m_voiceLatency, m_period, voice);
    const int reverb = m_reverb.load();
    if (reverb != m_appliedReverb) {
      m_appliedReverb = reverb;
      m_voiceFx->SetReverbType(reverb);
    }
    m_voiceFx->Process(voice, m_period * kPcmBytesPerFrame);
  }
  *b = Block{m_prodGen, m_prodJump, m_prodPos + frames >= length, m_prodPos, frames};
  m_ring.Commit();
  m_prodJump = false;
  m_prodPos += frames;
  // The slot may still be read after Commit, since only this thread writes slots. Once set,
  // nothing more is made until the next Rebuild.
  m_prodDone = b->last;
}

void CFeeder::svc() {
  while (!m_stopping.load()) {
    const uint32_t seq = m_wake.Seq();
    Request r;
    {
      // m_ctl is released before m_material is taken; holding it here would reverse the order used
      // by SetMusic and Rebuild and could deadlock.
      std::lock_guard lock(m_ctl);
      r = m_request;
      m_request.pending = false;
    }
    bool made = false;
    {
      std::lock_guard material(m_material);
      if (r.pending)
        Rebuild(r);
      // The generation check stops blocks for a position already given up, also after a Halt,
      // which leaves no request. Claim only tests for room here; it reserves nothing, and Produce
      // claims the same slot again.
      if (m_active.load(std::memory_order_acquire) && !m_prodDone && m_prodGen == m_gen.load() && m_ring.Claim()) {
        Produce();
        made = true;
      }
    }
    // Goes round without waiting until the ring is full, looking for a new request before each
    // block.
    if (made)
      continue;
    m_wake.Wait(seq, 20);
  }
}

void CFeeder::Pull(int16_t* music, int16_t* voice, int frames, uint64_t nowNs) {
  memset(music, 0, static_cast<size_t>(frames) * kPcmBytesPerFrame);
  if (voice)
    memset(voice, 0, static_cast<size_t>(frames) * kPcmBytesPerFrame);
  const uint32_t gen = m_gen.load(std::memory_order_acquire);
  if (!m_active.load(std::memory_order_acquire)) {
    // Stale blocks go at once, so the producer has room for the next Play.
    while (const Block* b = m_ring.Peek()) {
      if (b->gen == gen)
        break;
      m_ring.Pop();
    }
    return;
  }
  int filled = 0;
  bool ended = m_endedGen.load(std::memory_order_relaxed) == gen;
  while (filled < frames) {
    const Block* b = m_ring.Peek();
    if (!b)
      break;
    if (b->gen != gen) {
      m_ring.Pop();
      m_offset = 0;
      continue;
    }
    if (b->gen != m_curGen) {
      m_curGen = b->gen;
      m_offset = 0;
      ended = false;
      if (b->jump) {
        m_clock = b->pos;
        // The time at which the jump's first frame falls within this buffer: 441 frames already
        // filled add 10 ms.
        m_anchorTime.store(nowNs + static_cast<uint64_t>(filled) * 1000000000ull / 44100, std::memory_order_relaxed);
        m_anchorGen.store(gen, std::memory_order_release);
      }
      m_seenGen.store(gen, std::memory_order_release);
    }
    // A late block (the clock went on without it) is skipped up to the clock.
    if (b->pos + m_offset < m_clock)
      m_offset = static_cast<int>(std::min<int64_t>(m_clock - b->pos, b->frames));
    else if (b->pos + m_offset > m_clock)
      m_clock = b->pos + m_offset;
    // Can be 0: a block of 480 frames at 4800 that comes when the clock is at 5280 is skipped
    // whole and popped below.
    const int n = std::min(frames - filled, b->frames - m_offset);
    if (n > 0) {
      memcpy(music + 2 * filled, m_ring.PeekLane(0) + 2 * m_offset, static_cast<size_t>(n) * kPcmBytesPerFrame);
      if (voice && m_withVoice)
        memcpy(voice + 2 * filled, m_ring.PeekLane(1) + 2 * m_offset, static_cast<size_t>(n) * kPcmBytesPerFrame);
      filled += n;
      m_offset += n;
      m_clock += n;
    }
    if (m_offset >= b->frames) {
      if (b->last) {
        ended = true;
        m_endedGen.store(gen, std::memory_order_release);
      }
      m_ring.Pop();
      m_offset = 0;
      if (ended)
        break;
    }
  }
  // Counts as an underrun only once a block of this generation has been seen. Before that, as
  // during a Rebuild, and after the end, the buffer stays silent and the clock stands still.
  if (filled < frames && !ended && m_curGen == gen) {
    // Missing: silence, and the clock goes on; the late block is skipped when it comes.
    m_clock += frames - filled;
    m_underruns.fetch_add(1, std::memory_order_relaxed);
  }
  m_clockPos.store(m_clock, std::memory_order_release);
  m_wake.Notify();
}

int64_t CFeeder::Clock() const {
  // A jump is pending until the callback has seen its generation or a later one: a later change that is no jump
  // (a key shift) is seen after it, and the clock runs from there.
  const uint32_t seen = m_seenGen.load(std::memory_order_acquire);
  const uint32_t pending = m_pendingGen.load(std::memory_order_acquire);
  // The signed difference keeps the order when the counter wraps: seen 2 against pending
  // 0xFFFFFFFF gives 3, so the jump has been seen; 4 against 5 gives -1, still pending.
  if (static_cast<int32_t>(seen - pending) < 0)
    return m_pendingPos.load();
  return m_clockPos.load(std::memory_order_acquire);
}

bool CFeeder::Anchor(uint32_t gen, uint64_t* timeNs) const {
  // Only a block that starts a jump sets an anchor, so a generation raised by a key shift has
  // none, and a later jump replaces an earlier one's.
  if (m_anchorGen.load(std::memory_order_acquire) != gen)
    return false;
  *timeNs = m_anchorTime.load(std::memory_order_relaxed);
  return m_anchorGen.load(std::memory_order_acquire) == gen;
}

bool CFeeder::Ended() const {
  // A new generation clears the end by itself, since m_endedGen no longer matches; after Halt the
  // answer is false.
  return m_active.load() && m_endedGen.load(std::memory_order_acquire) == m_gen.load(std::memory_order_acquire);
}
