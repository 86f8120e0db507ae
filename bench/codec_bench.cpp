// MD5 against OpenSSL, Base64 against OpenSSL's EVP encoder and decoder, on 64 MiB buffers; and the inflate
// wrappers against zlib called directly, as a check that they add nothing (they pass straight through to the
// system zlib, so their ratio is 1 within noise, not a speed comparison). Each pair runs five rounds with the
// sides taking turns; prints "ratio <what> ours/<other> = median (min, max ...)" of the paired rounds (above 1:
// ours is faster) with the load average.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <CantixCommon/Base64.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/Md5.h>

#include "common/Ratios.h"

namespace {

constexpr size_t kSize = 64u << 20;

const std::vector<unsigned char>& Noise() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> v(kSize);
    std::mt19937_64 gen(1);
    for (size_t i = 0; i < v.size(); i += 8) {
      const uint64_t r = gen();
      std::memcpy(&v[i], &r, 8);
    }
    return v;
  }();
  return data;
}

// Text-like data that compresses about as well as a server reply.
const std::vector<unsigned char>& Plain() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> v(kSize);
    std::mt19937 gen(2);
    const char* words[] = {"song", "singer", "album", "\"id\":", "lyric", "12345", ", ", "{", "}", "\n"};
    size_t i = 0;
    while (i < v.size()) {
      const char* w = words[gen() % 10];
      for (; *w && i < v.size(); ++w) v[i++] = static_cast<unsigned char>(*w);
    }
    return v;
  }();
  return data;
}

const std::vector<unsigned char>& Gzipped() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> out(compressBound(kSize) + 64);
    uLong len = out.size();
    melodex::gzcompress(Plain().data(), kSize, out.data(), &len);
    out.resize(len);
    return out;
  }();
  return data;
}

