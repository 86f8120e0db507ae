// A command line from outside, split by the Windows rules and fed to the parser as the client does (one leading
// '-' or '/' stripped marks a switch); the first byte picks the narrow or the wide entry.
#include <cstdint>
#include <string>

#include <CantixCommon/CZLCommandLineInfo.h>
#include <win/process.h>
#include <win/text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::wstring line = win::MultiByteToWide(bytes, CP_ACP);
  std::vector<std::wstring> args = win::CommandLineToArgv(line);
  CZLCommandLineInfo info;
  for (size_t i = 1; i < args.size(); ++i) {
    std::wstring a = args[i];
    bool flag = !a.empty() && (a[0] == L'-' || a[0] == L'/');
    if (flag)
      a.erase(0, 1);
    bool last = i + 1 == args.size();
    if (data[0] & 1)
      info.ParseParam(win::WideToMultiByte(a, CP_ACP).c_str(), flag, last);
    else
      info.ParseParam(a.c_str(), flag, last);
  }
  CZLCommandLineInfo copy = info;
  (void)copy;
  return 0;
}
