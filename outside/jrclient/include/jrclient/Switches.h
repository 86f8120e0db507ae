#pragma once
// The engine's command-line switches: which ones reach chromium. The page host's AppendSwitch keeps every
// switch; the helper program passes only those classed kPass, the library logs the rest when it starts a group.
#include <string>
#include <vector>

namespace jrclient {

enum class SwitchUse {
  kPass,     // handed to chromium: the proxy switches
  kEngine,   // read by the engine itself: "--cache_path=" (the user-data folder), "--off-screen-frame-rate="
  kLogOnly,  // known and without effect here: "--disable-direct-write", "--melodex-guard", "--client-id="
  kDrop,     // unknown: logged and dropped
};

SwitchUse ClassifySwitch(const std::string& sw);
// The switch as chromium gets it: quotes around a proxy value are removed (no shell reads this command
// line); empty when the value holds blanks or control characters.
std::string ChromiumForm(const std::string& sw);

// The fixed switches of every engine process (headless, no GPU, no background traffic, no QUIC, no error-page
// reloads, the pipe), for a user-data folder; --no-sandbox only when running as root.
std::vector<std::string> BaseChromiumArgs(const std::string& userDataDir);
// The chromium to run: $VOCORA_CHROMIUM when it names an executable file, else "chromium" or "chromium-browser"
// found on PATH (Debian's launcher script is skipped for the program it starts, /usr/lib/<name>/<name>). Empty
// when none is found.
std::string FindChromium();

}  // namespace jrclient
