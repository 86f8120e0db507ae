#pragma once
// The login library as the client reaches it: its class object (DllGetClassObject of libCantixLogin.so) serves
// the login host class with ILoginHost (declared with the global getters). What the host was asked is kept
// for the process and can be read back through CantixLogin_GetRecord.
#include <win/com.h>

inline constexpr GUID CLSID_CantixLoginHost = win::GuidFromLiteral("{8C3A1F52-7E4B-4D69-A0B8-5F2E6C9D1A37}");

struct CantixLoginRecord {
  long showLoginCalls;
  long exitCalls;
  long lastExitReason;  // -1 before the first OnExit
};

extern "C" void CantixLogin_GetRecord(CantixLoginRecord* record);
typedef void (*PFNCANTIXLOGINGETRECORD)(CantixLoginRecord* record);
