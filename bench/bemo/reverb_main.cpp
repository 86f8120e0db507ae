// bemo_reverb in.wav out.wav [style]: the reverb of the effect chain over a 16-bit WAV file, in 10 ms blocks
// as the engine runs it (style 11, KTV, unless given).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <BemoAudioBase/EffectProcess.h>

#include "WavFile.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bemo_reverb in.wav out.wav [style 10-17]\n");
    return 2;
  }
  WavReader in;
  if (!in.Open(argv[1])) {
    fprintf(stderr, "bemo_reverb: %s is not a 16-bit PCM WAV file\n", argv[1]);
    return 1;
  }
  BemoEffectProcess fx;
  if (!fx.Init(in.rate, in.channels) || !fx.SetReverbType(argc > 3 ? atoi(argv[3]) : 11)) {
    fprintf(stderr, "bemo_reverb: cannot run %d Hz, %d channels, style %s\n", in.rate, in.channels,
            argc > 3 ? argv[3] : "11");
    return 1;
  }
  WavWriter out;
  if (!out.Open(argv[2], in.rate, in.channels)) {
    fprintf(stderr, "bemo_reverb: cannot write %s\n", argv[2]);
    return 1;
  }
  const int block = in.rate / 100;
  std::vector<int16_t> samples(size_t(block) * in.channels);
  int frames = 0;
  while ((frames = in.Read(samples.data(), block)) > 0) {
    fx.Process(samples.data(), frames * in.channels * 2);
    if (!out.Write(samples.data(), frames))
      return 1;
  }
  return out.Close() ? 0 : 1;
}
