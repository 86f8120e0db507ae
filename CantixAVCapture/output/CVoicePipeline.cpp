/*
 * Runs two audio effects over a track as a pipeline: Front reads, converts and changes the voice
 * on its own thread while Run applies the reverb and feeds the sink on the caller's. A fixed set
 * of pieces circulates between m_free and m_full, and a piece taken from a queue belongs to its
 * taker alone, so samples are processed without the lock. m_lock guards the queues and the two
 * flags. Close ends the pass from either side, and as nothing clears the flags, one object serves
 * one Run.
 */
#include "output/CVoicePipeline.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <BemoAudioBase/Reverb.h>
#include <BemoAudioBase/Samples.h>
#include <BemoAudioBase/VoiceChange.h>
#include <CantixCommon/Log.h>

#include "output/CRunGate.h"

namespace {
// Enough for the slower stage never to wait on the faster one for long, few enough to stay in the cache.
constexpr size_t kQueuePieces = 4;
constexpr int kChannels = 2;
}  // namespace

bool CVoicePipeline::Worth(int voiceChange, int reverb) {
  return voiceChange != 0 && reverb != kBemoReverbNone;
}

CVoicePipeline::CVoicePipeline(int rate, int voiceChange, int reverb)
    : m_voice(std::make_unique<BemoVoiceChange>(rate, kChannels)),
      m_reverb(std::make_unique<BemoReverb>(reverb, rate, kChannels)) {
  m_voice->SetType(voiceChange);
  m_voice->SetKeyShift(0);
}

CVoicePipeline::~CVoicePipeline() = default;

int CVoicePipeline::LatencyFrames() const {
  return m_voice->LatencyFrames();
}

void CVoicePipeline::Cancel() {
  Close(true);
}

// m_failed only goes from false to true, so Front's closing Close(false) cannot hide an earlier
// Cancel. All waiters are woken because both stages wait on the same variable.
void CVoicePipeline::Close(bool failed) {
  {
    std::lock_guard lock(m_lock);
    m_closed = true;
    m_failed = m_failed || failed;
  }
  m_changed.notify_all();
}

CVoicePipeline::Piece* CVoicePipeline::TakeFree() {
  std::unique_lock lock(m_lock);
  m_changed.wait(lock, [this] { return !m_free.empty() || m_closed; });
  if (m_closed)
    return nullptr;
  Piece* piece = m_free.front();
  m_free.pop_front();
  return piece;
}

CVoicePipeline::Piece* CVoicePipeline::TakeFull() {
  std::unique_lock lock(m_lock);
  m_changed.wait(lock, [this] { return !m_full.empty() || m_closed; });
  // After a whole pass the queue is still drained, so the last blocks reach the sink; after a
  // failure what is queued is dropped.
  if (m_failed || m_full.empty())
    return nullptr;
  Piece* piece = m_full.front();
  m_full.pop_front();
  return piece;
}

void CVoicePipeline::Hand(std::deque<Piece*>* to, Piece* piece) {
  {
    std::lock_guard lock(m_lock);
    to->push_back(piece);
  }
  m_changed.notify_all();
}

// The first stage: reads, turns the samples to float as BemoEffectProcess does and changes the voice.
void CVoicePipeline::Front(PcmTrack* track, int64_t frames, int blockFrames, int primeChunk, CRunGate* gate) {
  std::vector<int16_t> pcm(static_cast<size_t>(std::max(blockFrames, primeChunk)) * kChannels);
  auto give = [&](int64_t readAt, int n, int64_t pos, int keep) {
    Piece* piece = TakeFree();
    if (!piece)
      return false;
    track->Read(readAt, n, pcm.data());
    if (track->failed) {
      melodex::WriteLog(melodex::kLogError, L"COutputGraph: reading the take's sound failed at frame %lld",
                        static_cast<long long>(pos));
      Close(true);
      return false;
    }
    const size_t count = static_cast<size_t>(n) * kChannels;
    BemoPcmToFloat(pcm.data(), piece->samples.data(), count);
    m_voice->Process(piece->samples.data(), n);
    piece->frames = n;
    piece->pos = pos;
    piece->keep = keep;
    Hand(&m_full, piece);
    return true;
  };
  // What comes before the start, in whole chunks covering the delay: its output is dropped, and the next block's
  // first frame comes out as the track's frame 0.
  const int latency = LatencyFrames();
  // With a delay of 1000 and chunks of 480, c starts at 1479 / 480 = 3 and the reads begin at
  // -440, 40 and 520, so the first kept block reads from 1000.
  for (int c = (latency + primeChunk - 1) / primeChunk; c > 0; --c)
    if (!give(latency - static_cast<int64_t>(c) * primeChunk, primeChunk, 0, 0))
      return;
  for (int64_t pos = 0; pos < frames;) {
    if (!gate->Pass()) {
      Close(true);
      return;
    }
    // With 2500 frames in blocks of 1024 the last block starts at 2048 and keeps 452, though a
    // full 1024 are read and processed.
    const int n = static_cast<int>(std::min<int64_t>(blockFrames, frames - pos));
    if (!give(pos + latency, blockFrames, pos, n))
      return;
    pos += n;
  }
  Close(false);
}

bool CVoicePipeline::Run(PcmTrack* track,
                         int64_t frames,
                         int blockFrames,
                         int primeChunk,
                         CRunGate* gate,
                         const Sink& sink) {
  const size_t size = static_cast<size_t>(std::max(blockFrames, primeChunk)) * kChannels;
  {
    std::lock_guard lock(m_lock);
    for (size_t i = m_pieces.size(); i < kQueuePieces; ++i) {
      auto piece = std::make_unique<Piece>();
      piece->samples.resize(size);
      m_free.push_back(piece.get());
      m_pieces.push_back(std::move(piece));
    }
  }
  std::thread front([&] { Front(track, frames, blockFrames, primeChunk, gate); });
  // The second stage, here: the reverb, then the rounding to 16 bits of BemoEffectProcess.
  std::vector<int16_t> out(size);
  bool ok = true;
  while (Piece* piece = TakeFull()) {
    if (!gate->Pass()) {
      ok = false;
      break;
    }
    m_reverb->Process(piece->samples.data(), piece->frames);
    if (piece->keep > 0) {
      const size_t count = static_cast<size_t>(piece->keep) * kChannels;
      BemoFloatToPcm(piece->samples.data(), out.data(), count);
      // The buffer is reused for the next block, so the sink must be done with the samples when it
      // returns.
      if (!sink(piece->pos, out.data(), piece->keep)) {
        ok = false;
        break;
      }
    }
    Hand(&m_free, piece);
  }
  // Front may be waiting for a free piece that will not come back; closing before the join wakes
  // it.
  if (!ok)
    Close(true);
  front.join();
  std::lock_guard lock(m_lock);
  return ok && !m_failed;
}
