#pragma once
// Proxy detection behind the generic front end: key is the URL, value the proxy record (stored as JSON text).
// One process-wide instance holding nothing but its virtual table.
#include "AsyncAPI/CAsyncAPIBaseImpl.h"

#include <CantixCommon/Proxy_Util.h>

#include <string>

class CAsyncAutoDetectIEProxy : public CAsyncAPIBaseImpl<std::wstring, Util::Proxy_Util> {
 public:
  static CAsyncAutoDetectIEProxy& Instance();

  std::wstring GetApiClassName() override;
  bool ParseWStringToValue(const std::wstring& text, Util::Proxy_Util& value) override;
  bool ParseValueToWString(const Util::Proxy_Util& value, std::wstring& text) override;
  bool ParseWStringToKey(const std::wstring& text, std::wstring& key) override;
  bool ParseKeyToWString(const std::wstring& key, std::wstring& text) override;
  bool GetResultFromAPI(const std::wstring& url, Util::Proxy_Util& value) override;
};
