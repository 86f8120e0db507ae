// Whole host processes, taking turns: each is started, answers 10,000 requests ("connect" and
// "IsVocoraInstall" by turns) one at a time over its pipes, and is ended by closing its input. The ratio is the
// Python host's time over ours (above 1: ours is faster). Runs in a home of its own, where the launcher control
// is registered and the install location recorded.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <win/com.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/shell.h>
#include <win/text.h>

#include "common/Ratios.h"

// Compares two hosts by driving each through RunHost, which spawns the command, exchanges
// length-prefixed messages with it in lockstep and compares each reply byte for byte with the
// expected text. Before that, main makes a temporary home, points the environment at it, registers
// the control and records the install path. The hosts inherit that environment through environ, so
// it has to be in place before the first spawn. A failed set-up or a failed run clears ready,
// which stops the rounds and turns the exit status to 1, while the unregistering and the removal
// of the home still take place.
extern char** environ;

namespace {

constexpr int kRequests = 10000;

// Puts the text's byte count in front as four raw bytes in the machine's own order. The connect
// request is 36 bytes long, so its frame is 40 bytes.
std::string Frame(const std::string& text) {
  uint32_t n = static_cast<uint32_t>(text.size());
  std::string frame(reinterpret_cast<const char*>(&n), 4);
  return frame + text;
}

// A pipe may hand over fewer bytes than asked for, so this reads on until size reaches 0. End of
// file and a read error both give false, and whatever had arrived by then stays in the buffer.
bool ReadExactly(int fd, char* buffer, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, buffer, size);
    if (n <= 0)
      return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Seconds for one host's whole life, or -1 when a reply was missing or wrong.
double RunHost(const std::vector<std::string>& command) {
  const std::string requests[2] = {Frame(R"({"type":0,"param":{"cmd":"connect"}})"),
                                   Frame(R"({"type":1,"param":{"cmd":"IsVocoraInstall"}})")};
  // The replies are compared as whole strings, so key order matters, and the newline at the end
  // counts towards the length the host sends.
  const std::string replies[2] = {
      R"({"param":{"cmd":"connect_result","param":{"message":"connect succ","result":0}},"type":0})" "\n",
      R"({"param":{"cmd":"IsVocoraInstall_result","param":{"message":"1","result":0}},"type":1})" "\n"};
  auto start = std::chrono::steady_clock::now();
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting in[1]. With its own copy of that write end it
  // would never see end of file on its input, and waitpid below would hang. The copies made by
  // dup2 at 0 and 1 do stay open.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  std::vector<std::string> args = command;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so that a host which dies early makes the read fail instead
  // of blocking it.
  close(in[0]);
  close(out[1]);
  bool ok = spawned == 0;
  std::string reply;
  // Only one request is under way at a time, so neither pipe can fill up with a backlog. Even
  // values of i send "connect" and odd ones "IsVocoraInstall", 5,000 of each.
  for (int i = 0; ok && i < kRequests; ++i) {
    const std::string& request = requests[i % 2];
    ok = write(in[1], request.data(), request.size()) == static_cast<ssize_t>(request.size());
    uint32_t length = 0;
    ok = ok && ReadExactly(out[0], reinterpret_cast<char*>(&length), 4) && length < 4096;
    reply.resize(length);
    ok = ok && ReadExactly(out[0], reply.data(), length) && reply == replies[i % 2];
  }
  // End of input is what tells the host to quit, so this has to come before waitpid.
  close(in[1]);
  int status = 0;
  if (pid > 0)
    waitpid(pid, &status, 0);
  close(out[0]);
  // Taken after waitpid, so process start and shutdown are in the time along with the requests.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// readlink adds no terminating zero, so the string is built from the returned length. The result
// is empty if the link can't be read.
std::string ProgramFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/'));
}

}  // namespace

int main() {
  const char* tmp = getenv("TMPDIR");
  // mkdtemp fills in the X characters inside pattern itself, and root then takes a copy. TMPDIR is
  // used only if it is an absolute path.
  std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/bench-nmhost-XXXXXX";
  char* home = mkdtemp(pattern.data());
  if (!home) {
    perror("mkdtemp");
    return 1;
  }
  std::string root = home;
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("VOCORA_PLATFORM_ROOT", (root + "/platform").c_str(), 1);
  const std::string bin = ProgramFolder();
  const std::string launcher = root + "/Vocora";
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before chmod makes it executable.
  std::ofstream(launcher) << "#!/bin/sh\n";
  chmod(launcher.c_str(), 0755);
  setenv("NMHOST_LAUNCHER", launcher.c_str(), 1);

  CoInitialize(nullptr);
  HMODULE control = LoadLibraryW(win::Utf8ToWide(bin + "/VocoraBS.so").c_str());
  auto registerServer = control ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(control, "DllRegisterServer")) : nullptr;
  HKEY key = nullptr;
  std::wstring location = win::Utf8ToWide(root);
  // Each step runs only if the one before it succeeded. The stored size counts the terminating
  // zero, so a path of 20 characters is written as 21.
  bool ready = registerServer && registerServer() == S_OK &&
               RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora", 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &key, nullptr) == ERROR_SUCCESS &&
               RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                              static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  // The key may be open even though writing the value failed, so it is closed whatever ready says.
  if (key)
    RegCloseKey(key);

  std::vector<double> ratios;
  const std::vector<std::string> ours = {bin + "/nmVocoraBS"};
  const std::vector<std::string> peer = {"/usr/bin/python3", "-S", NMHOST_PEER};
  for (int round = 0; ready && round < 3; ++round) {
    vocora::bench::SampleLoad();
    double a, b;
    if (vocora::bench::OursFirst(round)) {
      a = RunHost(ours);
      b = RunHost(peer);
    } else {
      b = RunHost(peer);
      a = RunHost(ours);
    }
    vocora::bench::SampleLoad();
    if (a <= 0 || b <= 0) {
      std::fprintf(stderr, "bench_nmhost: a host gave a wrong or missing reply (ours %.3f s, python %.3f s)\n", a, b);
      ready = false;
      break;
    }
    std::printf("round %d: nmVocoraBS %.3f s, python host %.3f s\n", round, a, b);
    // With 3.0 s for Python and 1.5 s for ours the ratio is 2.0.
    ratios.push_back(b / a);
  }
  if (control) {
    // The function lives inside the library, so it must be called before FreeLibrary.
    if (auto unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(control, "DllUnregisterServer")))
      unregisterServer();
    FreeLibrary(control);
  }
  CoUninitialize();
  std::filesystem::remove_all(root);
  vocora::bench::PrintRatio("nmhost 10000 round trips, ours/python", ratios, vocora::bench::Turns::kAlternated, 1.0);
  return ready ? 0 : 1;
}
