// regsvr32 [/u] [/s] [/i[:cmdline]] [/n] <library>
// Loads the library by its absolute path and calls DllRegisterServer (DllUnregisterServer with /u). /i calls
// DllInstall(TRUE, cmdline) after it (DllInstall(FALSE, cmdline) before it with /u); /n with /i skips the
// register call. /s prints nothing. Exit codes: 0 done, 1 bad arguments, 3 the library did not load, 4 an entry
// point is missing, 5 an entry point failed.
#include <stdio.h>

#include <string>

#include <win/com.h>
#include <win/module.h>
#include <win/text.h>

namespace {

bool g_silent = false;

int Say(int code, const std::string& line) {
  if (!g_silent)
    fprintf(code == 0 ? stdout : stderr, "regsvr32: %s\n", line.c_str());
  return code;
}

bool EqualNoCase(const std::string& a, const char* b) {
  return win::CompareNoCase(win::Utf8ToWide(a), win::Utf8ToWide(b)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, install = false, noRegister = false;
  std::string installLine, library;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && library.empty() && arg.find('/', 1) == std::string::npos) {
      std::string sw = arg.substr(1);
      if (EqualNoCase(sw, "u")) {
        unregister = true;
      } else if (EqualNoCase(sw, "s")) {
        g_silent = true;
      } else if (EqualNoCase(sw, "n")) {
        noRegister = true;
      } else if (EqualNoCase(sw, "i") || (sw.size() > 2 && EqualNoCase(sw.substr(0, 2), "i:"))) {
        install = true;
        installLine = sw.size() > 2 ? sw.substr(2) : std::string();
      } else {
        return Say(1, "unknown switch " + arg);
      }
    } else if (library.empty()) {
      library = arg;
    } else {
      return Say(1, "one library at a time");
    }
  }
  if (library.empty() || (noRegister && !install))
    return Say(1, "usage: regsvr32 [/u] [/s] [/i[:cmdline]] [/n] <library>");
  // Only an absolute path: a bare name must never be looked for where the current folder could supply it.
  if (library[0] != '/')
    return Say(1, library + ": give the library's absolute path");

  CoInitialize(nullptr);
  int code = 0;
  HMODULE module = LoadLibraryW(win::Utf8ToWide(library).c_str());
  if (!module) {
    code = Say(3, library + ": the library did not load");
  } else {
    using Server = HRESULT (*)();
    using Install = HRESULT (*)(BOOL, LPCWSTR);
    const char* serverName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto server = reinterpret_cast<Server>(GetProcAddress(module, serverName));
    auto installer = reinterpret_cast<Install>(GetProcAddress(module, "DllInstall"));
    std::wstring line = win::Utf8ToWide(installLine);
    if ((!noRegister && !server) || (install && !installer)) {
      code = Say(4, library + ": " + (install && !installer ? "DllInstall" : serverName) + " is missing");
    } else {
      HRESULT hr = S_OK;
      if (unregister && install)
        hr = installer(FALSE, line.c_str());
      if (SUCCEEDED(hr) && !noRegister)
        hr = server();
      if (SUCCEEDED(hr) && install && !unregister)
        hr = installer(TRUE, line.c_str());
      char text[32];
      snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
      code = FAILED(hr) ? Say(5, library + ": failed with " + text)
                        : Say(0, library + (unregister ? ": unregistered" : ": registered"));
    }
    FreeLibrary(module);
  }
  CoUninitialize();
  return code;
}
