#include "output/CWorkAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include <BemoAudioBase/EffectProcess.h>
#include <BemoAudioBase/Mix.h>
#include <BemoAudioBase/Reverb.h>
#include <CantixCommon/Log.h>
#include <win/file.h>

#include "decode/PcmChannels.h"
#include "decode/PcmSource.h"
#include "media/MediaLibrary.h"
#include "output/CRunGate.h"
#include "output/CVoicePipeline.h"

namespace {
// The effects leave blocks of 255 bytes or less alone: priming goes in whole encoder frames.
constexpr int kPrimeChunk = 1024;

// The mix of BemoMix (the preview's), kept in float for the encoder: no rounding to 16 bits on the way.
void MixFrames(const int16_t* voice,
               const int16_t* music,
               int n,
               float voiceGain,
               float musicGain,
               float* left,
               float* right) {
  voiceGain /= 32768.0f;
  musicGain /= 32768.0f;
  for (int i = 0; i < n; ++i) {
    float l = static_cast<float>(voice[2 * i]) * voiceGain + static_cast<float>(music[2 * i]) * musicGain;
    float r = static_cast<float>(voice[2 * i + 1]) * voiceGain + static_cast<float>(music[2 * i + 1]) * musicGain;
    if (std::fabs(l) > kBemoMixKnee)
      l = BemoSoftLimit(l);
    if (std::fabs(r) > kBemoMixKnee)
      r = BemoSoftLimit(r);
    left[i] = l;
    right[i] = r;
  }
}

void LogReadFailure(int64_t pos) {
  melodex::WriteLog(melodex::kLogError, L"COutputGraph: reading the take's sound failed at frame %lld",
                    static_cast<long long>(pos));
}
}  // namespace

CWorkAudio::CWorkAudio(CRunGate* gate) : m_gate(gate) {}

CWorkAudio::~CWorkAudio() {
  {
    std::lock_guard lock(m_lock);
    m_failed = true;  // the mixing thread ends at its next hand-over
  }
  m_changed.notify_all();
  if (m_voicePipe)
    m_voicePipe->Cancel();
  if (m_thread.joinable())
    m_thread.join();
  if (m_musicThread.joinable())
    m_musicThread.join();
  m_segments.reset();
  if (m_store >= 0)
    close(m_store);
  av_frame_free(&m_frame);
  avcodec_free_context(&m_codec);
}

namespace {

// Where segments [0, x1), [x1, x2), ... of `count` end, for the work of `frames` to end on every thread at
// once. A segment after the first encodes its pre-roll too, and with an effect on it starts only once the
// effect's pass has reached its pre-roll, `passShare` of an encoder's time per frame after the start; so each
// one is shorter than the one before it.
std::vector<double> EqualEnds(double frames, int64_t count, double preroll, double passShare) {
  auto ends = [&](double first) {
    std::vector<double> x = {first};
    for (int64_t i = 1; i < count; ++i) {
      // finish = first = passShare * (x - preroll) + (next - x + preroll)
      const double at = x.back();
      x.push_back(at + first - preroll - passShare * (at - preroll));
    }
    return x;
  };
  double low = 0, high = frames;
  for (int step = 0; step < 60; ++step) {
    const double mid = (low + high) / 2;
    (ends(mid).back() < frames ? low : high) = mid;
  }
  return ends(low);
}

}  // namespace

CAacSegments::Plan CWorkAudio::PlanFor(int64_t frames, int threads, double passShare) {
  constexpr int64_t kShortest = 30LL * kRate;  // the least a segment is, on equal work
  constexpr int kMostThreads = 4;
  const int64_t count = std::min<int64_t>({threads, kMostThreads, frames / kShortest});
  CAacSegments::Plan plan;
  if (count < 2)
    return plan;
  const int64_t preroll = static_cast<int64_t>(CAacSegments::kPreroll) * CAacSegments::kFrame;
  const std::vector<double> ends =
      EqualEnds(static_cast<double>(frames), count, static_cast<double>(preroll), passShare);
  for (int64_t i = 0; i + 1 < count; ++i) {
    int64_t join = static_cast<int64_t>(ends[static_cast<size_t>(i)]);
    join -= join % CAacSegments::kFrame;
    plan.joins.push_back(join);
  }
  plan.threads = static_cast<int>(count);
  return plan;
}

