#pragma once
// The service's side of the SDK stand-in, for tests: what the client handed the SDK, and the SDK's calls of the
// client's callbacks. Nothing of the client uses this header.
#include <NimboSDK/NimboSDK.h>

namespace nimbo_test {

struct Seen {
  bool initialised = false;
  AppInfo app;
  std::string debugIp;
  uint16_t debugPort = 0;
  int registerCount = 0;
  int clearCookieCount = 0;
  bool hasPushCallback = false;
};
Seen What(NimboSDK& sdk);

// The carrier getWWANCarrierByClientInfo answers (for every SDK object; NimboCarrierUnknown by default).
void SetCarrier(NimboCarrierType carrier);
// Calls the push callback set with setPushCallback; false when none is set.
bool DeliverPush(NimboSDK& sdk, const std::string& command, const std::string& data);
// Answers the registration: 0 success, 1 failure (with `error`), 2 time-out; false without a registration.
bool AnswerRegister(NimboSDK& sdk, int outcome, const NimboError& error = {});

}  // namespace nimbo_test
