// screen_watch: what the X screen shows, as a person sees it, for the desktop journey. It grabs the root window
// (XGetImage: the composited screen, not the client's surfaces) every few milliseconds on a thread of its own and
// answers one command per line on standard input with one line on standard output:
//
//   watch NAME hash X Y W H [XID]           from now on, a hash of that part of every grab
//   watch NAME ink X Y W H [XID]            from now on, the part of that part unlike its commonest colour
//   watch NAME edge X Y W H RRGGBB TOL [XID]
//                                           from now on, the rightmost column (and the count) of the pixels
//                                           within TOL of the colour: the edge of a highlight
//   series NAME                             "ok T:V T:V ..." (T: ms since start) of that watch so far
//   drop NAME                               ends a watch
//   grabs                                   "ok COUNT MAXGAP_MS" since start
//   fresh                                   waits for a grab begun after the command
//   ink X Y W H [XID]                       "ok FRACTION": of a fresh grab, the part unlike the part's commonest
//                                           colour (0 for a blank area)
//   save PATH [X Y W H [XID [HALF]]]        writes a fresh grab (or a part of it) as PNG; HALF 1: at half the
//                                           size (two by two pixels averaged), for pictures of the README
//   quit
//
// XID: grab that X window instead of the root (under a compositor a window keeps its whole picture even where
// another lies over it). Errors answer "error TEXT".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> px;  // 0x00RRGGBB
};

struct Watch {
  std::string kind;
  int x = 0, y = 0, w = 0, h = 0;
  unsigned long xid = 0;
  uint32_t colour = 0;
  int tol = 0;
  std::vector<std::pair<long, std::string>> series;
};

int g_xerrors = 0;
int OnError(Display*, XErrorEvent*) {
  ++g_xerrors;
  return 0;
}

bool Grab(Display* dpy, unsigned long xid, int x, int y, int w, int h, Picture* out) {
  int before = g_xerrors;
  XImage* img = XGetImage(dpy, xid, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img || g_xerrors != before) {
    if (img)
      XDestroyImage(img);
    return false;
  }
  out->width = w;
  out->height = h;
  out->px.resize(size_t(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      out->px[size_t(r) * w + c] =
          (img->bits_per_pixel == 32 && img->byte_order == LSBFirst
               ? reinterpret_cast<const uint32_t*>(img->data + size_t(r) * img->bytes_per_line)[c]
               : uint32_t(XGetPixel(img, c, r))) &
          0xFFFFFF;
  XDestroyImage(img);
  return true;
}

// The part of `p` at (x, y, w, h), clipped.
Picture Part(const Picture& p, int x, int y, int w, int h) {
  Picture o;
  int x0 = std::max(0, x), y0 = std::max(0, y), x1 = std::min(p.width, x + w), y1 = std::min(p.height, y + h);
  if (x1 <= x0 || y1 <= y0)
    return o;
  o.width = x1 - x0;
  o.height = y1 - y0;
  o.px.resize(size_t(o.width) * o.height);
  for (int r = 0; r < o.height; ++r)
    std::copy_n(&p.px[size_t(y0 + r) * p.width + x0], o.width, &o.px[size_t(r) * o.width]);
  return o;
}

double Ink(const Picture& p);

std::string Measure(const Watch& w, const Picture& p) {
  if (w.kind == "ink") {
    char text[32];
    snprintf(text, sizeof text, "%.5f", Ink(p));
    return text;
  }
  if (w.kind == "hash") {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t v : p.px)
      h = (h ^ v) * 1099511628211ull;
    char text[32];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
  }
  int edge = -1;
  long count = 0;
  int cr = int(w.colour >> 16 & 0xFF), cg = int(w.colour >> 8 & 0xFF), cb = int(w.colour & 0xFF);
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c) {
      uint32_t v = p.px[size_t(r) * p.width + c];
      if (abs(int(v >> 16 & 0xFF) - cr) <= w.tol && abs(int(v >> 8 & 0xFF) - cg) <= w.tol &&
          abs(int(v & 0xFF) - cb) <= w.tol) {
        edge = std::max(edge, c);
        ++count;
      }
    }
  return std::to_string(edge) + "/" + std::to_string(count);
}

