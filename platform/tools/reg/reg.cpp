// reg add <key> /v <name> /d <text> [/t REG_SZ] [/f]
// Writes a string value under HKEY_CURRENT_USER ("HKCU\..." or "HKEY_CURRENT_USER\..."), making the key; an
// existing value is replaced (/f is accepted: nothing asks here). Exit codes: 0 done, 1 bad arguments or a
// failed write.
#include <stdio.h>

#include <string>

#include <win/registry.h>
#include <win/text.h>

namespace {

int Usage(const char* why) {
  fprintf(stderr, "reg: %s\nusage: reg add HKCU\\<key> /v <name> /d <text> [/t REG_SZ] [/f]\n", why);
  return 1;
}

bool Is(const std::wstring& a, const wchar_t* b) {
  return win::CompareNoCase(a, b) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !Is(win::Utf8ToWide(argv[1]), L"add"))
    return Usage("only \"add\" is offered");
  std::wstring key = win::Utf8ToWide(argv[2]);
  std::wstring name, data;
  bool haveName = false, haveData = false;
  for (int i = 3; i < argc; ++i) {
    std::wstring sw = win::Utf8ToWide(argv[i]);
    if ((Is(sw, L"/v") || Is(sw, L"/d") || Is(sw, L"/t")) && i + 1 < argc) {
      std::wstring value = win::Utf8ToWide(argv[++i]);
      if (Is(sw, L"/v")) {
        name = value;
        haveName = true;
      } else if (Is(sw, L"/d")) {
        data = value;
        haveData = true;
      } else if (!Is(value, L"REG_SZ")) {
        return Usage("only REG_SZ values are offered");
      }
    } else if (!Is(sw, L"/f")) {
      return Usage("unknown argument");
    }
  }
  if (!haveName || !haveData)
    return Usage("/v and /d are needed");
  std::wstring sub;
  for (const wchar_t* root : {L"HKCU\\", L"HKEY_CURRENT_USER\\"}) {
    std::wstring prefix = root;
    if (key.size() > prefix.size() && Is(key.substr(0, prefix.size()), root))
      sub = key.substr(prefix.size());
  }
  if (sub.empty())
    return Usage("the key must lie under HKEY_CURRENT_USER");
  HKEY handle = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
  if (status != ERROR_SUCCESS) {
    fprintf(stderr, "reg: the value could not be written (error %ld)\n", static_cast<long>(status));
    return 1;
  }
  return 0;
}