AVCodecContext* CWorkAudio::OpenEncoder() {
  auto fail = [](const char* step, int rc) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: the sound's encoder: %S failed: %S", step,
                      MediaErrorText(rc).c_str());
    return static_cast<AVCodecContext*>(nullptr);
  };
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!aac)
    return fail("finding the AAC encoder", AVERROR_ENCODER_NOT_FOUND);
  AVCodecContext* codec = avcodec_alloc_context3(aac);
  if (!codec)
    return fail("allocating", AVERROR(ENOMEM));
  codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec->sample_rate = kRate;
  av_channel_layout_default(&codec->ch_layout, 2);
  codec->bit_rate = kBitRate;
  codec->time_base = AVRational{1, kRate};
  codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // both containers of a work are MP4
  int rc = avcodec_open2(codec, aac, nullptr);
  if (rc < 0) {
    avcodec_free_context(&codec);
    return fail("opening", rc);
  }
  return codec;
}

bool CWorkAudio::Open(const std::wstring& voicePcm,
                      const std::wstring& musicWav,
                      const Mix& mix,
                      int threads,
                      const CAacSegments::Plan* plan) {
  EnsureMediaLibrary();
  m_mix = mix;
  m_voicePath = voicePcm;
  m_musicPath = musicWav;
  m_voice.source = OpenPlainPcmSource(voicePcm);
  m_music.source = OpenWavPcmSource(musicWav);
  if (!m_voice.source || !m_music.source)
    return false;
  m_frames = std::llround(m_voice.source->Length() * kRate);

  m_voiceFx = std::make_unique<BemoEffectProcess>();
  m_voiceFx->Init(kRate, 2);
  m_voiceFx->SetReverbType(mix.reverb);
  m_voiceFx->SetVoiceChangeType(mix.voiceChange);
  m_voiceLatency = m_voiceFx->LatencyFrames();
  m_musicFx = std::make_unique<BemoEffectProcess>();
  m_musicFx->Init(kRate, 2);
  m_musicFx->SetKeyShift(mix.keyShift);
  m_musicLatency = m_musicFx->LatencyFrames();

  if (!(m_codec = OpenEncoder()))
    return false;
  const int rc = CAacSegments::NewFrame(m_codec, &m_frame);
  if (rc < 0) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: the sound's encoder: allocating a frame failed: %S",
                      MediaErrorText(rc).c_str());
    return false;
  }

  m_voiceBuf.resize(static_cast<size_t>(kBlockFrames) * 2);
  m_musicBuf.resize(static_cast<size_t>(kBlockFrames) * 2);
  for (size_t i = 0; i < kAheadBlocks; ++i) {
    auto block = std::make_unique<Block>();
    block->left.resize(kBlockFrames);
    block->right.resize(kBlockFrames);
    m_free.push_back(block.get());
    m_blocks.push_back(std::move(block));
  }
  // With an effect on, the sound is only known in one pass from the start: that pass holds it, effected, in a
  // file of no name beside the take for the workers (without such a file: one thread).
  const bool plain = mix.reverb == kBemoReverbNone && mix.voiceChange == 0 && mix.keyShift == 0;
  CAacSegments::Plan segments = plan ? *plan : PlanFor(m_frames, threads, plain ? 0.0 : kPassShare);
  if (segments.threads < 2 || segments.joins.empty())
    return true;
  if (!plain) {
    std::string folder = win::ToNativePath(voicePcm);
    folder.erase(std::min(folder.size(), folder.find_last_of('/') + 1));
    m_store = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A track whose effects are all off is read from its file.
    m_heldVoice.on = mix.reverb != kBemoReverbNone || mix.voiceChange != 0;
    m_heldMusic.on = mix.keyShift != 0;
    m_heldMusic.base = m_frames * kPcmBytesPerFrame;
    if (m_heldVoice.on && CVoicePipeline::Worth(mix.voiceChange, mix.reverb))
      m_voicePipe = std::make_unique<CVoicePipeline>(kRate, mix.voiceChange, mix.reverb);
  }
  if (plain || m_store >= 0) {
    melodex::WriteLog(melodex::kLogInfo, L"COutputGraph: encoding the sound in %d segments on %d threads",
                      static_cast<int>(segments.joins.size() + 1), segments.threads);
    m_segments = std::make_unique<CAacSegments>(
        m_codec, &CWorkAudio::OpenEncoder, [this] { return MakeReader(); }, m_frames, std::move(segments), m_gate);
  }
  return true;
}