double Ink(const Picture& p) {
  if (p.px.empty())
    return 0;
  std::unordered_map<uint32_t, long> seen;
  for (uint32_t v : p.px)
    ++seen[v];
  uint32_t common = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })
                        ->first;
  long unlike = 0;
  for (uint32_t v : p.px) {
    int d = std::max({abs(int(v >> 16 & 0xFF) - int(common >> 16 & 0xFF)),
                      abs(int(v >> 8 & 0xFF) - int(common >> 8 & 0xFF)), abs(int(v & 0xFF) - int(common & 0xFF))});
    unlike += d > 24;
  }
  return double(unlike) / double(p.px.size());
}

Picture Half(const Picture& p) {
  Picture o;
  o.width = p.width / 2;
  o.height = p.height / 2;
  o.px.resize(size_t(o.width) * o.height);
  for (int r = 0; r < o.height; ++r)
    for (int c = 0; c < o.width; ++c) {
      uint32_t sum[3] = {0, 0, 0};
      for (int d = 0; d < 4; ++d) {
        uint32_t v = p.px[size_t(2 * r + d / 2) * p.width + 2 * c + d % 2];
        sum[0] += v >> 16 & 0xFF;
        sum[1] += v >> 8 & 0xFF;
        sum[2] += v & 0xFF;
      }
      o.px[size_t(r) * o.width + c] = (sum[0] / 4) << 16 | (sum[1] / 4) << 8 | sum[2] / 4;
    }
  return o;
}

void Chunk(FILE* f, const char* type, const std::vector<unsigned char>& data) {
  unsigned char len[4] = {static_cast<unsigned char>(data.size() >> 24), static_cast<unsigned char>(data.size() >> 16),
                          static_cast<unsigned char>(data.size() >> 8), static_cast<unsigned char>(data.size())};
  fwrite(len, 1, 4, f);
  fwrite(type, 1, 4, f);
  if (!data.empty())
    fwrite(data.data(), 1, data.size(), f);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty())
    crc = crc32(crc, data.data(), uInt(data.size()));
  unsigned char c[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  fwrite(c, 1, 4, f);
}

bool WritePng(const std::string& path, const Picture& p) {
  if (p.px.empty())
    return false;
  std::vector<unsigned char> raw;
  raw.reserve(size_t(p.width * 3 + 1) * p.height);
  for (int r = 0; r < p.height; ++r) {
    raw.push_back(0);
    for (int c = 0; c < p.width; ++c) {
      uint32_t v = p.px[size_t(r) * p.width + c];
      raw.push_back(static_cast<unsigned char>(v >> 16));
      raw.push_back(static_cast<unsigned char>(v >> 8));
      raw.push_back(static_cast<unsigned char>(v));
    }
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<unsigned char> packed(size);
  if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK)
    return false;
  packed.resize(size);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
  std::vector<unsigned char> head = {static_cast<unsigned char>(p.width >> 24), static_cast<unsigned char>(p.width >> 16),
                                     static_cast<unsigned char>(p.width >> 8), static_cast<unsigned char>(p.width),
                                     static_cast<unsigned char>(p.height >> 24),
                                     static_cast<unsigned char>(p.height >> 16),
                                     static_cast<unsigned char>(p.height >> 8), static_cast<unsigned char>(p.height),
                                     8, 2, 0, 0, 0};
  Chunk(f, "IHDR", head);
  Chunk(f, "IDAT", packed);
  Chunk(f, "IEND", {});
  return fclose(f) == 0;
}

class Watcher {
 public:
  explicit Watcher(int everyMs) : everyMs_(everyMs), start_(Clock::now()) {}

