#pragma once
// How well a work's sound is explained by references: two parts (the voice, the accompaniment) mixed at unknown
// volumes, each possibly a little late. Each part is aligned by cross-correlation within a lag window, the two
// volumes are fitted together (least squares), and then each part is judged apart: what is left of the work once
// the other part's fit is taken out, correlated with a candidate of this part at its own best lag.
#include <string>
#include <vector>

namespace journey {

// 44100 Hz stereo, samples in [-1, 1].
struct Track {
  std::vector<float> left, right;
  size_t frames() const { return left.size(); }
};

struct Candidate {
  std::string name;
  const Track* track;
};

struct Judged {
  std::string name;
  double correlation = 0;  // normalised, at the best lag
  int lag = 0;             // frames the candidate comes later in the work
};

struct Match {
  double voiceGain = 0, musicGain = 0;
  int voiceLag = 0, musicLag = 0;
  std::vector<Judged> voice, music;  // in the candidates' order
};

// The longest lag looked at (frames; 700 ms at 44100 Hz).
constexpr int kMaxLag = 30870;
// The transform length of the correlations: a power of two the FFT library does fast (longer ones it does by
// the definition).
constexpr size_t kTransform = 131072;

// Sum over both channels of a[t] * b[t - lag], for every lag in [-maxLag, maxLag] (index lag + maxLag); all
// zero for a lag beyond kMaxLag.
std::vector<double> CrossCorrelation(const Track& a, const Track& b, int maxLag);
// `b` delayed by `lag` frames (negative: earlier), cut or zero-filled to `frames`.
Track Shifted(const Track& b, int lag, size_t frames);
// Normalised correlation of a and b over both channels (0 when either is silent).
double Correlation(const Track& a, const Track& b);

// The first candidate of each list is the true reference; the fit uses those two.
Match MatchWork(const Track& work, const std::vector<Candidate>& voices, const std::vector<Candidate>& musics,
                int maxLag);

}  // namespace journey