CAacSegments::Reader CWorkAudio::MakeReader() {
  if (m_store >= 0)
    return MakeStoreReader();
  auto voice = std::make_shared<PcmTrack>();
  auto music = std::make_shared<PcmTrack>();
  voice->source = OpenPlainPcmSource(m_voicePath);
  music->source = OpenWavPcmSource(m_musicPath);
  if (!voice->source || !music->source)
    return {};
  auto buffers = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(4) * CAacSegments::kFrame);
  return [voice, music, buffers, mix = m_mix](int64_t pos, int n, float* left, float* right) {
    int16_t* v = buffers->data();
    int16_t* m = v + 2 * CAacSegments::kFrame;
    voice->Read(pos, n, v);
    music->Read(pos, n, m);
    if (voice->failed || music->failed) {
      LogReadFailure(pos);
      return false;
    }
    MixFrames(v, m, n, mix.voiceGain, mix.musicGain, left, right);
    return true;
  };
}

// Reads the effected tracks as the store holds them (waiting for their passes), the others from their files.
CAacSegments::Reader CWorkAudio::MakeStoreReader() {
  auto voiceFile = std::make_shared<PcmTrack>();
  auto musicFile = std::make_shared<PcmTrack>();
  if (!m_heldVoice.on && !(voiceFile->source = OpenPlainPcmSource(m_voicePath)))
    return {};
  if (!m_heldMusic.on && !(musicFile->source = OpenWavPcmSource(m_musicPath)))
    return {};
  auto buffers = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(4) * CAacSegments::kFrame);
  return [this, voiceFile, musicFile, buffers](int64_t pos, int n, float* left, float* right) {
    {
      std::unique_lock lock(m_lock);
      while ((m_heldVoice.on && m_heldVoice.stored < pos + n) || (m_heldMusic.on && m_heldMusic.stored < pos + n)) {
        if (m_failed)
          return false;
        // A stop may come while the passes hold at the gate: look again now and then.
        m_changed.wait_for(lock, std::chrono::milliseconds(20));
        if (m_gate->Stopped())
          return false;
      }
    }
    int16_t* voice = buffers->data();
    int16_t* music = voice + 2 * CAacSegments::kFrame;
    const size_t bytes = static_cast<size_t>(n) * kPcmBytesPerFrame;
    auto read = [&](const Held& held, PcmTrack* file, int16_t* out) {
      if (!held.on) {
        file->Read(pos, n, out);
        return !file->failed;
      }
      return pread(m_store, out, bytes, held.base + pos * kPcmBytesPerFrame) == static_cast<ssize_t>(bytes);
    };
    if (!read(m_heldVoice, voiceFile.get(), voice) || !read(m_heldMusic, musicFile.get(), music)) {
      LogReadFailure(pos);
      return false;
    }
    MixFrames(voice, music, n, m_mix.voiceGain, m_mix.musicGain, left, right);
    return true;
  };
}

void CWorkAudio::Start() {
  if (!m_segments) {
    m_thread = std::thread([this] { Produce(); });
    return;
  }
  if (m_heldVoice.on)
    m_thread = std::thread([this] { Store(&m_heldVoice); });
  if (m_heldMusic.on)
    m_musicThread = std::thread([this] { Store(&m_heldMusic); });
  m_segments->Start();
}

