#pragma once
// Internal: the shell's settings and the proxy text, read without side effects (the fuzz target calls them).
#include <string>
#include <string_view>

#include <orbHTTPClient/orbHTTPClient.h>

namespace orbshell {

// The value of a key: the text between the first double quote at or after the first occurrence of the key's
// letters and the next double quote. False (out unchanged) when the key or a quote is missing.
bool ReadSettingsKey(std::string_view text, std::string_view key, std::string* out);

class AppSettings {
 public:
  // Reads the keys and derives what depends on them; what the text does not name stays as it was. False when
  // the app value is empty: nothing is derived then.
  bool Apply(std::string_view text);

  const std::string configFile = "app.xml";
  std::string app;
  std::string storage;
  std::string webCache;
  std::string moduleFolder;
  std::string srcIPC;
  std::string destIPC;
  std::string proxyText;
};

// Four 256-byte buffers behind a proxy record.
struct ProxyBuffers {
  char host[256];
  char fourth[256];
  char fifth[256];
  char sixth[256];
};

// Fills a zeroed record from "kind, host, port, fourth, fifth, sixth"; kind 0 (no proxy) unless at least kind,
// host and port are read.
void ParseProxy(const std::string& text, HTTPProxyInfo* record, ProxyBuffers* buffers);

}  // namespace orbshell
