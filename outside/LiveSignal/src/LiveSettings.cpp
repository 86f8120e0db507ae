/*
 * Finds, checks and replaces the settings file. Reader and writer both get the path from
 * LiveSettingsPath, so they meet at the same file as long as the environment is the same. The
 * reader fills the caller's struct only after the required fields have passed, and the writer
 * builds a temporary file beside the target and renames it into place.
 */
#include "LiveSignal/LiveSettings.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <json/json.h>

namespace livesig {

std::string LiveSettingsPath() {
  const char* config = getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative or empty value is ignored, as the XDG rules ask, and HOME is used instead.
  if (config && *config == '/') {
    base = config;
  } else {
    const char* home = getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/norvane-live/settings.json";
}

bool ReadLiveSettings(LiveSettings* settings) {
  std::ifstream in(LiveSettingsPath(), std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().size() > 64 * 1024)
    return false;
  Json::Value doc;
  Json::CharReaderBuilder builder;
  std::istringstream stream(text.str());
  std::string error;
  if (!Json::parseFromStream(builder, stream, &doc, &error) || !doc.isObject())
    return false;
  const Json::Value& signal = doc["signal"];
  if (!signal.isObject() || !signal["host"].isString() || !signal["port"].isInt())
    return false;
  int port = signal["port"].asInt();
  // The range is checked on the int, before narrowing: 65537 cast to 16 bits would pass as port 1.
  if (signal["host"].asString() != "127.0.0.1" || port <= 0 || port > 65535)
    return false;
  settings->host = "127.0.0.1";
  settings->port = static_cast<uint16_t>(port);
  // The log folder is optional, so a missing or non-text value becomes empty and does not fail the
  // read.
  settings->logDir = doc["log_dir"].isString() ? doc["log_dir"].asString() : std::string();
  return true;
}

bool WriteLiveSettings(const LiveSettings& settings, std::string* error) {
  std::string path = LiveSettingsPath();
  std::string folder = path.substr(0, path.rfind('/'));
  std::string parent = folder.substr(0, folder.rfind('/'));
  // The result is not checked because the parent usually exists; if it is really absent, the next
  // mkdir fails and reports it.
  mkdir(parent.c_str(), 0700);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + folder;
    return false;
  }
  Json::Value doc;
  doc["signal"]["host"] = settings.host;
  doc["signal"]["port"] = settings.port;
  doc["log_dir"] = settings.logDir;
  std::string text = Json::writeString(Json::StreamWriterBuilder(), doc) + "\n";
  std::string temp = path + ".tmp";
  // O_TRUNC reuses a temporary file left by an interrupted run, and O_NOFOLLOW refuses a symbolic
  // link in its place.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp;
    return false;
  }
  // A short write counts as failure. The fsync comes before the rename so that the final name does
  // not point at data that never reached the disk.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace livesig
