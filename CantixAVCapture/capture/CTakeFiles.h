#pragma once
// The take's two sound files, kept the same length and aligned to accompaniment time 0: the dry voice
// ("Capture.pcm": raw 44100 Hz, 2 channels, signed 16-bit, not scrambled) and the accompaniment
// ("BkgAudio.wav": WAV 44100/2/16, left copied into right, frame i = the accompaniment's frame i), which is what
// the preview's preparation writes again from the decoded accompaniment. Resize moves the end of both (a seek):
// forward pads the voice with silence and the accompaniment with its own frames, backward cuts both. One thread
// at a time (the take's lock).
#include <cstdint>
#include <string>
#include <vector>

#include "file/CWavWriter.h"
#include "graph/PcmTrack.h"

class CTakeFiles {
 public:
  CTakeFiles() = default;
  ~CTakeFiles();
  CTakeFiles(const CTakeFiles&) = delete;
  CTakeFiles& operator=(const CTakeFiles&) = delete;

  // Creates both files (replacing old ones) and opens the accompaniment (scrambled PCM). False (logged).
  bool Open(const std::string& voicePcm, const std::string& accompanyWav, const std::wstring& accompany);
  // Appends voice frames; the accompaniment's frames of the same positions go beside them.
  bool Append(const int16_t* voice, int frames);
  bool Resize(int64_t frames);
  int64_t Frames() const { return m_frames; }
  // Closes both (the WAV header gets its final size); false when anything failed since Open.
  bool Close();
  bool IsOpen() const { return m_voiceFd >= 0; }

 private:
  bool WriteAccompany(int64_t from, int64_t frames);

  int m_voiceFd = -1;
  CWavWriter m_wav;
  std::string m_wavPath;
  PcmTrack m_accompany;
  int64_t m_frames = 0;
  bool m_failed = false;
  std::vector<int16_t> m_scratch;
};
