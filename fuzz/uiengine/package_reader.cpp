// A UI package from outside bytes: opened with its directory checks, every entry read (each read bounded by the
// directory and checked by its CRC), and string tables parsed. Nothing may crash, leak or read out of bounds,
// and what the reader accepts must keep its promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/TpcPackage.h"
#include "strings/StringTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring error;
  auto package = nvcommon::TpcPackage::OpenBytes(std::vector<uint8_t>(data, data + size), &error);
  if (!package)
    return 0;
  const std::vector<std::wstring> names = package->Names();
  if (names.size() > nvcommon::TpcPackage::kMaxEntries)
    std::abort();
  for (const std::wstring& name : names) {
    // The naming rules: relative, no ".." component, no ":" or "\\" left.
    if (name.empty() || name[0] == L'/' || name.find(L':') != std::wstring::npos ||
        name.find(L'\\') != std::wstring::npos || (L"/" + name + L"/").find(L"/../") != std::wstring::npos)
      std::abort();
    uint64_t claimed = 0;
    if (!package->HasFile(name) || !package->FileSize(name, &claimed) || claimed > nvcommon::TpcPackage::kMaxEntrySize)
      std::abort();
    std::vector<uint8_t> bytes;
    if (!package->Read(name, &bytes, &error))
      continue;
    if (bytes.size() != claimed)
      std::abort();  // a read gives exactly what the directory says
    if (name.rfind(L"strings/", 0) == 0) {
      std::vector<std::pair<std::wstring, std::wstring>> strings;
      nvcommon::StringTables::Parse(std::string(bytes.begin(), bytes.end()), &strings, &error);
    }
  }
  return 0;
}
