/*
 * Turns the settings text into names and folders by plain substring search rather than by parsing
 * it. Apply reads the raw values, normalises app, then derives the storage, module and web cache
 * folders from it. ParseProxy runs separately on the stored proxy text and leaves the record
 * pointing into the caller's buffers, which must outlive it.
 */
#include "AppSettings.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

namespace orbshell {

bool ReadSettingsKey(std::string_view text, std::string_view key, std::string* out) {
  size_t at = text.find(key);
  if (at == std::string_view::npos)
    return false;
  size_t open = text.find('"', at);
  if (open == std::string_view::npos)
    return false;
  size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos)
    return false;
  *out = std::string(text.substr(open + 1, close - open - 1));
  return true;
}

bool AppSettings::Apply(std::string_view text) {
  ReadSettingsKey(text, "app", &app);
  std::string givenStorage, givenModules;
  // An empty storage value counts as none: it would put the folders at the file system's root.
  bool storageGiven = ReadSettingsKey(text, "storage", &givenStorage) && !givenStorage.empty();
  bool modulesGiven = ReadSettingsKey(text, "dllpath", &givenModules);
  ReadSettingsKey(text, "destipc", &destIPC);
  ReadSettingsKey(text, "srcipc", &srcIPC);
  ReadSettingsKey(text, "proxy", &proxyText);

  std::replace(app.begin(), app.end(), '\\', '/');
  // One trailing slash goes, so "/" ends up empty and is refused below, while "/opt/app//" keeps a
  // slash.
  if (!app.empty() && app.back() == '/')
    app.pop_back();
  if (app.empty())
    return false;

  if (storageGiven) {
    size_t slash = app.rfind('/');
    // With app "C:/apps/demo", storage "D:\data" gives "D:\data/demo.storage"; an app without a
    // slash takes the given folder as it is.
    storage = slash == std::string::npos ? givenStorage : givenStorage + "/" + app.substr(slash + 1) + ".storage";
  } else if (storage.empty()) {
    storage = app + ".storage";
  }
  if (modulesGiven)
    moduleFolder = givenModules;
  if (moduleFolder.empty())
    moduleFolder = app + ".dll";
  webCache = storage + "/.webcache";
  return true;
}

void ParseProxy(const std::string& text, HTTPProxyInfo* record, ProxyBuffers* buffers) {
  char kind[256] = {};
  unsigned int port = 0;
  record->host = buffers->host;
  record->fourth = buffers->fourth;
  record->fifth = buffers->fifth;
  record->sixth = buffers->sixth;
  // Width 255 leaves room for the terminator, and the blank after each comma skips leading spaces
  // but not trailing ones.
  int read = sscanf(text.c_str(), "%255[^,], %255[^,], %u, %255[^,], %255[^,], %255[^,]", kind, buffers->host,
                    &port, buffers->fourth, buffers->fifth, buffers->sixth);
  if (read < 3) {
    record->kind = 0;
    return;
  }
  if (strcasecmp(kind, "HTTP") == 0)
    record->kind = 1;
  else if (strcasecmp(kind, "SOCKS5") == 0)
    record->kind = 2;
  else
    record->kind = 0;
  // Keeps the low 16 bits: 70000 becomes 4464.
  record->port = static_cast<uint16_t>(port & 0xFFFF);
  record->zero = 0;
}

}  // namespace orbshell