// Feeds the effect what comes before `readAt` (whole chunks covering its delay) and drops what comes out: the
// effect's lead of silence is gone, and its next output is the file's frame at readAt - latency.
void CWorkAudio::Prime(BemoEffectProcess* fx, PcmTrack* track, int64_t readAt, int latency, int16_t* scratch) {
  const int chunks = (latency + kPrimeChunk - 1) / kPrimeChunk;
  for (int c = chunks; c > 0; --c) {
    track->Read(readAt - static_cast<int64_t>(c) * kPrimeChunk, kPrimeChunk, scratch);
    fx->Process(scratch, kPrimeChunk * kPcmBytesPerFrame);
  }
}

bool CWorkAudio::MixBlock(int64_t pos, Block* block) {
  const int n = static_cast<int>(std::min<int64_t>(kBlockFrames, m_frames - pos));
  // Whole blocks go through the effects (their tails are read past the end: silence), n frames are kept.
  m_voice.Read(pos + m_voiceLatency, kBlockFrames, m_voiceBuf.data());
  m_voiceFx->Process(m_voiceBuf.data(), kBlockFrames * kPcmBytesPerFrame);
  m_music.Read(pos + m_musicLatency, kBlockFrames, m_musicBuf.data());
  m_musicFx->Process(m_musicBuf.data(), kBlockFrames * kPcmBytesPerFrame);
  if (m_voice.failed || m_music.failed)
    return false;
  MixFrames(m_voiceBuf.data(), m_musicBuf.data(), n, m_mix.voiceGain, m_mix.musicGain, block->left.data(),
            block->right.data());
  block->frames = n;
  return true;
}

void CWorkAudio::Produce() {
  if (m_voiceLatency > 0)
    Prime(m_voiceFx.get(), &m_voice, m_voiceLatency, m_voiceLatency, m_voiceBuf.data());
  if (m_musicLatency > 0)
    Prime(m_musicFx.get(), &m_music, m_musicLatency, m_musicLatency, m_voiceBuf.data());
  bool ok = true;
  for (int64_t pos = 0; pos < m_frames && ok;) {
    if (!m_gate->Pass())
      break;
    Block* block = nullptr;
    {
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [this] { return !m_free.empty() || m_failed; });
      if (m_failed)
        return;
      block = m_free.front();
      m_free.pop_front();
    }
    ok = MixBlock(pos, block);
    if (!ok)
      LogReadFailure(pos);
    pos += block->frames;
    {
      std::lock_guard lock(m_lock);
      if (ok)
        m_full.push_back(block);
      else
        m_failed = true;
    }
    m_changed.notify_all();
  }
  {
    std::lock_guard lock(m_lock);
    m_produced = true;
  }
  m_changed.notify_all();
}

// One effected track (the voice, or the accompaniment), block by block into its part of the store, for the
// segments' workers; the voice's and the accompaniment's passes run beside each other.
void CWorkAudio::Store(Held* held) {
  const bool voice = held == &m_heldVoice;
  PcmTrack* track = voice ? &m_voice : &m_music;
  if (voice && m_voicePipe) {
    const bool whole = m_voicePipe->Run(
        track, m_frames, kBlockFrames, kPrimeChunk, m_gate,
        [this, held](int64_t pos, const int16_t* samples, int n) { return Keep(held, pos, samples, n); });
    if (!whole) {
      // The readers wait for frames that will not come.
      {
        std::lock_guard lock(m_lock);
        m_failed = true;
      }
      m_changed.notify_all();
    }
    return;
  }
  BemoEffectProcess* fx = voice ? m_voiceFx.get() : m_musicFx.get();
  const int latency = voice ? m_voiceLatency : m_musicLatency;
  std::vector<int16_t> samples(static_cast<size_t>(kBlockFrames) * 2);
  if (latency > 0)
    Prime(fx, track, latency, latency, samples.data());
  for (int64_t pos = 0; pos < m_frames;) {
    if (!m_gate->Pass())
      break;
    const int n = static_cast<int>(std::min<int64_t>(kBlockFrames, m_frames - pos));
    // Whole blocks through the effect, as the one-thread mix does; n frames are kept.
    track->Read(pos + latency, kBlockFrames, samples.data());
    fx->Process(samples.data(), kBlockFrames * kPcmBytesPerFrame);
    if (track->failed) {
      LogReadFailure(pos);
      std::lock_guard lock(m_lock);
      m_failed = true;
    }
    if (track->failed || !Keep(held, pos, samples.data(), n)) {
      m_changed.notify_all();
      return;
    }
    pos += n;
  }
}

