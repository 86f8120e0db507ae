/*
 * Changes a voice by shifting its pitch by the sum of the key and the type's own semitones, then
 * brightening type 4 with a high shelf.
 */
#include <BemoAudioBase/VoiceChange.h>

#include "Biquad.h"

namespace {

bool SemitonesOf(int type, int* semitones) {
  switch (type) {
    case 0:
      return *semitones = 0, true;
    case 4:
      return *semitones = 5, true;
    case 5:
      return *semitones = -5, true;
    case 6:
      return *semitones = 9, true;
  }
  return false;
}

}  // namespace

BemoVoiceChange::BemoVoiceChange(int rate, int channels)
    : rate_(rate), channels_(channels), shift_(rate, channels) {}

BemoVoiceChange::~BemoVoiceChange() = default;

bool BemoVoiceChange::SetType(int type) {
  int semitones = 0;
  if (!SemitonesOf(type, &semitones))
    return false;
  type_ = type;
  shift_.SetSemitones(key_ + semitones);
  // The shelf's 3000 Hz corner must lie below half the sample rate, hence the limit of 6000.
  if (type == 4 && channels_ >= 1 && channels_ <= 8 && rate_ > 6000)
    shelf_ = std::make_unique<Biquad>(Biquad::kHighShelf, rate_, 3000, M_SQRT1_2, 2.0, channels_);
  else
    shelf_.reset();
  return true;
}

bool BemoVoiceChange::SetKeyShift(int semitones) {
  if (semitones < -12 || semitones > 12)
    return false;
  // Key and type are kept apart and summed on each change, so neither setter undoes the other: key
  // -2 with type 4 shifts by 3.
  key_ = semitones;
  int change = 0;
  SemitonesOf(type_, &change);
  shift_.SetSemitones(key_ + change);
  return true;
}

void BemoVoiceChange::Process(float* samples, int frames) {
  shift_.Process(samples, frames);
  if (shelf_)
    shelf_->Run(samples, frames);
}

void BemoVoiceChange::Clear() {
  shift_.Clear();
  if (shelf_)
    shelf_->Clear();
}
