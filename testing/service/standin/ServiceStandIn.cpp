#include "testing/service/ServiceStandIn.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "peers/ProbeIo.h"

namespace vocora::testing::service {
namespace {

// Text that does not parse gives null, and members looked up in null are null too, so callers can
// index the result without checking it.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::istringstream stream(text);
  std::string error;
  if (!Json::parseFromStream(builder, stream, &value, &error))
    return Json::Value();
  return value;
}

}  // namespace

ServiceStandIn::ServiceStandIn(ServiceOptions options) : Peer("service"), options_(std::move(options)) {
  // Settled here once, so that Argv(), Catalogue() and catalogue_dir() name the same folder.
  if (options_.catalogue.empty())
    options_.catalogue = DefaultCatalogueDir();
}

std::string ServiceStandIn::DefaultCatalogueDir() {
  return VOCORA_SERVICE_CATALOGUE;
}

std::vector<std::string> ServiceStandIn::Argv() const {
  // -B: the program runs from the source tree, which gets no compiled files.
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   "-B",
                                   "-u",
                                   VOCORA_SERVICE_SCRIPT,
                                   "--state-dir",
                                   dir(),
                                   "--catalogue",
                                   options_.catalogue,
                                   "--max-seconds",
                                   std::to_string(options_.maxSeconds),
                                   "--exit-with-parent"};
  if (options_.strict)
    argv.push_back("--strict");
  // Without the option the program picks the key; vkey() returns the one read from ports.json, so
  // it holds in both cases.
  if (!options_.vkey.empty()) {
    argv.push_back("--vkey");
    argv.push_back(options_.vkey);
  }
  return argv;
}

bool ServiceStandIn::Probe(int fd) const {
  return peers::SendAndExpect(fd, "GET /_control/ping HTTP/1.0\r\n\r\n", "HTTP/1.1 200");
}

bool ServiceStandIn::Start() {
  // Cleared first, so that a failed restart does not leave the ports of the previous run behind.
  ports_ = ServicePorts();
  if (!Peer::Start())
    return false;
  std::string error;
  if (!ReadServicePorts(Path("ports.json"), &ports_, &error)) {
    // ADD_FAILURE() records the failure without leaving the function, so Stop() still runs; the
    // logs are collected before it.
    ADD_FAILURE() << "service stand-in: " << error << "\n" << Logs();
    Stop();
    return false;
  }
  return true;
}

Json::Value ServiceStandIn::Catalogue() const {
  std::ifstream in(options_.catalogue + "/catalogue.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

HttpReply ServiceStandIn::Http(const std::string& listener,
                               const std::string& method,
                               const std::string& target,
                               const std::string& body,
                               const std::string& headers) const {
  return LoopbackHttp(Port(listener), method, target, body, headers);
}

Json::Value ServiceStandIn::Control(const std::string& method,
                                    const std::string& target,
                                    const std::string& body,
                                    int* status) const {
  // port() is the peer's own control port, not a listener looked up in ports_.
  HttpReply reply = LoopbackHttp(port(), method, target, body, "Content-Type: application/json\r\n");
  if (status)
    *status = reply.status;
  return reply.status == 200 ? Parse(reply.body) : Json::Value();
}

int ServiceStandIn::AddFault(const std::string& rule) const {
  Json::Value reply = Control("POST", "/_control/faults", rule);
  // A reply of {"ids": [7]} gives 7. A refusal gives null, hence 0, and so does a reply with any
  // other number of ids.
  return reply["ids"].isArray() && reply["ids"].size() == 1 ? reply["ids"][0].asInt() : 0;
}

bool ServiceStandIn::ClearFaults() const {
  return Control("DELETE", "/_control/faults", "")["ok"].asBool();
}

bool ServiceStandIn::SetConfig(const std::string& values) const {
  // Success is judged by the status alone; the reply's content is not looked at.
  int status = 0;
  Control("POST", "/_control/config", values, &status);
  return status == 200;
}

bool ServiceStandIn::Reset() const {
  return Control("POST", "/_control/reset", "")["ok"].asBool();
}

Json::Value ServiceStandIn::Requests(int since) const {
  return Control("GET", "/_control/requests?since=" + std::to_string(since), "")["requests"];
}

Json::Value ServiceStandIn::Uploads() const {
  return Control("GET", "/_control/uploads", "")["uploads"];
}

bool ServiceStandIn::Shutdown() const {
  return Control("POST", "/_control/shutdown", "")["ok"].asBool();
}

}  // namespace vocora::testing::service
