// RdbConvert: packs a folder into a resource package or unpacks one, from its command line (RdbConvert.h).
#include <win/text.h>

#include <string>
#include <vector>

#include "RdbConvert.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(win::Utf8ToWide(argv[i]));
  if (args.empty())
    return 0;
  return rdb::RunCommandLine(args);
}
