/*
 * Runs blocks of 16-bit PCM in place through noise cleaning, then the voice shift, then the
 * reverb, as floats in between. The setters may come before or after Init: they store the setting,
 * and Init builds the effects from what is stored. An effect that is off is a null pointer, so it
 * costs no work and adds no delay. One mutex guards the settings and the effects, so a setter on
 * another thread takes hold between two blocks, not within one.
 */
#include <BemoAudioBase/EffectProcess.h>

#include <cmath>
#include <mutex>
#include <vector>

#include <BemoAudioBase/NoiseClean.h>
#include <BemoAudioBase/Reverb.h>
#include <BemoAudioBase/Samples.h>
#include <BemoAudioBase/VoiceChange.h>

namespace {
// Process leaves blocks up to this size alone and returns 0; the smallest stereo block it handles
// is 256 bytes, or 64 frames.
constexpr int kUntouchedBytes = 255;
}

struct BemoEffectProcess::Impl {
  std::mutex mu;
  int rate = 0;
  int channels = 0;
  bool noiseClean = false;
  int reverbType = kBemoReverbNone;
  int keyShift = 0;
  int voiceType = 0;
  std::unique_ptr<BemoNoiseClean> cleaner;
  std::unique_ptr<BemoVoiceChange> voice;
  std::unique_ptr<BemoReverb> reverb;
  std::vector<float> work;

  // The rate doubles as the flag for a successful Init, since a refused one sets it to 0.
  bool ready() const { return rate > 0; }

  // Starts every effect afresh, so delayed samples and tails of an earlier stream are dropped.
  void Build() {
    cleaner.reset();
    voice.reset();
    reverb.reset();
    if (!ready())
      return;
    if (noiseClean)
      cleaner = std::make_unique<BemoNoiseClean>(rate, channels);
    if (keyShift != 0 || voiceType != 0) {
      voice = std::make_unique<BemoVoiceChange>(rate, channels);
      voice->SetType(voiceType);
      voice->SetKeyShift(keyShift);
    }
    if (reverbType != kBemoReverbNone)
      reverb = std::make_unique<BemoReverb>(reverbType, rate, channels);
  }

  // Keeps a running shifter when only its amount changes, so that the stream does not restart.
  void UpdateVoice() {
    if (!ready())
      return;
    // This tests the two settings, not their sum: a key shift of +5 with type 5 (-5) cancels out
    // but still keeps the object.
    if (keyShift == 0 && voiceType == 0) {
      voice.reset();
      return;
    }
    if (!voice)
      voice = std::make_unique<BemoVoiceChange>(rate, channels);
    voice->SetType(voiceType);
    voice->SetKeyShift(keyShift);
  }
};

BemoEffectProcess::BemoEffectProcess() : impl_(std::make_unique<Impl>()) {}

BemoEffectProcess::~BemoEffectProcess() = default;

bool BemoEffectProcess::Init(int rate, int channels) {
  std::lock_guard lock(impl_->mu);
  if (rate < 8000 || rate > 192000 || channels < 1 || channels > 2) {
    // The effects go but the other settings stay, so a later valid Init brings them back.
    impl_->rate = impl_->channels = 0;
    impl_->Build();
    return false;
  }
  impl_->rate = rate;
  impl_->channels = channels;
  impl_->Build();
  return true;
}

void BemoEffectProcess::SetNoiseClean(bool on) {
  std::lock_guard lock(impl_->mu);
  // Repeating the current setting must not replace a running cleaner, which would lose its state
  // and buffered samples.
  if (on == impl_->noiseClean)
    return;
  impl_->noiseClean = on;
  if (on && impl_->ready())
    impl_->cleaner = std::make_unique<BemoNoiseClean>(impl_->rate, impl_->channels);
  else
    impl_->cleaner.reset();
}

bool BemoEffectProcess::SetReverbType(int type) {
  std::lock_guard lock(impl_->mu);
  if (type < 10 || type > 17)
    return false;
  if (type == impl_->reverbType)
    return true;
  impl_->reverbType = type;
  // Before Init only the stored type changes, and Build creates the reverb from it later.
  if (type == kBemoReverbNone || !impl_->ready())
    impl_->reverb.reset();
  else if (impl_->reverb)
    impl_->reverb->SetType(type);
  else
    impl_->reverb = std::make_unique<BemoReverb>(type, impl_->rate, impl_->channels);
  return true;
}

bool BemoEffectProcess::SetKeyShift(int semitones) {
  std::lock_guard lock(impl_->mu);
  if (semitones < -12 || semitones > 12)
    return false;
  impl_->keyShift = semitones;
  impl_->UpdateVoice();
  return true;
}

bool BemoEffectProcess::SetVoiceChangeType(int type) {
  std::lock_guard lock(impl_->mu);
  if (type != 0 && type != 4 && type != 5 && type != 6)
    return false;
  impl_->voiceType = type;
  impl_->UpdateVoice();
  return true;
}

int BemoEffectProcess::Process(int16_t* samples, int bytes) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  if (!samples || bytes <= kUntouchedBytes || !m.ready() || (!m.cleaner && !m.voice && !m.reverb))
    return 0;
  // Rounds down to whole frames: 258 bytes of stereo give 64 frames, the last 2 bytes stay as they
  // were and the result is 256.
  const int frames = bytes / (2 * m.channels);
  const size_t count = size_t(frames) * m.channels;
  m.work.resize(count);
  BemoPcmToFloat(samples, m.work.data(), count);
  if (m.cleaner)
    m.cleaner->Process(m.work.data(), frames);
  if (m.voice)
    m.voice->Process(m.work.data(), frames);
  if (m.reverb)
    m.reverb->Process(m.work.data(), frames);
  BemoFloatToPcm(m.work.data(), samples, count);
  return int(count * 2);
}

int BemoEffectProcess::LatencyFrames() {
  std::lock_guard lock(impl_->mu);
  // The reverb is left out because it adds no delay.
  return (impl_->cleaner ? impl_->cleaner->LatencyFrames() : 0) + (impl_->voice ? impl_->voice->LatencyFrames() : 0);
}