bool CWorkAudio::Keep(Held* held, int64_t pos, const int16_t* samples, int n) {
  {
    std::lock_guard lock(m_lock);
    if (m_failed)
      return false;
  }
  const size_t bytes = static_cast<size_t>(n) * kPcmBytesPerFrame;
  const bool ok = pwrite(m_store, samples, bytes, held->base + pos * kPcmBytesPerFrame) == static_cast<ssize_t>(bytes);
  if (!ok)
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: holding the effected sound failed: %S", strerror(errno));
  {
    std::lock_guard lock(m_lock);
    if (ok)
      held->stored = pos + n;
    else
      m_failed = true;
  }
  m_changed.notify_all();
  return ok;
}

CWorkAudio::Block* CWorkAudio::TakeFull() {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (m_failed)
      return nullptr;
    if (!m_full.empty()) {
      Block* block = m_full.front();
      m_full.pop_front();
      return block;
    }
    if (m_produced)
      return nullptr;
    // A stop may come while the mixing side holds at the gate: look again now and then.
    m_changed.wait_for(lock, std::chrono::milliseconds(20));
    if (m_gate->Stopped())
      return nullptr;
  }
}

void CWorkAudio::GiveBack(Block* block) {
  {
    std::lock_guard lock(m_lock);
    m_free.push_back(block);
  }
  m_changed.notify_all();
}

// One encoder frame (the last one may be short), or the flush after the last.
bool CWorkAudio::FeedEncoder() {
  int rc = av_frame_make_writable(m_frame);
  if (rc < 0)
    return false;
  auto* left = reinterpret_cast<float*>(m_frame->data[0]);
  auto* right = reinterpret_cast<float*>(m_frame->data[1]);
  const int size = m_codec->frame_size;
  int filled = 0;
  while (filled < size) {
    if (!m_current) {
      m_current = TakeFull();
      m_currentAt = 0;
      if (!m_current)
        break;
    }
    const int n = std::min(size - filled, m_current->frames - m_currentAt);
    std::copy_n(m_current->left.data() + m_currentAt, n, left + filled);
    std::copy_n(m_current->right.data() + m_currentAt, n, right + filled);
    filled += n;
    m_currentAt += n;
    if (m_currentAt >= m_current->frames) {
      GiveBack(m_current);
      m_current = nullptr;
    }
  }
  {
    std::lock_guard lock(m_lock);
    if (m_failed)
      return false;
  }
  if (m_gate->Stopped())
    return false;
  if (filled == 0) {
    m_flushed = true;
    rc = avcodec_send_frame(m_codec, nullptr);
  } else {
    m_frame->nb_samples = filled;
    m_frame->pts = m_sent;
    m_sent += filled;
    rc = avcodec_send_frame(m_codec, m_frame);
    m_frame->nb_samples = size;
  }
  if (rc < 0)
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: encoding the sound failed: %S", MediaErrorText(rc).c_str());
  return rc >= 0;
}

int CWorkAudio::Next(AVPacket* packet) {
  if (!m_gate->Pass())
    return -1;
  if (m_segments)
    return m_segments->Next(packet);
  for (;;) {
    const int rc = avcodec_receive_packet(m_codec, packet);
    if (rc == 0)
      return 1;
    if (rc == AVERROR_EOF)
      return 0;
    if (rc != AVERROR(EAGAIN) || m_flushed) {
      melodex::WriteLog(melodex::kLogError, L"COutputGraph: encoding the sound failed: %S", MediaErrorText(rc).c_str());
      return -1;
    }
    if (!FeedEncoder())
      return -1;
  }
}
