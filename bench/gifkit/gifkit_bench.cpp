// Whole processes on the same files in the same folder: this program itself (re-run with "--ours-scale" or
// "--ours-merge") against ImageMagick's convert. Each side runs once to warm the files, then three pairs in
// turns; each side's peak resident memory is the largest of its runs.
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <Common/FS.h>
#include <GifKit/GifKit.h>
#include <win/text.h>
#include <xImage/xiofile.h>
#include <xImage/ximagif.h>

#include "common/Ratios.h"

// Writes four animated GIFs into a fresh temporary folder, then times GIF scaling and merging by
// two programs that work on those same files. main has two roles: with a flag it does one GifKit
// job and returns its exit status, and without one it drives the comparison by starting itself and
// convert as children. Every timing goes through Run, so process start, loading and file access
// count for both sides. Compare collects one ratio per round and hands them to PrintRatio.
extern char** environ;

namespace {

// Seconds from the monotonic clock, so a change of the wall clock during a run cannot distort a
// difference.
double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// One child's result; seconds stays -1 when the child could not be started, was ended by a signal
// or exited with a status other than 0.
struct Outcome {
  double seconds = -1;  // -1: failed
  long peakKiB = 0;
};

// Starts one child, waits for it and measures it; children never overlap, since the call returns
// only after the exit.
Outcome Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which must stay alive until the spawn has returned.
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Outcome o;
  const double start = Now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return o;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child alone; RUSAGE_CHILDREN would give the largest peak of
  // all children so far and mix the two sides.
  wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    o.seconds = Now() - start;
    o.peakKiB = usage.ru_maxrss;
  }
  return o;
}

// For printing only: Run passes the vector without a shell. Arguments with a space or parenthesis
// get quotes, so "(" prints as '('.
std::string Line(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv)
    s += (s.empty() ? "" : " ") + (a.find_first_of(" ()") == std::string::npos ? a : "'" + a + "'");
  return s;
}

// `n` frames of w x h on one 256-colour palette: soft bands that move from frame to frame.
bool WriteAnimation(const std::string& path, int n, uint32_t w, uint32_t h, int seed) {
  std::vector<RGBQUAD> pal(256);
  // With k = 100 and seed = 1 the first three bytes are 340 & 0xFF = 84, 100 and 155; the seed
  // changes only the first.
  for (int k = 0; k < 256; ++k)
    pal[k] = RGBQUAD{static_cast<BYTE>((k * 3 + seed * 40) & 0xFF), static_cast<BYTE>(k),
                     static_cast<BYTE>(255 - k), 0};
  // Sized once, because list keeps pointers to the elements and growth would move them.
  std::vector<CxImage> frames(static_cast<size_t>(n));
  std::vector<CxImage*> list;
  for (int i = 0; i < n; ++i) {
    CxImage& f = frames[static_cast<size_t>(i)];
    f.Create(w, h, 8, CXIMAGE_FORMAT_GIF);
    f.SetPalette(pal.data(), 256);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = f.GetBits(y);
      // 128 plus or minus 120 keeps the index within 8 to 248, so the cast to a byte cannot wrap.
      for (uint32_t x = 0; x < w; ++x)
        row[x] = static_cast<uint8_t>(128 + 120 * sin((x + 3.0 * i) / 23.0) * cos((y + 2.0 * i + seed) / 31.0));
    }
    f.SetFrameDelay(6);
    list.push_back(&f);
  }
  CxImageGIF encoder;
  encoder.SetLoops(0);
  CxIOFile file;
  return file.Open(path.c_str(), "wb") && encoder.Encode(&file, list.data(), n, false, true);
}

// Both child roles call this before they hand GifKit a path.
void MountDisk() {
  FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:");
}

// GIFScale's result becomes the exit status, and Run takes anything but 0 as a failure.
int OursScale(const char* in, const char* out) {
  MountDisk();
  return static_cast<int>(Util::GIF::GIFScale(win::Utf8ToWide(in).c_str(), win::Utf8ToWide(out).c_str(), 120, 120, 0));
}

int OursMerge(const char* a, const char* b, const char* c, const char* out) {
  MountDisk();
  std::vector<CNVStringW> sources = {win::Utf8ToWide(a).c_str(), win::Utf8ToWide(b).c_str(),
                                     win::Utf8ToWide(c).c_str()};
  // Reduced to 0 or 1, since an exit status keeps only the low 8 bits and a result of 256 would
  // read as success.
  return Util::GIF::Merge(sources, {0, 0, 0}, win::Utf8ToWide(out).c_str(), 6) == 0 ? 0 : 1;
}

