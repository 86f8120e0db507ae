/*
 * Writes to the shared config store in one of two ways chosen by the first argument: one value
 * followed by a normal exit, or saves repeated without end until the process is killed. Exit code
 * 2 means bad arguments, 3 that there is no store.
 */
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <win/text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  IConfigInfo* store = melodex::GetSharedInstance_ConfigInfo();
  if (!store)
    return 3;
  if (std::strcmp(argv[1], "set") == 0 && argc == 3) {
    // No explicit save: the value is held by the throttle and must be written at exit.
    store->SetString(L"TwoProcesses", L"value", win::Utf8ToWide(argv[2]).c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "loop") == 0) {
    const std::wstring filler(2000, L'x');
    std::puts("ready");
    // Output to a pipe is buffered and the loop never ends, so without the flush a waiting parent
    // would not see the line.
    std::fflush(stdout);
    for (unsigned long n = 0;; ++n) {
      store->SetString(L"Loop", L"n", std::to_wstring(n).c_str());
      store->SetString(L"Loop", L"filler", filler.c_str());
      store->Save();
    }
  }
  return 2;
}
