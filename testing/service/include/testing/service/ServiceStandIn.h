#pragma once
// The local stand-in of the whole service (testing/service/vocora_service.py) as a test peer: Start() runs it on
// 127.0.0.1 in a state folder of its own, waits until its control port answers and reads ports.json; Stop() (also
// the destructor) ends it and every process it started. It also ends by itself when the test program is gone
// or after ServiceOptions::maxSeconds. Used from the test's thread only.
//
//   ServiceStandIn service;
//   ASSERT_TRUE(service.Start());
//   service.AddFault(R"({"listener": "cdn1", "mode": "refuse"})");
//   ... point the client at it: SeedClientConfig(service.ports(), {}, &error) ...
//   Json::Value log = service.Requests();
#include <json/json.h>

#include <string>

#include "testing/peers/Peer.h"
#include "testing/service/ServiceSeed.h"

namespace vocora::testing::service {

struct ServiceOptions {
  bool strict = false;    // tracks need the right vkey, guid and fromtag
  int maxSeconds = 600;   // ends by itself after this long
  std::string vkey;       // empty: a new one per start
  std::string catalogue;  // empty: the demo catalogue of the build tree
};

class ServiceStandIn : public peers::Peer {
 public:
  explicit ServiceStandIn(ServiceOptions options = {});

  bool Start();

  const ServicePorts& ports() const { return ports_; }
  uint16_t Port(const std::string& listener) const { return ports_.Port(listener); }
  std::string Url(const std::string& listener) const { return ports_.Url(listener); }
  const std::string& vkey() const { return ports_.vkey; }
  const std::string& catalogue_dir() const { return options_.catalogue; }
  // catalogue.json of the catalogue served (null when unreadable).
  Json::Value Catalogue() const;
  static std::string DefaultCatalogueDir();

  // One request to a listener.
  HttpReply Http(const std::string& listener,
                 const std::string& method,
                 const std::string& target,
                 const std::string& body = std::string(),
                 const std::string& headers = std::string()) const;

  // The control port. AddFault returns the rule's id, or 0 when the stand-in refused it.
  int AddFault(const std::string& rule) const;
  bool ClearFaults() const;
  bool SetConfig(const std::string& values) const;
  bool Reset() const;
  // Requests with a sequence number above `since`, and uploads; null on failure.
  Json::Value Requests(int since = 0) const;
  Json::Value Uploads() const;
  // Asks the stand-in to end (it exits on its own shortly after); Stop() still reaps it.
  bool Shutdown() const;

 protected:
  bool WriteConfig(std::string* error) override { return true; }
  std::vector<std::string> Argv() const override;
  bool Probe(int fd) const override;
  bool ReportsOwnPort() const override { return true; }

 private:
  Json::Value Control(const std::string& method,
                      const std::string& target,
                      const std::string& body,
                      int* status = nullptr) const;

  ServiceOptions options_;
  ServicePorts ports_;
};

}  // namespace vocora::testing::service
