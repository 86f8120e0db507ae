// RdbConvert: packs a folder into a resource package or unpacks one, from its command line (RdbConvert.h) or,
// without arguments, from its dialog (dialog/DlgConvertRDB.h).
#include <win/text.h>

#include <string>
#include <vector>

#include "RdbConvert.h"
#include "dialog/DlgConvertRDB.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(win::Utf8ToWide(argv[i]));
  // Without arguments the dialog runs (WM_DROPFILES needs no message filter here).
  if (args.empty())
    return rdb::RunConvertDialog();
  return rdb::RunCommandLine(args);
}
