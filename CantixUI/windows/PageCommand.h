#pragma once
// One page command as the service's pages send it: {"cmd":{"value":"1074","version":..,"subcmd":{"value":name,
// "callback":function,"data":{..}}}}. Parse answers false for an empty or unparsable text and for another family
// than "1074". Answer wraps data in the pages' answer form with every "\r\n" removed.
#include <json/value.h>

#include <win/cstring.h>
#include "CantixInterface_Common.h"

class CPageCommand {
 public:
  bool Parse(const CStringW& text);
  CStringW name;
  CStringW callback;
  Json::Value data;
  // The string value of a data key (UTF-8 turned wide); empty when missing or not a string.
  CStringW Text(const char* key) const;
  // An integer data key, 0 when it is not a JSON integer.
  int Int(const char* key) const;

  static CStringW Answer(const CStringW& data, int code = 0, const wchar_t* message = L"OK");
  // The page command record of host event 10063; null for other events, and (after the guard line of `source`)
  // for a window without host object.
  static const HBHostXmlCmd* FromHostEvent(bool hasHost, const wchar_t* source, long eventId, void* data);
  // False (logged as "<window>::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, ...") for a negative identifier.
  static bool IdentifierValid(const wchar_t* window, int identifier, const CStringW& command);
  static CStringW WithoutCrLf(CStringW text);
};
