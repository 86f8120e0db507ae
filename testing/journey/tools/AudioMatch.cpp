#include "AudioMatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace journey {
namespace {

// A real FFT of one length, forward and back (the inverse scaled by 1/length).
class Rdft {
 public:
  explicit Rdft(size_t length) {
    float scale = 1.0f, inverse = 1.0f / static_cast<float>(length);
    av_tx_init(&forward_, &forwardFn_, AV_TX_FLOAT_RDFT, 0, static_cast<int>(length), &scale, 0);
    av_tx_init(&inverse_, &inverseFn_, AV_TX_FLOAT_RDFT, 1, static_cast<int>(length), &inverse, 0);
  }
  ~Rdft() {
    av_tx_uninit(&forward_);
    av_tx_uninit(&inverse_);
  }
  Rdft(const Rdft&) = delete;
  Rdft& operator=(const Rdft&) = delete;
  bool ok() const { return forward_ && inverse_; }
  // `time` holds length + 2 floats; the spectrum (length / 2 + 1 complex values) goes to `spectrum`.
  void Forward(float* time, float* spectrum) { forwardFn_(forward_, spectrum, time, sizeof(float)); }
  void Inverse(float* spectrum, float* time) { inverseFn_(inverse_, time, spectrum, sizeof(float)); }

 private:
  AVTXContext* forward_ = nullptr;
  AVTXContext* inverse_ = nullptr;
  av_tx_fn forwardFn_ = nullptr;
  av_tx_fn inverseFn_ = nullptr;
};

struct FloatBuffer {
  explicit FloatBuffer(size_t n) : data(static_cast<float*>(av_mallocz(sizeof(float) * n))) {}
  ~FloatBuffer() { av_free(data); }
  FloatBuffer(const FloatBuffer&) = delete;
  FloatBuffer& operator=(const FloatBuffer&) = delete;
  float* data;
};

double Dot(const Track& a, const Track& b) {
  const size_t n = std::min(a.frames(), b.frames());
  double sum = 0;
  for (size_t i = 0; i < n; ++i)
    sum += static_cast<double>(a.left[i]) * b.left[i] + static_cast<double>(a.right[i]) * b.right[i];
  return sum;
}

// a - gain * b, over a's length.
Track Minus(const Track& a, const Track& b, double gain) {
  Track out = a;
  const size_t n = std::min(a.frames(), b.frames());
  for (size_t i = 0; i < n; ++i) {
    out.left[i] -= static_cast<float>(gain * b.left[i]);
    out.right[i] -= static_cast<float>(gain * b.right[i]);
  }
  return out;
}

int BestLag(const Track& work, const Track& ref, int maxLag) {
  const std::vector<double> c = CrossCorrelation(work, ref, maxLag);
  size_t best = static_cast<size_t>(maxLag);  // no shift unless a lag correlates better
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i] > c[best])
      best = i;
  return static_cast<int>(best) - maxLag;
}

// Gains (a, b) with work ~ a * x + b * y in the least-squares sense.
void Fit(const Track& work, const Track& x, const Track& y, double* a, double* b) {
  const double xx = Dot(x, x), yy = Dot(y, y), xy = Dot(x, y), wx = Dot(work, x), wy = Dot(work, y);
  const double det = xx * yy - xy * xy;
  if (std::fabs(det) <= 1e-12 * std::max(1.0, xx * yy)) {
    *a = xx > 0 ? wx / xx : 0;
    *b = 0;
    return;
  }
  *a = (wx * yy - wy * xy) / det;
  *b = (wy * xx - wx * xy) / det;
}

}  // namespace