void Compare(const char* what, double goal, const std::vector<std::string>& ours, const std::vector<std::string>& peer) {
  printf("%s: ours   %s\n%s: convert %s\n", what, Line(ours).c_str(), what, Line(peer).c_str());
  // These times are dropped; a failure here ends the comparison before any round.
  if (Run(ours).seconds < 0 || Run(peer).seconds < 0) {  // warm
    printf("%s: a side failed\n", what);
    return;
  }
  std::vector<double> ratios;
  long oursPeak = 0, peerPeak = 0;
  for (int round = 0; round < 3; ++round) {
    vocora::bench::SampleLoad();
    Outcome a, b;
    if (vocora::bench::OursFirst(round)) {
      a = Run(ours);
      b = Run(peer);
    } else {
      b = Run(peer);
      a = Run(ours);
    }
    vocora::bench::SampleLoad();
    // A round counts only when both sides succeeded, so each ratio pairs two runs of the same
    // round.
    if (a.seconds > 0 && b.seconds > 0) {
      // Their time over ours: 3.0 s against 1.5 s gives 2.00, and above 1 ours is faster.
      ratios.push_back(b.seconds / a.seconds);
      oursPeak = std::max(oursPeak, a.peakKiB);
      peerPeak = std::max(peerPeak, b.peakKiB);
      printf("%s: ours %.3f s, convert %.3f s\n", what, a.seconds, b.seconds);
    }
  }
  vocora::bench::PrintRatio(what, ratios, vocora::bench::Turns::kAlternated, goal);
  printf("%s: peak memory ours %.1f MiB, convert %.1f MiB\n", what, oursPeak / 1024.0, peerPeak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // The child roles come first, so a child does its one job and never starts a comparison itself.
  if (argc == 4 && strcmp(argv[1], "--ours-scale") == 0)
    return OursScale(argv[2], argv[3]);
  if (argc == 6 && strcmp(argv[1], "--ours-merge") == 0)
    return OursMerge(argv[2], argv[3], argv[4], argv[5]);
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vocora-gifkit-bench-XXXXXX";
  // mkdtemp replaces the X's in place, which is why pattern is a writable string.
  const char* base = mkdtemp(pattern.data());
  if (!base) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = base;
  char exe[4096] = {};
  // readlink adds no terminator, so the name is cut by the returned length.
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string self = len > 0 ? std::string(exe, static_cast<size_t>(len)) : std::string(argv[0]);
  if (!WriteAnimation(dir + "/big.gif", 40, 480, 480, 0) || !WriteAnimation(dir + "/a.gif", 24, 160, 160, 1) ||
      !WriteAnimation(dir + "/b.gif", 24, 160, 160, 2) || !WriteAnimation(dir + "/c.gif", 24, 160, 160, 3)) {
    printf("cannot write the inputs in %s\n", dir.c_str());
    return 1;
  }
  Compare("scale 40 frames 480x480 to 120x120", 1.0, {self, "--ours-scale", dir + "/big.gif", dir + "/ours_small.gif"},
          {"convert", dir + "/big.gif", "-coalesce", "-resize", "120x120", dir + "/convert_small.gif"});
  // Three 160-pixel frames fill the 480-pixel canvas at offsets 0, 160 and 320; null: separates
  // the image sequences for -layers Composite.
  Compare("merge three 24-frame 160x160 side by side", 1.0,
          {self, "--ours-merge", dir + "/a.gif", dir + "/b.gif", dir + "/c.gif", dir + "/ours_merged.gif"},
          {"convert", dir + "/a.gif", "-coalesce", "-background", "black", "-extent", "480x160", "null:", "(",
           dir + "/b.gif", "-coalesce", ")", "-geometry", "+160+0", "-layers", "Composite", "null:", "(",
           dir + "/c.gif", "-coalesce", ")", "-geometry", "+320+0", "-layers", "Composite",
           dir + "/convert_merged.gif"});
  // rmdir removes only an empty folder, so every file made above must be named here.
  for (const char* name : {"big.gif", "a.gif", "b.gif", "c.gif", "ours_small.gif", "convert_small.gif",
                           "ours_merged.gif", "convert_merged.gif"})
    unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
  return 0;
}
