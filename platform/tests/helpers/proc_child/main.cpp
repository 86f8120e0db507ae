// Child of the process and shared-memory tests. Modes:
//   argv ARGS...     prints each argument after "argv" on a line of its own, bytes outside '!'..'~' and '\' as \xHH
//   exit N           exits with N
//   sleep            sleeps until killed (at most 60 s, then exits with 3)
//   nobody           (started as root) becomes user 65534, then sleeps until killed
//   cat              copies standard input to standard output
//   env NAME         prints the variable's value, or "<unset>"
//   cwd              prints the current folder
//   echoshm NAME     opens the section, prints the text at offset 0, writes "reply:" + that text at offset 4096
//   fds              prints its open descriptors from 3 up on one line, then writes "fd<N>" to each of them
//   holdshm NAME     creates a 65536-byte section, writes "held" at offset 0, prints "ready", sleeps until killed
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <win/process.h>

namespace {
std::wstring Wide(const char* s) {
  std::wstring w;
  for (; *s; ++s)
    w += wchar_t(static_cast<unsigned char>(*s));
  return w;
}

int SleepUntilKilled() {
  for (int i = 0; i < 600; ++i)
    usleep(100000);
  return 3;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 100;
  std::string mode = argv[1];
  if (mode == "argv") {
    for (int i = 2; i < argc; ++i) {
      for (const char* p = argv[i]; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < '!' || c > '~' || c == '\\')
          printf("\\x%02X", c);
        else
          putchar(c);
      }
      putchar('\n');
    }
    return 0;
  }
  if (mode == "exit" && argc > 2)
    return atoi(argv[2]);
  if (mode == "sleep")
    return SleepUntilKilled();
  if (mode == "nobody") {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      return 2;
    return SleepUntilKilled();
  }
  if (mode == "cat") {
    char buf[4096];
    ssize_t n;
    while ((n = read(0, buf, sizeof(buf))) > 0)
      if (write(1, buf, size_t(n)) != n)
        return 2;
    return 0;
  }
  if (mode == "env" && argc > 2) {
    const char* v = getenv(argv[2]);
    printf("%s\n", v ? v : "<unset>");
    return 0;
  }
  if (mode == "cwd") {
    char buf[4096];
    printf("%s\n", getcwd(buf, sizeof(buf)) ? buf : "?");
    return 0;
  }
  if (mode == "echoshm" && argc > 2) {
    HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(argv[2]).c_str());
    if (!h) {
      printf("open failed %u\n", GetLastError());
      return 2;
    }
    auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!p)
      return 3;
    std::string text(p, strnlen(p, 4096));
    printf("%s\n", text.c_str());
    std::string reply = "reply:" + text;
    memcpy(p + 4096, reply.c_str(), reply.size() + 1);
    UnmapViewOfFile(p);
    return 0;
  }
  if (mode == "fds") {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
      return 2;
    while (dirent* e = readdir(dir)) {
      int fd = atoi(e->d_name);
      if (fd >= 3 && fd != dirfd(dir))
        fds.push_back(fd);
    }
    closedir(dir);
    for (int fd : fds)
      printf("%d ", fd);
    printf("\n");
    fflush(stdout);
    for (int fd : fds) {
      std::string text = "fd" + std::to_string(fd);
      if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
        return 3;
    }
    return 0;
  }
  if (mode == "holdshm" && argc > 2) {
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, Wide(argv[2]).c_str());
    auto* p = h ? static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (!p)
      return 2;
    strcpy(p, "held");
    printf("ready\n");
    fflush(stdout);
    return SleepUntilKilled();
  }
  return 100;
}