void Md5Ours(benchmark::State& state) {
  unsigned char digest[16];
  for (auto _ : state) {
    melodex::Md5Digest(Noise().data(), digest, kSize);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void Md5OpenSsl(benchmark::State& state) {
  unsigned char digest[16];
  for (auto _ : state) {
    EVP_Digest(Noise().data(), kSize, digest, nullptr, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void Base64Ours(benchmark::State& state) {
  std::vector<char> out(Base64encode_len(kSize));
  for (auto _ : state) {
    Base64encode(out.data(), reinterpret_cast<const char*>(Noise().data()), static_cast<int>(kSize));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void Base64OpenSsl(benchmark::State& state) {
  std::vector<unsigned char> out(Base64encode_len(kSize));
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), Noise().data(), static_cast<int>(kSize));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

// The Base64 text of the noise with its terminator: ours reads to the terminator, OpenSSL is given the length.
const std::vector<char>& Text() {
  static const std::vector<char> text = [] {
    std::vector<char> t(Base64encode_len(kSize));
    Base64encode(t.data(), reinterpret_cast<const char*>(Noise().data()), static_cast<int>(kSize));
    return t;
  }();
  return text;
}

void Base64DecodeOurs(benchmark::State& state) {
  std::vector<char> out(Base64decode_len(Text().data()));
  for (auto _ : state) benchmark::DoNotOptimize(Base64decode(out.data(), Text().data()));
  if (std::memcmp(out.data(), Noise().data(), kSize) != 0) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(state.iterations() * kSize);
}

void Base64DecodeOpenSsl(benchmark::State& state) {
  std::vector<unsigned char> out(kSize + 4);
  const int n = static_cast<int>(Text().size()) - 1;
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(Text().data()), n));
  state.SetBytesProcessed(state.iterations() * kSize);
}

template <bool kOurs>
void InflateStream(benchmark::State& state) {
  const auto& gz = Gzipped();
  std::vector<unsigned char> out(kSize);
  for (auto _ : state) {
    z_stream s{};
    kOurs ? melodex::InflateInit2Common(&s, MAX_WBITS + 16) : inflateInit2(&s, MAX_WBITS + 16);
    s.next_in = const_cast<Bytef*>(gz.data());
    s.avail_in = static_cast<uInt>(gz.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    // Windows of 64 KiB, as a reader of an HTTP body feeds it.
    int ret = Z_OK;
    while (ret == Z_OK) {
      const uInt room = s.avail_out;
      s.avail_out = room < 65536 ? room : 65536;
      const uInt offered = s.avail_out;
      ret = kOurs ? melodex::InflateCommon(&s, Z_NO_FLUSH) : inflate(&s, Z_NO_FLUSH);
      s.avail_out = room - (offered - s.avail_out);
    }
    if (ret != Z_STREAM_END) state.SkipWithError("inflate failed");
    kOurs ? melodex::InflateEndCommon(&s) : inflateEnd(&s);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void GzDecompressOurs(benchmark::State& state) {
  const auto& gz = Gzipped();
  std::vector<unsigned char> out(kSize);
  for (auto _ : state) {
    uLong len = out.size();
    if (melodex::gzdecompress(gz.data(), gz.size(), out.data(), &len) != 0 || len != kSize)
      state.SkipWithError("gzdecompress failed");
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void GzDecompressZlib(benchmark::State& state) {
  const auto& gz = Gzipped();
  std::vector<unsigned char> out(kSize);
  for (auto _ : state) {
    z_stream s{};
    inflateInit2(&s, MAX_WBITS + 16);
    s.next_in = const_cast<Bytef*>(gz.data());
    s.avail_in = static_cast<uInt>(gz.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (inflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&s);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

// One comparison: ours against the other, registered as rounds that take turns; a check only shows that a wrapper
// adds nothing to what it calls.
struct Pair {
  const char* what;
  const char* other;
  void (*ours)(benchmark::State&);
  void (*theirs)(benchmark::State&);
  double goal;
  bool check;
};

constexpr int kRounds = 5;

std::string RunName(const Pair& p, bool ours, int round) {
  return std::string(p.what) + (ours ? "/ours/" : "/other/") + std::to_string(round);
}

// Keeps the throughput of every run; at the end prints the paired ratio of each comparison.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(const std::vector<Pair>& pairs)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), pairs_(pairs) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    vocora::bench::SampleLoad();
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) speed_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair& p : pairs_) {
      std::vector<double> ratios;
      for (int r = 0; r < kRounds; ++r) {
        const double a = Find(RunName(p, true, r)), b = Find(RunName(p, false, r));
        if (a > 0 && b > 0) ratios.push_back(a / b);
      }
      if (ratios.empty()) continue;  // filtered out
      std::string label = std::string(p.what) + " ours/" + p.other;
      if (p.check) label += " (a check: the wrapper passes straight through to zlib, so 1.00 within noise)";
      vocora::bench::PrintRatio(label, ratios, vocora::bench::Turns::kAlternated, p.goal);
    }
  }

 private:
  double Find(const std::string& prefix) const {
    for (const auto& [name, speed] : speed_)
      if (name.rfind(prefix, 0) == 0) return speed;
    return 0;
  }
  std::vector<Pair> pairs_;
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<Pair> pairs = {
      {"MD5", "OpenSSL", Md5Ours, Md5OpenSsl, 0.9, false},
      {"Base64 encode", "OpenSSL EVP_EncodeBlock", Base64Ours, Base64OpenSsl, 1.0, false},
      {"Base64 decode", "OpenSSL EVP_DecodeBlock", Base64DecodeOurs, Base64DecodeOpenSsl, 1.0, false},
      {"inflate wrapper", "zlib", InflateStream<true>, InflateStream<false>, 0, true},
      {"gzdecompress", "zlib", GzDecompressOurs, GzDecompressZlib, 0, true},
  };
  // The inputs are made before anything is timed, so no side's first run pays for them.
  Text();
  Gzipped();
  for (const Pair& p : pairs)
    for (int r = 0; r < kRounds; ++r)
      for (bool ours : {vocora::bench::OursFirst(r), !vocora::bench::OursFirst(r)})
        benchmark::RegisterBenchmark(RunName(p, ours, r).c_str(), ours ? p.ours : p.theirs)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
  RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