  bool Open() {
    XInitThreads();
    XSetErrorHandler(OnError);
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_)
      return false;
    root_ = DefaultRootWindow(dpy_);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    {
      std::lock_guard g(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }

  std::string Command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "watch") {
      Watch w;
      std::string name;
      in >> name >> w.kind >> w.x >> w.y >> w.w >> w.h;
      if (!in || (w.kind != "hash" && w.kind != "edge" && w.kind != "ink") || w.w <= 0 || w.h <= 0)
        return "error watch NAME hash|edge X Y W H ...";
      if (w.kind == "edge") {
        std::string colour;
        in >> colour >> w.tol;
        if (!in || colour.size() != 6)
          return "error edge needs RRGGBB TOL";
        w.colour = uint32_t(strtoul(colour.c_str(), nullptr, 16));
      }
      in >> w.xid;
      std::lock_guard g(lock_);
      watches_[name] = w;
      return "ok";
    }
    if (cmd == "series" || cmd == "drop") {
      std::string name;
      in >> name;
      std::lock_guard g(lock_);
      auto it = watches_.find(name);
      if (it == watches_.end())
        return "error no watch " + name;
      std::string out = "ok";
      if (cmd == "series")
        for (auto& [t, v] : it->second.series)
          out += " " + std::to_string(t) + ":" + v;
      else
        watches_.erase(it);
      return out;
    }
    if (cmd == "grabs") {
      std::lock_guard g(lock_);
      return "ok " + std::to_string(grabs_) + " " + std::to_string(maxGapMs_);
    }
    if (cmd == "fresh") {
      Fresh();
      return "ok";
    }
    if (cmd == "ink" || cmd == "save") {
      std::string path;
      if (cmd == "save")
        in >> path;
      int x = 0, y = 0, w = 0, h = 0;
      unsigned long xid = 0;
      int half = 0;
      in >> x >> y >> w >> h >> xid >> half;
      Picture p;
      if (xid) {
        std::lock_guard g(xLock_);
        if (!Grab(dpy_, xid, x, y, w, h, &p))
          return "error cannot grab window " + std::to_string(xid);
      } else {
        Fresh();
        std::lock_guard g(lock_);
        p = w > 0 && h > 0 ? Part(latest_, x, y, w, h) : latest_;
      }
      if (cmd == "ink") {
        char text[32];
        snprintf(text, sizeof text, "ok %.5f", Ink(p));
        return text;
      }
      return WritePng(path, half ? Half(p) : p) ? "ok" : "error cannot write " + path;
    }
    return "error unknown command " + cmd;
  }

 private:
  long NowMs() const {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }
  void Fresh() {
    std::unique_lock g(lock_);
    uint64_t want = started_ + 1;
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return done_ >= want || stop_; });
  }
  void Run() {
    int w = DisplayWidth(dpy_, DefaultScreen(dpy_)), h = DisplayHeight(dpy_, DefaultScreen(dpy_));
    long last = -1;
    for (;;) {
      {
        std::lock_guard g(lock_);
        if (stop_)
          return;
        ++started_;
      }
      long t = NowMs();
      Picture p;
      bool ok;
      {
        std::lock_guard g(xLock_);
        ok = Grab(dpy_, root_, 0, 0, w, h, &p);
      }
      std::vector<std::pair<std::string, Watch*>> windowed;
      {
        std::lock_guard g(lock_);
        if (ok) {
          ++grabs_;
          if (last >= 0)
            maxGapMs_ = std::max(maxGapMs_, t - last);
          last = t;
          for (auto& [name, watch] : watches_)
            if (!watch.xid)
              watch.series.emplace_back(t, Measure(watch, Part(p, watch.x, watch.y, watch.w, watch.h)));
            else
              windowed.emplace_back(name, &watch);
          latest_ = std::move(p);
        }
      }
      for (auto& [name, watch] : windowed) {
        Picture part;
        bool got;
        Watch copy;
        {
          std::lock_guard g(lock_);
          if (!watches_.count(name))
            continue;
          copy = *watch;
        }
        {
          std::lock_guard g(xLock_);
          got = Grab(dpy_, copy.xid, copy.x, copy.y, copy.w, copy.h, &part);
        }
        std::lock_guard g(lock_);
        auto it = watches_.find(name);
        if (it != watches_.end())
          it->second.series.emplace_back(t, got ? Measure(copy, part) : "gone");
      }
      std::unique_lock g(lock_);
      ++done_;
      cv_.notify_all();
      long next = t + everyMs_ - NowMs();
      if (next > 0)
        cv_.wait_for(g, std::chrono::milliseconds(next), [&] { return stop_; });
    }
  }

  int everyMs_;
  Clock::time_point start_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  std::thread thread_;
  std::mutex xLock_;  // the connection: the grab thread and the commands
  std::mutex lock_;
  std::condition_variable cv_;
  bool stop_ = false;
  uint64_t started_ = 0;
  uint64_t done_ = 0;
  long grabs_ = 0;
  long maxGapMs_ = 0;
  Picture latest_;
  std::map<std::string, Watch> watches_;
};

}  // namespace

int main(int argc, char** argv) {
  int every = argc > 1 ? atoi(argv[1]) : 100;
  if (every < 10 || every > 1000) {
    fprintf(stderr, "usage: screen_watch [EVERY_MS (10-1000, default 100)]\n");
    return 2;
  }
  Watcher watcher(every);
  if (!watcher.Open()) {
    printf("error cannot open display\n");
    return 1;
  }
  printf("ok\n");
  fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit")
      break;
    printf("%s\n", watcher.Command(line).c_str());
    fflush(stdout);
  }
  watcher.Stop();
  return 0;
}
