#pragma once
// Audio for the tests, made at test time: voices rendered with sox, pitch measured with aubio, PCM helpers.
#include <cstdint>
#include <string>
#include <vector>

#include <BemoAudioBase/NoteFile.h>

namespace bemotest {

// Runs sox with these arguments (no shell); true when it exited with 0.
bool RunSox(const std::vector<std::string>& args);

// A sung-like voice, mono at `rate`: for each note a band-limited sawtooth at the note's pitch plus `offset`
// semitones, with a 5 Hz vibrato of +-30 cents and short fades, placed at the note's start; silence between.
// `totalMs` is the length (0: up to the last note's end plus 500 ms). Empty when sox failed.
std::vector<float> RenderVoice(const std::vector<BemoNote>& notes, double offset, int rate = 44100, int totalMs = 0);

// Interleaved 16-bit stereo with the same signal on both channels.
std::vector<int16_t> ToStereo16(const std::vector<float>& mono, float gain = 1.0f);

// aubio yinfft over a mono signal, as the scorer runs it: one MIDI value per 10 ms hop (0: unvoiced).
std::vector<float> TrackMidi(const std::vector<float>& mono, int rate);

// Median of the voiced values in [from, to) of a track.
float MedianVoiced(const std::vector<float>& track, size_t from, size_t to);

double Rms(const float* samples, size_t count);

}  // namespace bemotest