std::vector<double> CrossCorrelation(const Track& a, const Track& b, int maxLag) {
  std::vector<double> out(static_cast<size_t>(2 * maxLag + 1), 0.0);
  if (maxLag < 0 || maxLag > kMaxLag)
    return out;
  // Block by block over a (the transform stays at a length the library does fast): a's block at offset maxLag of
  // one buffer, b from maxLag before the block to maxLag after it in the other, so no lag wraps around.
  const size_t length = kTransform;
  const size_t block = length - 2 * static_cast<size_t>(maxLag);
  Rdft fft(length);
  if (!fft.ok())
    return out;
  FloatBuffer ta(length + 2), tb(length + 2), sa(length + 2), sb(length + 2);
  for (size_t start = 0; start < a.frames(); start += block) {
    const size_t n = std::min(block, a.frames() - start);
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<float>& x = channel ? a.right : a.left;
      const std::vector<float>& y = channel ? b.right : b.left;
      std::memset(ta.data, 0, sizeof(float) * (length + 2));
      std::memset(tb.data, 0, sizeof(float) * (length + 2));
      std::copy(x.begin() + static_cast<std::ptrdiff_t>(start), x.begin() + static_cast<std::ptrdiff_t>(start + n),
                ta.data + maxLag);
      for (size_t j = 0; j < n + 2 * static_cast<size_t>(maxLag); ++j) {
        const long long from = static_cast<long long>(start + j) - maxLag;
        if (from >= 0 && static_cast<size_t>(from) < y.size())
          tb.data[j] = y[static_cast<size_t>(from)];
      }
      fft.Forward(ta.data, sa.data);
      fft.Forward(tb.data, sb.data);
      // A times the conjugate of B: the circular correlation sum over j of A[j] * B[j - lag] at index lag.
      for (size_t k = 0; k <= length / 2; ++k) {
        const float ar = sa.data[2 * k], ai = sa.data[2 * k + 1], br = sb.data[2 * k], bi = sb.data[2 * k + 1];
        sa.data[2 * k] = ar * br + ai * bi;
        sa.data[2 * k + 1] = ai * br - ar * bi;
      }
      fft.Inverse(sa.data, ta.data);
      for (int lag = -maxLag; lag <= maxLag; ++lag)
        out[static_cast<size_t>(lag + maxLag)] +=
            ta.data[lag >= 0 ? static_cast<size_t>(lag) : length - static_cast<size_t>(-lag)];
    }
  }
  return out;
}

Track Shifted(const Track& b, int lag, size_t frames) {
  Track out;
  out.left.assign(frames, 0.0f);
  out.right.assign(frames, 0.0f);
  for (size_t t = 0; t < frames; ++t) {
    const long long from = static_cast<long long>(t) - lag;
    if (from >= 0 && static_cast<size_t>(from) < b.frames()) {
      out.left[t] = b.left[static_cast<size_t>(from)];
      out.right[t] = b.right[static_cast<size_t>(from)];
    }
  }
  return out;
}

double Correlation(const Track& a, const Track& b) {
  const double aa = Dot(a, a), bb = Dot(b, b);
  if (aa <= 0 || bb <= 0)
    return 0;
  return Dot(a, b) / std::sqrt(aa * bb);
}

Match MatchWork(const Track& work, const std::vector<Candidate>& voices, const std::vector<Candidate>& musics,
                int maxLag) {
  Match m;
  if (voices.empty() || musics.empty())
    return m;
  const size_t n = work.frames();
  const Track& voice = *voices.front().track;
  const Track& music = *musics.front().track;
  // The accompaniment first (the louder part as a rule), then the voice in what is left, then both again with
  // the other's fit taken out.
  m.musicLag = BestLag(work, music, maxLag);
  Track musicAt = Shifted(music, m.musicLag, n);
  const double musicAlone = Dot(musicAt, musicAt) > 0 ? Dot(work, musicAt) / Dot(musicAt, musicAt) : 0;
  m.voiceLag = BestLag(Minus(work, musicAt, musicAlone), voice, maxLag);
  Track voiceAt = Shifted(voice, m.voiceLag, n);
  Fit(work, voiceAt, musicAt, &m.voiceGain, &m.musicGain);
  m.musicLag = BestLag(Minus(work, voiceAt, m.voiceGain), music, maxLag);
  musicAt = Shifted(music, m.musicLag, n);
  Fit(work, voiceAt, musicAt, &m.voiceGain, &m.musicGain);

  auto judge = [&](const std::vector<Candidate>& candidates, const Track& rest, std::vector<Judged>* out) {
    for (const Candidate& c : candidates) {
      Judged j;
      j.name = c.name;
      j.lag = BestLag(rest, *c.track, maxLag);
      j.correlation = Correlation(rest, Shifted(*c.track, j.lag, n));
      out->push_back(j);
    }
  };
  judge(voices, Minus(work, musicAt, m.musicGain), &m.voice);
  judge(musics, Minus(work, voiceAt, m.voiceGain), &m.music);
  return m;
}

}  // namespace journey
