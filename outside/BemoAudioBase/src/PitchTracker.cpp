/*
 * Cuts a mono stream into hops of 10 ms and reports the pitch aubio finds after each one. A hop
 * left unfinished by one Push waits in in_ for the next. If aubio cannot create the tracker,
 * pitch_ stays null and Push does nothing.
 */
#include "PitchTracker.h"

#include <aubio/aubio.h>

#include <algorithm>

namespace {

int WindowFor(int rate) {
  int window = 256;
  // Picks the power of two nearest 46.4 ms by ratio: at 44100 Hz the limit is about 2885, so the
  // window is 2048.
  while (window * 2 <= rate * 0.0464 * 1.41)
    window *= 2;
  return window;
}

}  // namespace

PitchTracker::PitchTracker(int rate) : rate_(rate), hop_(rate / 100), window_(WindowFor(rate)) {
  Create();
}

PitchTracker::~PitchTracker() {
  Destroy();
}

void PitchTracker::Create() {
  pitch_ = new_aubio_pitch("yinfft", uint_t(window_), uint_t(hop_), uint_t(rate_));
  if (!pitch_)
    return;
  aubio_pitch_set_unit(pitch_, "midi");
  aubio_pitch_set_tolerance(pitch_, 0.85f);
  aubio_pitch_set_silence(pitch_, -50.f);
  in_ = new_fvec(uint_t(hop_));
  out_ = new_fvec(1);
  fill_ = 0;
}

void PitchTracker::Destroy() {
  if (pitch_)
    del_aubio_pitch(pitch_);
  if (in_)
    del_fvec(in_);
  if (out_)
    del_fvec(out_);
  pitch_ = nullptr;
  in_ = out_ = nullptr;
}

void PitchTracker::Reset() {
  // Rebuilding drops the tracker's past samples and the partial hop.
  Destroy();
  Create();
}

void PitchTracker::Push(const float* mono, int count, const std::function<void(int, float)>& onHop) {
  if (!pitch_)
    return;
  for (int i = 0; i < count;) {
    int take = std::min(count - i, hop_ - fill_);
    for (int k = 0; k < take; ++k)
      in_->data[fill_ + k] = mono[i + k];
    fill_ += take;
    i += take;
    if (fill_ == hop_) {
      fill_ = 0;
      aubio_pitch_do(pitch_, in_, out_);
      float midi = out_->data[0];
      // i is the number of this block's samples used up to the hop's end, which lets the caller
      // time the hop; a pitch of 0 means none was found.
      onHop(i, midi > 0 ? midi : 0.f);
    }
  }
}
