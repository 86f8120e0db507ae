// The main of a fuzz target in builds without libFuzzer (g++): runs LLVMFuzzerTestOneInput once over each file
// given, folders read recursively in name order, with the command line of a libFuzzer program replaying inputs:
// -runs=N runs each input N times (at least once), -timeout=S ends the run when one input takes longer than S
// seconds (0: no limit). "Running: <file>" names each input before it runs, so a crash points at its input.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The input running and the limit, for the watchdog.
char g_current[4096];
size_t g_currentLength = 0;
unsigned g_timeout = 0;

// The time limit is kept by a thread of its own, not by an alarm signal: ThreadSanitizer holds an asynchronous
// signal back until the running thread calls into its runtime, which an input spinning in a loop never does.
// Never destroyed: the watchdog still waits on them while the program ends.
std::mutex& g_watchLock = *new std::mutex;
std::condition_variable& g_watchWake = *new std::condition_variable;
bool g_watching = false;
std::chrono::steady_clock::time_point g_deadline;

void Say(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0)
      return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void OnTimeout() {
  static const char head[] = "==ERROR: fuzz replay: timeout after ";
  static const char middle[] = " seconds on ";
  char seconds[16];
  size_t n = 0;
  for (unsigned v = g_timeout; n == 0 || v > 0; v /= 10)
    seconds[n++] = static_cast<char>('0' + v % 10);
  std::reverse(seconds, seconds + n);
  Say(head, sizeof head - 1);
  Say(seconds, n);
  Say(middle, sizeof middle - 1);
  Say(g_current, g_currentLength);
  Say("\n", 1);
  _exit(70);  // libFuzzer's exit code for a time-out
}

void Watch() {
  std::unique_lock<std::mutex> hold(g_watchLock);
  for (;;) {
    if (!g_watching) {
      g_watchWake.wait(hold);
    } else if (g_watchWake.wait_until(hold, g_deadline) == std::cv_status::timeout && g_watching &&
               std::chrono::steady_clock::now() >= g_deadline) {
      OnTimeout();
    }
  }
}

void WatchInput(bool on) {
  {
    std::lock_guard<std::mutex> hold(g_watchLock);
    g_watching = on;
    g_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_timeout);
  }
  g_watchWake.notify_one();
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ParseCount(const char* text, unsigned* value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (*text == 0 || *end != 0 || v > 1000000)
    return false;
  *value = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize(&argc, &argv);
  unsigned runs = 1;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool ok = true;
    if (std::strncmp(arg, "-runs=", 6) == 0) {
      ok = ParseCount(arg + 6, &runs);
    } else if (std::strncmp(arg, "-timeout=", 9) == 0) {
      ok = ParseCount(arg + 9, &g_timeout);
    } else if (arg[0] == '-') {
      std::fprintf(stderr, "%s: this build only replays inputs (-runs=, -timeout=); %s needs the fuzz build\n",
                   argv[0], arg);
      return 2;
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file())
          found.push_back(entry.path().string());
      std::sort(found.begin(), found.end());
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else {
      inputs.emplace_back(arg);
    }
    if (!ok) {
      std::fprintf(stderr, "%s: bad value in %s\n", argv[0], arg);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s [-runs=N] [-timeout=S] file-or-folder...\n", argv[0]);
    return 2;
  }
  if (g_timeout > 0)
    std::thread(Watch).detach();
  for (const std::string& path : inputs) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 1;
    }
    std::fprintf(stderr, "Running: %s\n", path.c_str());
    g_currentLength = std::min(path.size(), sizeof g_current);
    std::memcpy(g_current, path.data(), g_currentLength);
    for (unsigned r = 0; r < std::max(runs, 1u); ++r) {
      // An exact copy on the heap, so that a sanitizer build sees a read past the input's end.
      std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
      std::copy(bytes.begin(), bytes.end(), data.get());
      if (g_timeout > 0)
        WatchInput(true);
      LLVMFuzzerTestOneInput(data.get(), bytes.size());
      if (g_timeout > 0)
        WatchInput(false);
    }
  }
  std::fprintf(stderr, "Executed %zu inputs, each %u time(s)\n", inputs.size(), std::max(runs, 1u));
  return 0;
}
