#pragma once
// The live-room SDK stand-ins' own settings file: where the signalling listens and where the daily logs go. The
// service stand-in's seeding writes it into the client's HOME; without it the libraries answer every start and
// login with a network failure, so nothing leaves the machine.
//
// File: $XDG_CONFIG_HOME/norvane-live/settings.json ($HOME/.config when unset), a JSON object
//   {"signal": {"host": "127.0.0.1", "port": <1..65535>}, "log_dir": "<folder>"}
// Only 127.0.0.1 is taken as the signalling host.
#include <stdint.h>

#include <string>

namespace livesig {

struct LiveSettings {
  std::string host;
  uint16_t port = 0;
  std::string logDir;  // may be empty: no log file
};

std::string LiveSettingsPath();
// False when the file is missing or not as above.
bool ReadLiveSettings(LiveSettings* settings);
// Atomic replace (temp, fsync, rename), 0600 in a 0700 folder.
bool WriteLiveSettings(const LiveSettings& settings, std::string* error);

}  // namespace livesig
