#pragma once
// Media fixtures made at run time with the ffmpeg command-line tools (lavfi sources), never stored: AAC and MP4
// files, the tools' own decodes to compare with, and small file helpers. Used by the tests and the benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace avtest {

// ffmpeg -hide_banner -v error -y <args>; true on exit 0.
bool Ffmpeg(const std::vector<std::string>& args);
// A two-tone signal (a different tone per channel, a little noise) of `seconds` as ADTS AAC at 128 kb/s.
bool MakeAac(const std::string& path, double seconds, int rate = 44100, int channels = 2);
// An MP4 with AAC audio and (unless audioOnly) H.264 video of `seconds`, index at the end as the muxer writes it.
bool MakeMp4(const std::string& path, double seconds, bool audioOnly = false, const std::string& videoSize = "160x120",
             const std::string& videoRate = "200k");
// What the command-line tool decodes: ffmpeg -i <media> -f s16le -ar 44100 -ac 2 -.
std::vector<uint8_t> CliPcm(const std::string& media);
// ffmpeg -i <media> -map 0:v -f framemd5 -: one line per video frame with its MD5.
std::string CliVideoFrames(const std::string& media);
// The order of the top-level boxes as ffprobe reads them ("ftyp moov mdat").
std::string ProbeTopBoxes(const std::string& media);

// The largest difference between two signed 16-bit sample streams, over the shorter one.
int MaxSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool Exists(const std::string& path);
std::wstring W(const std::string& path);

}  // namespace avtest
