/*
 * Runs a Python HTTP server for tests and reads back the requests it left as files in the capture
 * folder.
 */
#include "testing/peers/PyServerPeer.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "peers/ProbeIo.h"

namespace vocora::testing::peers {
namespace {

// Debian's interpreter first: a developer's PATH may lead to another one.
std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"})
    if (access(candidate, X_OK) == 0)
      return candidate;
  // With neither present a path is still returned, and Spawn() then reports it as not installed.
  return "/usr/bin/python3";
}

}  // namespace

PyServerPeer::PyServerPeer() : Peer("pyserver") {}

std::vector<std::string> PyServerPeer::Argv() const {
  // -u turns off Python's output buffering, so printed lines reach the log files immediately.
  return {Python(), "-u", VOCORA_PEERS_PYSERVER, "--capture-dir", capture_dir()};
}

bool PyServerPeer::Probe(int fd) const {
  return SendAndExpect(fd, "GET /__peer_ping HTTP/1.0\r\n\r\n", "HTTP/1.1 200");
}

std::vector<std::string> PyServerPeer::Captures() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code passed, a missing folder yields no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(capture_dir(), ec))
    if (entry.path().extension() == ".req")
      names.push_back(entry.path().string());
  // Folder order is unspecified. Names sort as text, so "10.req" comes before "2.req".
  std::sort(names.begin(), names.end());
  std::vector<std::string> captures;
  for (const std::string& name : names)
    captures.push_back(ReadFile(name));
  return captures;
}

}  // namespace vocora::testing::peers
