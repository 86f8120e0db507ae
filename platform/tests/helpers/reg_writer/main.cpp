// reg_writer <HKCU|HKLM|HKCR> <key> <command> [arguments]
//   set-dword <name> <number>     set-sz <name> <text>     create-key
//   set-many <prefix> <count>     sets the REG_DWORD values <prefix>0 .. <prefix>(count-1) to their index
// Exits 0 on success, else 1 after printing the registry error. Arguments are ASCII.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <win/registry.h>

namespace {

// Each byte becomes one wide character, with no decoding, so only ASCII arguments come out as
// typed.
std::wstring Wide(const char* s) {
  return std::wstring(s, s + strlen(s));
}

// The match is exact and case-sensitive; whatever is neither HKLM nor HKCR selects HKCU.
HKEY Root(const char* name) {
  if (!strcmp(name, "HKLM"))
    return HKEY_LOCAL_MACHINE;
  if (!strcmp(name, "HKCR"))
    return HKEY_CLASSES_ROOT;
  return HKEY_CURRENT_USER;
}

int Fail(const char* what, LONG rc) {
  fprintf(stderr, "reg_writer: %s failed with %ld\n", what, long(rc));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return Fail("usage", ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  // The key is opened or made before the command is looked at, so create-key needs no branch of
  // its own.
  LONG rc =
      RegCreateKeyExW(Root(argv[1]), Wide(argv[2]).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS)
    return Fail("RegCreateKeyExW", rc);
  std::string command = argv[3];
  if (command == "set-dword" && argc == 6) {
    // Base 0 lets the prefix choose the radix: "16" and "0x10" both store 16, while "010" stores
    // 8.
    DWORD v = DWORD(strtoul(argv[5], nullptr, 0));
    rc = RegSetValueExW(key, Wide(argv[4]).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  } else if (command == "set-sz" && argc == 6) {
    std::wstring text = Wide(argv[5]);
    // The size is in bytes and counts the terminator: "abc" is passed as 4 * sizeof(wchar_t).
    rc = RegSetValueExW(key, Wide(argv[4]).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        DWORD((text.size() + 1) * sizeof(wchar_t)));
  } else if (command == "set-many" && argc == 6) {
    int count = atoi(argv[5]);
    // The first failed write ends the loop and its code is what gets reported; a count of 0 writes
    // nothing and succeeds.
    for (int i = 0; i < count && rc == ERROR_SUCCESS; ++i) {
      DWORD v = DWORD(i);
      std::wstring name = Wide(argv[4]) + std::to_wstring(i);
      rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    }
  } else if (command != "create-key") {
    // A known command with the wrong number of arguments ends here too.
    rc = ERROR_INVALID_PARAMETER;
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : Fail(argv[3], rc);
}
