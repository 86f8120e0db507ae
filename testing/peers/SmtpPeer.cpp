/*
 * Runs a scripted SMTP server for tests, configured entirely through its command line, and reads
 * back what it recorded. Messages are files in the capture folder, and ended sessions are counted
 * from a log beside them.
 */
#include "testing/peers/SmtpPeer.h"

#include <algorithm>
#include <filesystem>

namespace vocora::testing::peers {

SmtpPeer::SmtpPeer(SmtpOptions options) : Peer("smtp"), options_(std::move(options)) {}

std::vector<std::string> SmtpPeer::Argv() const {
  std::string mechanisms;
  // Joins the names with commas: PLAIN and LOGIN become "PLAIN,LOGIN". An empty list passes an
  // empty argument.
  for (const std::string& m : options_.mechanisms)
    mechanisms += (mechanisms.empty() ? "" : ",") + m;
  return {"/usr/bin/python3", "-u", VOCORA_PEERS_SMTPPEER, "--cert", options_.cert_path, "--key", options_.key_path,
          "--capture-dir", capture_dir(), "--user", options_.user, "--password", options_.password,
          "--realm", options_.realm, "--mechanisms", mechanisms, "--tls", options_.tls};
}

bool SmtpPeer::Probe(int fd) const {
  // The port is the server's own (checked by the caller); a TLS handshake here would only repeat what every
  // test's first connection does.
  return fd >= 0;
}

std::vector<std::string> SmtpPeer::Messages() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(capture_dir(), ec))
    if (entry.path().extension() == ".json")
      names.push_back(entry.path().string());
  // Sorting by name gives a repeatable order, which folder iteration does not promise.
  std::sort(names.begin(), names.end());
  std::vector<std::string> records;
  for (const std::string& name : names)
    records.push_back(ReadFile(name));
  return records;
}

int SmtpPeer::Quits() const {
  // A missing log reads as empty and counts as 0; a last line without its newline is not counted.
  const std::string log = ReadFile(capture_dir() + "/quits.log");
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

}  // namespace vocora::testing::peers
