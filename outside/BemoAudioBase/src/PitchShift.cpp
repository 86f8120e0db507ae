#include <BemoAudioBase/PitchShift.h>

#include <SoundTouch.h>

#include <algorithm>
#include <cstring>
#include <vector>

struct BemoPitchShift::Engine {
  soundtouch::SoundTouch st;
  int channels;
  int latency = 0;
  std::vector<float> out;  // processed frames not handed out yet, from `head` on
  size_t head = 0;

  Engine(int rate, int ch, int semitones) : channels(ch) {
    st.setSampleRate(uint(rate));
    st.setChannels(uint(ch));
    st.setPitchSemiTones(semitones);
    // The quick search for the best overlap halves the cost of a shift; the pitch comes out as exact.
    st.setSetting(SETTING_USE_QUICKSEEK, 1);
    // The output trails the input by less than the initial latency once it flows: a lead of silence of that
    // size keeps every block whole.
    latency = st.getSetting(SETTING_INITIAL_LATENCY);
    out.assign(size_t(latency) * ch, 0.f);
  }

  void Retune(int semitones) {
    st.setPitchSemiTones(semitones);
    // A larger shift needs a longer lead: a moment of silence now rather than gaps later.
    int need = st.getSetting(SETTING_INITIAL_LATENCY);
    if (need > latency) {
      out.insert(out.begin() + long(head), size_t(need - latency) * channels, 0.f);
      latency = need;
    }
  }

  void Run(float* samples, int frames) {
    st.putSamples(samples, uint(frames));
    for (;;) {
      size_t at = out.size();
      uint ready = st.numSamples();
      if (ready == 0)
        break;
      out.resize(at + size_t(ready) * channels);
      uint got = st.receiveSamples(out.data() + at, ready);
      out.resize(at + size_t(got) * channels);
      if (got == 0)
        break;
    }
    size_t want = size_t(frames) * channels;
    size_t have = std::min(want, out.size() - head);
    memcpy(samples, out.data() + head, have * sizeof(float));
    // Only if the lead was too short: fill the gap rather than hand out stale samples.
    std::fill(samples + have, samples + want, 0.f);
    head += have;
    if (head > out.size() / 2) {
      out.erase(out.begin(), out.begin() + long(head));
      head = 0;
    }
  }
};

BemoPitchShift::BemoPitchShift(int rate, int channels) : rate_(rate), channels_(channels) {}

BemoPitchShift::~BemoPitchShift() = default;

bool BemoPitchShift::SetSemitones(int semitones) {
  if (semitones < -kBemoMaxShift || semitones > kBemoMaxShift)
    return false;
  if (semitones == semitones_)
    return true;
  bool usable = channels_ >= 1 && channels_ <= 8 && rate_ >= 8000 && rate_ <= 192000;
  if (semitones == 0 || !usable) {
    engine_.reset();
  } else if (engine_) {
    engine_->Retune(semitones);
  } else {
    engine_ = std::make_unique<Engine>(rate_, channels_, semitones);
  }
  semitones_ = semitones;
  return true;
}

void BemoPitchShift::Process(float* samples, int frames) {
  if (engine_ && frames > 0)
    engine_->Run(samples, frames);
}

int BemoPitchShift::LatencyFrames() const {
  return engine_ ? engine_->latency : 0;
}

void BemoPitchShift::Clear() {
  if (!engine_)
    return;
  int s = semitones_;
  engine_ = std::make_unique<Engine>(rate_, channels_, s);
}
