// Whole processes on the same files in the same folder: this program itself (re-run with "--ours-blur" or
// "--ours-gif") against ImageMagick's convert. Each side runs once to warm the files, then three pairs in turns.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <Common/FS.h>
#include <win/text.h>
#include <xImage/xiofile.h>
#include <xImage/ximage.h>

#include "CustomHead/HeadImageEditor/BoxBlur.h"
#include "CustomHead/HeadImageEditor/GifMerge.h"
#include "common/Ratios.h"

// The program plays two roles, chosen in main from the argument count and the first argument: a
// worker that does one image job and exits, or the driver that prepares inputs and times workers
// against convert. Driver and workers share only the files in one temporary folder and the exit
// code, which Run reads. Prepare has to finish before either Compare, and it already uses a worker
// itself, because the frames given to convert come from that worker's output.
extern char** environ;

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Seconds the program took, or -1 when it failed.
double Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double start = Now();
  pid_t pid = 0;
  // posix_spawnp searches PATH only for a name without a slash, so "convert" is looked up while
  // the bench's own full path is used as it is.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = Now() - start;
  // A death by signal and a non-zero exit code both count as failure; -1 cannot be mistaken for a
  // duration.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The pixels depend only on x and y, so every run gets the same picture. The first channel wraps
// at 256: x = 36, y = 2 gives 252 + 6 = 258, stored as 2.
CxImage Photo(uint32_t w, uint32_t h) {
  CxImage img(w, h, 24);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = img.GetBits(y);
    for (uint32_t x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
      row[3 * x + 1] = static_cast<uint8_t>(128 + 100 * ((x / 37 + y / 41) % 2 ? 1 : -1) * ((x * y) % 97) / 97);
      row[3 * x + 2] = static_cast<uint8_t>((x ^ y) & 0xFF);
    }
  }
  return img;
}

int OursBlur(const char* in, const char* out) {
  CxImage img;
  if (!img.Load(win::Utf8ToWide(in).c_str(), CXIMAGE_FORMAT_BMP))
    return 1;
  // The blur works on the image's own pixel buffer, so the Save below writes the result.
  // GetEffWidth is the row length in bytes with its padding, not the width in pixels.
  BoxBlur(21, img.GetBits(), static_cast<int>(img.GetWidth()), static_cast<int>(img.GetHeight()),
          static_cast<int>(img.GetEffWidth()));
  return img.Save(win::Utf8ToWide(out).c_str(), CXIMAGE_FORMAT_BMP) ? 0 : 1;
}

// The head (PNG) into every frame of the animation, reduced and written; the result is renamed to `out`.
int OursGif(const char* dir, const char* head, const char* animation, const char* out) {
  FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:");
  FS::AddFileSystem(NVFS_TYPE_OSFOLDER, win::Utf8ToWide(dir).c_str(), L"UserSysWinTemp:");
  FILE* f = fopen(head, "rb");
  if (!f)
    return 1;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  auto* block = static_cast<uint8_t*>(malloc(bytes.size()));
  memcpy(block, bytes.data(), bytes.size());
  XImageGifUtil::MergeDescriptor d;
  d.strLargePath = win::Utf8ToWide(animation);
  d.strSmallPath = d.strLargePath;
  d.nX = d.nY = 10;
  d.nWidth = d.nHeight = 80;
  CNVStringW path;
  if (!XImageGifUtil::CGifMerge::Instance()->Merge(block, static_cast<long>(bytes.size()), path, d))
    return 1;
  // rename cannot cross file systems, so the merged file has to be on the same one as `out`, or
  // the worker reports failure.
  return rename(win::WideToUtf8(path.GetString()).c_str(), out) == 0 ? 0 : 1;
}

