// named_holder KIND NAME: takes a named object, prints one line on stdout, then holds it until stdin closes
// (or the process is killed).
//   mutex NAME   creates the mutex owned by this process; prints "ready <last error>"
//   event NAME   opens the event and sets it; prints "set" or "failed <last error>"
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <win/sync.h>

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  std::string kind = argv[1];
  std::wstring name(argv[2], argv[2] + strlen(argv[2]));
  HANDLE h = nullptr;
  if (kind == "mutex") {
    h = CreateMutexW(nullptr, TRUE, name.c_str());
    printf(h ? "ready %u\n" : "failed %u\n", GetLastError());
  } else if (kind == "event") {
    h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (h && SetEvent(h))
      printf("set\n");
    else
      printf("failed %u\n", GetLastError());
  } else {
    return 2;
  }
  fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  if (h)
    CloseHandle(h);
  return 0;
}
