#pragma once
// The least of RIFF WAV that the reverb program needs: 16-bit PCM in, 16-bit PCM out, streamed.
#include <cstdint>
#include <cstdio>

struct WavReader {
  FILE* f = nullptr;
  int rate = 0;
  int channels = 0;
  uint64_t dataLeft = 0;
  // False unless the file is 16-bit PCM with a data chunk.
  bool Open(const char* path);
  // Reads up to `frames` frames; returns the frames read.
  int Read(int16_t* samples, int frames);
  ~WavReader();
};

struct WavWriter {
  FILE* f = nullptr;
  int channels = 0;
  uint64_t bytes = 0;
  bool Open(const char* path, int rate, int channels);
  bool Write(const int16_t* samples, int frames);
  // Rewrites the header with the final sizes.
  bool Close();
  ~WavWriter();
};
