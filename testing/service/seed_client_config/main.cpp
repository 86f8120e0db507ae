// seed_client_config: points the client of the current HOME at a running local stand-in of the service.
//
//   HOME=<test home> seed_client_config <state dir of the stand-in> [--last-login <uid>] [--cdn-info]
//
// It reads <state dir>/ports.json and writes the client's settings (see testing/service/ServiceSeed.h).
#include <stdio.h>
#include <string.h>
#include <win/module.h>
#include <win/text.h>

#include <string>

#include <CantixCommon/MelodexVersion.h>

#include "testing/service/ServiceSeed.h"

int main(int argc, char** argv) {
  using namespace vocora::testing::service;
  if (argc < 2) {
    fprintf(stderr, "usage: seed_client_config <state dir> [--last-login <uid>] [--cdn-info]\n");
    return 2;
  }
  SeedOptions options;
  for (int i = 2; i < argc; ++i) {
    if (!strcmp(argv[i], "--last-login") && i + 1 < argc) {
      options.lastLoginUid = win::Utf8ToWide(argv[++i]);
    } else if (!strcmp(argv[i], "--cdn-info")) {
      options.cdnInfo = true;
    } else {
      fprintf(stderr, "seed_client_config: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // The version the server configuration file records is this build's, as the client's would be.
  melodex::InitVersionInfo(GetModuleHandleW(nullptr));
  ServicePorts ports;
  std::string error;
  if (!ReadServicePorts(std::string(argv[1]) + "/ports.json", &ports, &error) ||
      !SeedClientConfig(ports, options, &error)) {
    fprintf(stderr, "seed_client_config: %s\n", error.c_str());
    return 1;
  }
  printf("seeded: services at %s\n", ports.Url("api").c_str());
  return 0;
}
