// Ini file bytes through the parser and its lookups.
#include <CantixCommon/CIniFileParser.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Writes the input to a scratch file, parses it by path and, if that succeeds, runs two lookups
// and clears a copy, ignoring their results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process; the pid keeps parallel runs apart, as in /tmp/fuzz_ini_42.ini.
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/fuzz_ini_" + std::to_string(getpid()) + ".ini";
  }();
  // Truncates, so no tail of a longer previous input remains.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  CIniFileParser parser;
  std::wstring wide(path.begin(), path.end());
  if (parser.ParseIniFile(wide.c_str())) {
    parser.GetStrValue(L"", L"a", nullptr);
    parser.GetIntValue(L"Cache", L"Path", 0);
    CIniFileParser copy = parser;
    copy.Clear();
  }
  return 0;
}
