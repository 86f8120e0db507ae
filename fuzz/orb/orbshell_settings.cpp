// The shell's settings text and proxy text: read twice (as two starts do) and parsed into the proxy record.
#include <stdint.h>
#include <string.h>

#include <string>

#include "AppSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  std::string first = input.substr(0, split);
  // Without a newline the whole input is the first text and the second is empty.
  std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);
  orbshell::AppSettings settings;
  if (settings.Apply(first)) {
    if (settings.app.empty() || settings.storage.empty() || settings.moduleFolder.empty() ||
        settings.webCache != settings.storage + "/.webcache")
      __builtin_trap();
  }
  // Runs on the same object, so it meets whatever the first text left there; either result is
  // accepted.
  settings.Apply(second);
  // The raw first text goes in too, so the proxy parser gets arbitrary bytes whatever the settings
  // made of them.
  for (const std::string& proxy : {settings.proxyText, first}) {
    HTTPProxyInfo record = {};
    orbshell::ProxyBuffers buffers = {};
    orbshell::ParseProxy(proxy, &record, &buffers);
    if (record.kind < 0 || record.kind > 2 || strlen(record.host) > 255 || strlen(record.sixth) > 255 ||
        record.zero != 0)
      __builtin_trap();
  }
  return 0;
}
