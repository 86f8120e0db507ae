/*
 * Generates test media by running ffmpeg on synthetic sources, and decodes or inspects media with
 * the same tools to give reference results. The makers share one signal description and one ffmpeg
 * launcher and report failure as false, while the decoders return an empty result. The tools must
 * be installed where RunProgram can find them.
 */
#include "MediaFixtures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <win/text.h>

#include "testing/RunProgram.h"

namespace avtest {

bool Ffmpeg(const std::vector<std::string>& args) {
  // With -nostdin ffmpeg cannot ask whether to overwrite, so without -y an existing output file
  // would make it fail.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return vocora::testing::RunProgram(argv) == 0;
}

namespace {

std::string Signal(double seconds, int rate, int channels) {
  std::ostringstream s;
  s << "aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)";
  // Each expression after a bar is one more channel, so a count above 2 still gives stereo.
  if (channels > 1)
    s << "|0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5)";
  s << ":s=" << rate << ":d=" << seconds;
  return s.str();
}

}  // namespace

bool MakeAac(const std::string& path, double seconds, int rate, int channels) {
  return Ffmpeg({"-f", "lavfi", "-i", Signal(seconds, rate, channels), "-c:a", "aac", "-b:a", "128k", "-f", "adts",
                 path});
}

bool MakeMp4(const std::string& path, double seconds, bool audioOnly, const std::string& videoSize,
             const std::string& videoRate) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", Signal(seconds, 44100, 2)};
  if (!audioOnly) {
    std::ostringstream v;
    v << "testsrc2=size=" << videoSize << ":rate=25:duration=" << seconds;
    // Options in front of an -i belong to that input, so the encoder settings must follow the last
    // one to apply to the output. videoRate is a bit rate; the frame rate stays 25, so 2 s give 50
    // frames.
    args.insert(args.end(), {"-f", "lavfi", "-i", v.str(), "-c:v", "libx264", "-preset", "ultrafast", "-threads", "4",
                             "-b:v", videoRate, "-pix_fmt", "yuv420p"});
  }
  args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k", "-f", "mp4", path});
  return Ffmpeg(args);
}

std::vector<uint8_t> CliPcm(const std::string& media) {
  std::string out;
  if (vocora::testing::RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", media, "-f", "s16le",
                                   "-ar", "44100", "-ac", "2", "-"},
                                  &out) != 0)
    return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::string CliVideoFrames(const std::string& media) {
  std::string out;
  if (vocora::testing::RunProgram(
          {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", media, "-map", "0:v", "-f", "framemd5", "-"},
          &out) != 0)
    return {};
  return out;
}

std::string ProbeTopBoxes(const std::string& media) {
  // ffprobe's trace names every box it reads with its parent; the top ones have parent 'root'.
  std::string trace;
  // The exit status is ignored: whatever was traced is parsed, and a trace without top-level boxes
  // gives an empty string.
  vocora::testing::RunProgram({"ffprobe", "-hide_banner", "-v", "trace", media}, &trace, 120, true);
  std::istringstream in(trace);
  std::string line, order;
  while (std::getline(in, line)) {
    const size_t at = line.find("type:'");
    if (at == std::string::npos || line.find("parent:'root'") == std::string::npos)
      continue;
    if (!order.empty())
      order += ' ';
    // Skips the six characters of the match to reach the four-character code: type:'moov' gives
    // moov.
    order += line.substr(at + 6, 4);
  }
  return order;
}

int MaxSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i + 1 < n; i += 2) {
    // Joins little-endian bytes and restores the sign: FF FF becomes -1. The int result keeps the
    // widest difference, 65535, from overflowing. Length is not judged, so an empty stream gives 0
    // and callers must compare sizes themselves.
    const int x = static_cast<int16_t>(a[i] | (a[i + 1] << 8));
    const int y = static_cast<int16_t>(b[i] | (b[i + 1] << 8));
    worst = std::max(worst, std::abs(x - y));
  }
  return worst;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool Exists(const std::string& path) {
  struct stat st {};
  // Directories count as well as files, and a symbolic link is followed to its target.
  return stat(path.c_str(), &st) == 0;
}

std::wstring W(const std::string& path) {
  return win::Utf8ToWide(path);
}

}  // namespace avtest
