/*
 * Removes noise from a stream in frames of 10 ms while taking blocks of any size. Samples pass a
 * high-pass at 80 Hz and gather in `in`; each full frame goes through one Speex state per channel
 * and is appended to `out`, from which Run fills the caller's block. `out` begins with one frame
 * of silence, which is the delay LatencyFrames reports. An unsupported rate or channel count
 * leaves impl_ null, and the samples then pass untouched.
 */
#include <BemoAudioBase/NoiseClean.h>

#include <speex/speex_preprocess.h>

#include <cmath>
#include <vector>

#include "Biquad.h"

struct BemoNoiseClean::Impl {
  int rate;
  int channels;
  int frame;  // samples per channel and 10 ms frame
  Biquad highPass;
  std::vector<SpeexPreprocessState*> states;
  std::vector<float> in;        // interleaved, a partial frame
  std::vector<float> out;       // interleaved, cleaned frames not handed out yet
  size_t outHead = 0;
  std::vector<spx_int16_t> work;

  Impl(int r, int ch) : rate(r), channels(ch), frame(r / 100) {
    highPass.Set(Biquad::kHighPass, r, 80, M_SQRT1_2, 0, ch);
    for (int c = 0; c < ch; ++c) {
      SpeexPreprocessState* s = speex_preprocess_state_init(frame, rate);
      // The limit, in dB, on how far Speex may turn the noise down.
      int on = 1, off = 0, suppress = -20;
      speex_preprocess_ctl(s, SPEEX_PREPROCESS_SET_DENOISE, &on);
      speex_preprocess_ctl(s, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
      speex_preprocess_ctl(s, SPEEX_PREPROCESS_SET_AGC, &off);
      speex_preprocess_ctl(s, SPEEX_PREPROCESS_SET_DEREVERB, &off);
      states.push_back(s);
    }
    work.resize(size_t(frame));
    Reset();
  }

  ~Impl() {
    for (SpeexPreprocessState* s : states)
      speex_preprocess_state_destroy(s);
  }

  // Refills the lead and empties the buffers, but leaves the Speex states alone; Clear therefore
  // builds a new Impl instead.
  void Reset() {
    in.clear();
    out.assign(size_t(frame) * channels, 0.f);
    outHead = 0;
    highPass.Clear();
  }

  // Speex takes mono 16-bit frames, so each channel is picked out into `work`, cleaned there in
  // place and woven back into `out`.
  void CleanFrame() {
    size_t base = out.size();
    out.resize(base + in.size());
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < frame; ++i) {
        float v = std::round(in[size_t(i) * channels + c] * 32768.f);
        work[size_t(i)] = spx_int16_t(std::max(-32768.f, std::min(32767.f, v)));
      }
      speex_preprocess_run(states[size_t(c)], work.data());
      for (int i = 0; i < frame; ++i)
        out[base + size_t(i) * channels + c] = work[size_t(i)] / 32768.f;
    }
    in.clear();
  }

  void Run(float* samples, int frames) {
    highPass.Run(samples, frames);
    const size_t frameSamples = size_t(frame) * channels;
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c)
        in.push_back(samples[size_t(i) * channels + c]);
      if (in.size() == frameSamples)
        CleanFrame();
    }
    // The lead of one frame means a whole block is always there.
    size_t want = size_t(frames) * channels;
    // The partial frame in `in` and the unread part of `out` together hold one frame. At 44100 Hz
    // a first block of 1000 frames finds 441 + 882 = 1323 ready, which leaves 323 unread and 118
    // waiting in `in`.
    for (size_t k = 0; k < want; ++k)
      samples[k] = outHead + k < out.size() ? out[outHead + k] : 0.f;
    outHead += want;
    // Erasing only once over half has been read keeps the moves few and the buffer short.
    if (outHead > out.size() / 2) {
      out.erase(out.begin(), out.begin() + long(std::min(outHead, out.size())));
      outHead = 0;
    }
  }
};

BemoNoiseClean::BemoNoiseClean(int rate, int channels) {
  if (channels >= 1 && channels <= 8 && rate >= 8000 && rate <= 192000)
    impl_ = std::make_unique<Impl>(rate, channels);
}

BemoNoiseClean::~BemoNoiseClean() = default;

void BemoNoiseClean::Process(float* samples, int frames) {
  if (impl_ && frames > 0)
    impl_->Run(samples, frames);
}

int BemoNoiseClean::LatencyFrames() const {
  return impl_ ? impl_->frame : 0;
}

void BemoNoiseClean::Clear() {
  if (!impl_)
    return;
  int rate = impl_->rate, channels = impl_->channels;
  impl_ = std::make_unique<Impl>(rate, channels);
}