// The inputs: the photo, the head, the 24-frame animation and the frames composed as ours composes them.
bool Prepare(const std::string& dir, const std::string& self) {
  CxImage big = Photo(2000, 2000);
  if (!big.Save(win::Utf8ToWide(dir + "/in.bmp").c_str(), CXIMAGE_FORMAT_BMP))
    return false;
  CxImage head = Photo(500, 500);
  if (!head.Save(win::Utf8ToWide(dir + "/head.png").c_str(), CXIMAGE_FORMAT_PNG))
    return false;
  // Sized once and never grown, because `list` keeps pointers to its elements.
  std::vector<CxImage> frames(24);
  std::vector<CxImage*> list;
  for (int i = 0; i < 24; ++i) {
    CxImage& f = frames[i];
    f.Create(500, 500, 8);
    RGBQUAD pal[256] = {};
    // Index 0 is left out since it becomes the transparent one. The third value shifts with i, so
    // each frame has a palette of its own.
    for (int k = 1; k < 256; ++k)
      pal[k] = RGBQUAD{static_cast<BYTE>(k), static_cast<BYTE>(255 - k), static_cast<BYTE>((k * 5 + i * 9) & 0xFF), 0};
    f.SetPalette(pal, 256);
    for (uint32_t y = 0; y < 500; ++y)
      for (uint32_t x = 0; x < 500; ++x) {
        const bool ring = x < 50 || y < 50 || x >= 450 || y >= 450 || ((x + y + i * 10) % 97 < 3);
        // Opaque pixels get 1 to 255 and never hit the transparent 0: a sum of 254 gives 255, and
        // 255 starts again at 1.
        f.SetPixelIndex(x, y, ring ? static_cast<uint8_t>(1 + (x + y + i) % 255) : 0);
      }
    f.SetTransIndex(0);
    f.SetFrameDelay(8);
    // Method 2 clears a frame before the next is drawn; otherwise old stripes would show through
    // the transparent pixels.
    f.SetDisposalMethod(2);
    list.push_back(&f);
  }
  frames[0].SetLoops(0);
  {
    // The inner scope closes the file before the worker below opens it, so no data is still
    // buffered.
    CxIOFile file;
    if (!file.Open((dir + "/anim.gif").c_str(), "wb") || !frames[0].Encode(&file, list.data(), 24))
      return false;
  }
  // The composed frames the peer reduces: ours once, its frames written as PNG.
  if (Run({self, "--ours-gif", dir, dir + "/head.png", dir + "/anim.gif", dir + "/composed.gif"}) < 0)
    return false;
  CxImage composed;
  // Has to be set before Load, which otherwise keeps no separate frames for GetFrame to return.
  composed.SetRetreiveAllFrames(true);
  if (!composed.Load(win::Utf8ToWide(dir + "/composed.gif").c_str()) || composed.GetNumFrames() != 24)
    return false;
  for (long i = 0; i < 24; ++i) {
    // Two digits, 00 to 23; main builds the same names for convert's command line.
    char name[64];
    snprintf(name, sizeof name, "/frame_%02ld.png", i);
    CxImage frame(*composed.GetFrame(i));
    frame.AlphaDelete();
    if (!frame.Save(win::Utf8ToWide(dir + name).c_str(), CXIMAGE_FORMAT_PNG))
      return false;
  }
  return true;
}

void Compare(const char* what, double goal, const std::vector<std::string>& ours, const std::vector<std::string>& peer,
             const std::string& oursOut, const std::string& peerOut) {
  if (Run(ours) < 0 || Run(peer) < 0) {  // warm
    printf("%s: a side failed\n", what);
    return;
  }
  std::vector<double> ratios;
  for (int round = 0; round < 3; ++round) {
    vocora::bench::SampleLoad();
    double a, b;
    if (vocora::bench::OursFirst(round)) {
      a = Run(ours);
      b = Run(peer);
    } else {
      b = Run(peer);
      a = Run(ours);
    }
    vocora::bench::SampleLoad();
    // A failed run returns -1 and drops the whole round, so `ratios` may hold fewer than three
    // values.
    if (a > 0 && b > 0) {
      // Above 1 means ours was faster: 0.75 s for convert against 0.5 s gives 1.5.
      ratios.push_back(b / a);
      printf("%s: ours %.3f s, convert %.3f s\n", what, a, b);
    }
  }
  vocora::bench::PrintRatio(what, ratios, vocora::bench::Turns::kAlternated, goal);
  printf("%s: output sizes ours %ld bytes, convert %ld bytes\n", what, FileSize(oursOut), FileSize(peerOut));
}

}  // namespace

int main(int argc, char** argv) {
  // Worker roles are handled before the temporary folder is made, so a worker never creates one.
  if (argc == 4 && strcmp(argv[1], "--ours-blur") == 0)
    return OursBlur(argv[2], argv[3]);
  if (argc == 6 && strcmp(argv[1], "--ours-gif") == 0)
    return OursGif(argv[2], argv[3], argv[4], argv[5]);
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vocora-picture-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs the writable buffer, and `base` points
  // into `pattern`.
  const char* base = mkdtemp(pattern.data());
  if (!base) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = base, self = "/proc/self/exe";
  char exe[4096] = {};
  // readlink adds no terminating zero, so the length it returns bounds the string; argv[0] is the
  // fallback when it fails.
  const ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
  const std::string program = len > 0 ? std::string(exe, static_cast<size_t>(len)) : std::string(argv[0]);
  if (!Prepare(dir, program)) {
    printf("could not prepare the inputs in %s\n", dir.c_str());
    return 1;
  }
  Compare("box blur 2000x2000 w=21", 1.0, {program, "--ours-blur", dir + "/in.bmp", dir + "/ours_blur.bmp"},
          {"convert", dir + "/in.bmp", "-define", "convolve:scale=!", "-morphology", "Convolve", "Rectangle:21x1",
           "-morphology", "Convolve", "Rectangle:1x21", dir + "/peer_blur.bmp"},
          dir + "/ours_blur.bmp", dir + "/peer_blur.bmp");
  // The delay comes before the frame names because convert applies it to images read afterwards,
  // while -colors works on images already read and so follows them. The 8 matches SetFrameDelay in
  // Prepare.
  std::vector<std::string> peer = {"convert", "-delay", "8"};
  for (int i = 0; i < 24; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/frame_%02d.png", i);
    peer.push_back(dir + name);
  }
  for (const char* a : {"-dither", "FloydSteinberg", "-colors", "256", "-loop", "0", "-dispose", "Background"})
    peer.push_back(a);
  peer.push_back(dir + "/peer.gif");
  Compare("animated head 24 x 500x500", 1.0,
          {program, "--ours-gif", dir, dir + "/head.png", dir + "/anim.gif", dir + "/ours.gif"}, peer,
          dir + "/ours.gif", dir + "/peer.gif");
  std::filesystem::remove_all(dir);
  return 0;
}
