#pragma once
// Points a client at a running local stand-in of the service (testing/service/vocora_service.py): reads the
// ports.json it writes and stores the client's settings for it in the configuration of the current HOME.
//
// What SeedClientConfig writes, all through CantixCommon:
//   - "SERVER_": every host of <CantixCommon/ServiceNames.h> on its listener (mail excepted: the stand-in has no
//     mail server, so the mail host keeps its placeholder), the page hosts with 127.0.0.1 added (its pages may
//     send page commands), and the two upload time-outs;
//   - CantixNimboDataInfo.xml in the user data folder: "VocoraVersion"/"Version", then every domain of the
//     stand-in's own server-configuration reply (its "PcConfig" pages, "Upload"/"BackupIp0" = the second upload
//     listener as host:port), so the seeded file is what the service would configure;
//   - optionally "LastLogin_"/"LastLoginUid" and the "CDN_"/"CdnInfo" record (final host cdn1).
// The store is saved before it returns. Use it from one thread; the store itself takes its own lock.
#include <stdint.h>

#include <map>
#include <string>

namespace vocora::testing::service {

struct HttpReply {
  int status = 0;                              // 0: no reply (connection failed or cut before the head)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One request over a new connection to 127.0.0.1:port ("Connection: close"); `headers` are extra lines, each
// ending in CRLF. The body is read up to its Content-Length, or to the end of the connection.
HttpReply LoopbackHttp(uint16_t port,
                       const std::string& method,
                       const std::string& target,
                       const std::string& body = std::string(),
                       const std::string& headers = std::string(),
                       int timeoutMs = 10000);

struct ServicePorts {
  std::string host;                       // always 127.0.0.1
  std::map<std::string, uint16_t> ports;  // listener name -> port
  std::string vkey;
  bool strict = false;

  uint16_t Port(const std::string& listener) const;
  // "http://127.0.0.1:<port>" of the listener; empty when there is no such listener.
  std::string Url(const std::string& listener) const;
};

// Reads <state dir>/ports.json. False (and the reason) when it is missing, unreadable or names a host other
// than 127.0.0.1.
bool ReadServicePorts(const std::string& path, ServicePorts* ports, std::string* error);

struct SeedOptions {
  int uploadConnectTimeOutSeconds = 3;
  int uploadTimeOutSeconds = 5;
  std::wstring lastLoginUid;  // written when not empty
  bool cdnInfo = false;
};

bool SeedClientConfig(const ServicePorts& ports, const SeedOptions& options, std::string* error);

}  // namespace vocora::testing::service
