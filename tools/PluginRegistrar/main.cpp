// PluginRegistrar [-base folder] <-regall | -reg name | -regfile file | -geninfo name> (Registrar.h).
#include <win/text.h>

#include <string>
#include <vector>

#include "Registrar.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(win::Utf8ToWide(argv[i]));
  return registrar::Run(args);
}
