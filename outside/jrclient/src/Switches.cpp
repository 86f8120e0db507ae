/*
 * Sorts the client's switches by how they are to be used, rewrites their values for a Chromium
 * argument, builds the base Chromium command line and finds the program to start. The functions
 * keep no state between calls; the user id, /dev/shm, the environment and the file system are
 * looked at afresh each time.
 */
#include <jrclient/Switches.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace jrclient {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

bool IsExecutableFile(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

bool IsScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[2] = {};
  in.read(head, 2);
  return in.gcount() == 2 && head[0] == '#' && head[1] == '!';
}

}  // namespace

SwitchUse ClassifySwitch(const std::string& sw) {
  static const char* const kPassPrefixes[] = {"--proxy-server=", "--proxy-pac-url=", "--proxy-bypass-list="};
  static const char* const kPassExact[] = {"--proxy-auto-detect", "--no-proxy-server"};
  // The prefixes include the equals sign, so a bare "--proxy-server" matches nothing and ends up
  // as kDrop, like any unlisted switch.
  for (const char* p : kPassPrefixes) {
    if (StartsWith(sw, p))
      return SwitchUse::kPass;
  }
  for (const char* p : kPassExact) {
    if (sw == p)
      return SwitchUse::kPass;
  }
  if (StartsWith(sw, "--cache_path=") || StartsWith(sw, "--off-screen-frame-rate="))
    return SwitchUse::kEngine;
  if (sw == "--disable-direct-write" || sw == "--melodex-guard" || StartsWith(sw, "--client-id="))
    return SwitchUse::kLogOnly;
  return SwitchUse::kDrop;
}

std::string ChromiumForm(const std::string& sw) {
  size_t eq = sw.find('=');
  if (eq == std::string::npos)
    return sw;
  std::string value = sw.substr(eq + 1);
  // One pair of enclosing quotes is removed, since no shell will do it: --proxy-server="a:80"
  // becomes --proxy-server=a:80.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  // An empty result means the switch is refused: a space, control character or remaining quote
  // spoils the whole value. The unsigned type lets UTF-8 bytes from 0x80 up pass, where a signed
  // char would be negative and fail.
  for (unsigned char c : value) {
    if (c <= ' ' || c == 0x7f || c == '"')
      return "";
  }
  return sw.substr(0, eq + 1) + value;
}

std::vector<std::string> BaseChromiumArgs(const std::string& userDataDir) {
  std::vector<std::string> args = {
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--disable-auto-reload",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-features=BackForwardCache",
      "--hide-scrollbars",
      "--mute-audio",
      "--no-startup-window",
      "--remote-debugging-pipe",
      "--user-data-dir=" + userDataDir,
  };
  // Chromium will not start as root with its sandbox on.
  if (geteuid() == 0)
    args.push_back("--no-sandbox");
  // A small /dev/shm (containers give 64 MiB) makes the renderers crash: keep their shared memory in /tmp then.
  struct statvfs shm {};
  // A failed query counts as too small. With 4096-byte blocks, 64 MiB is 16384 * 4096 = 67108864
  // bytes, under the 1 GiB limit, so the switch is added.
  if (statvfs("/dev/shm", &shm) != 0 || static_cast<unsigned long long>(shm.f_bavail) * shm.f_frsize < (1ull << 30))
    args.push_back("--disable-dev-shm-usage");
  return args;
}

std::string FindChromium() {
  // A setting that is present decides alone: if it names no executable, the result is empty and
  // PATH is not searched.
  if (const char* setting = getenv("VOCORA_CHROMIUM"); setting && *setting)
    return IsExecutableFile(setting) ? setting : "";
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The name is the outer loop, so "chromium" in the last folder wins over "chromium-browser" in
  // the first.
  for (const char* name : {"chromium", "chromium-browser"}) {
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? dirs.size() + 1 : end + 1;
      if (dir.empty() || dir[0] != '/')
        continue;  // a relative PATH entry would follow the current folder
      std::string candidate = dir + "/" + name;
      if (!IsExecutableFile(candidate))
        continue;
      std::string program = std::string("/usr/lib/") + name + "/" + name;
      if (IsScript(candidate) && IsExecutableFile(program))
        return program;
      return candidate;
    }
  }
  return "";
}

}  // namespace jrclient
