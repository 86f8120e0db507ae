// MD5 against OpenSSL, Base64 against OpenSSL's EVP encoder, the inflate wrappers against zlib called directly,
// on 64 MiB buffers. Prints "ratio <what> ours/<other> = x" (above 1: ours is faster).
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

void Base64DecodeOurs(benchmark::State& state) {
  std::vector<char> text(Base64encode_len(kSize));
  Base64encode(text.data(), reinterpret_cast<const char*>(Noise().data()), static_cast<int>(kSize));
  std::vector<char> out(Base64decode_len(text.data()));
  for (auto _ : state) benchmark::DoNotOptimize(Base64decode(out.data(), text.data()));
  state.SetBytesProcessed(state.iterations() * kSize);
}

void Base64DecodeOpenSsl(benchmark::State& state) {
  std::vector<char> text(Base64encode_len(kSize));
  const int n = Base64encode(text.data(), reinterpret_cast<const char*>(Noise().data()), static_cast<int>(kSize));
  std::vector<unsigned char> out(kSize + 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), n - 1));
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

// Collects the throughput of every run for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) speed_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("MD5", "Md5Ours", "OpenSSL", "Md5OpenSsl", 0.9);
    Ratio("Base64 encode", "Base64Ours", "OpenSSL EVP", "Base64OpenSsl", 0);
    Ratio("Base64 decode", "Base64DecodeOurs", "OpenSSL EVP", "Base64DecodeOpenSsl", 0);
    Ratio("inflate wrapper", "InflateStream<true>", "zlib", "InflateStream<false>", 0.97);
    Ratio("gzdecompress", "GzDecompressOurs", "zlib", "GzDecompressZlib", 0.97);
  }

 private:
  void Ratio(const char* what, const std::string& ours, const char* other, const std::string& theirs, double goal) {
    const auto a = Find(ours), b = Find(theirs);
    if (a <= 0 || b <= 0) return;
    std::printf("ratio %s ours/%s = %.2f", what, other, a / b);
    if (goal > 0) std::printf("  (goal >= %.2f: %s)", goal, a / b >= goal ? "met" : "NOT met");
    std::printf("\n");
  }
  double Find(const std::string& prefix) const {
    for (const auto& [name, speed] : speed_)
      if (name.rfind(prefix, 0) == 0) return speed;
    return 0;
  }
  std::map<std::string, double> speed_;
};

}  // namespace

BENCHMARK(Md5Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Md5OpenSsl)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Base64Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64DecodeOpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(InflateStream, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_TEMPLATE(InflateStream, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(GzDecompressOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(GzDecompressZlib)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
