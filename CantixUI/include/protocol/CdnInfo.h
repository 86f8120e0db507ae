#pragma once
// The CDN record: the candidate download servers, the key and tag that go into every download URL, the file-name
// prefixes and suffixes, and the server that won the last speed race. Filled from the CDN-information reply (which
// carries no final host) and from the stored copy; read by every song download, which copies it whole. Plain
// values; the reserved map is never filled (its pointers are not owned).
#include <vector>
#include <map>

#include <win/cstring.h>

struct CdnInfo {
  int iResultTag = 0;  // nothing sets it
  int iCode = 0;
  int iSubCode = 0;
  CStringW strMessage;
  int iDefault = 0;
  int hTask = 0;
  std::vector<CStringW> vecVctServer;  // URL prefixes ending in "/", in the service's order
  CStringW strServerCheck;
  CStringW strTestFile2;  // never filled
  CStringW strTestFileWifi;  // the test file's path below a server
  CStringW strVKey;
  int iFromTag = 0;
  CStringW strCantixPrefix;
  CStringW strCantixSuffix;
  CStringW strNotePrefix;
  CStringW strNoteSuffix;
  std::map<CStringW, void*> mapReserved;
  CStringW strFinalHost;
};
