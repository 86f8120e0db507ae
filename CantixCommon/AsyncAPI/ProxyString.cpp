/*
 * Reduces a proxy list to one type, server and port. The text is cut at semicolons, the first
 * entry of an accepted kind is chosen, and String2IPPort splits that entry at its colon. When the
 * split fails the output is reset to a default record, so a caller learns of failure from the
 * record and not from the return value.
 */
#include "AsyncAPI/ProxyString.h"

#include "AsyncAPI/AsyncApiRuntime.h"

#include <cwchar>
#include <vector>

namespace Util::SystemAPI {

bool String2IPPort(const std::wstring& text, std::wstring& server, unsigned short& port) {
  size_t index = text.find(L':');
  if (index == std::wstring::npos) {
    LogAssert(L"index != std::wstring::npos", __LINE__);
    return false;
  }
  server = text.substr(0, index);
  // Parsing ends at the first non-digit, so "h:8080/x" gives 8080. Text without digits gives 0,
  // which the range check refuses; by then `server` has been written but `port` has not.
  unsigned long value = std::wcstoul(text.c_str() + index + 1, nullptr, 10);
  unsigned short usPort = static_cast<unsigned short>(value);
  if (!(usPort > 1 && usPort < 65535)) {
    LogAssert(L"usPort > 1 && usPort < 65535", __LINE__);
    return false;
  }
  port = usPort;
  return true;
}

bool ParseProxyString(const std::wstring& text, Proxy_Util& out) {
  std::vector<std::wstring> entries;
  for (size_t start = 0;;) {
    size_t semi = text.find(L';', start);
    // A trailing semicolon adds an empty last entry and empty text gives one empty entry, so
    // `entries.back()` below has something to return.
    entries.push_back(text.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start));
    if (semi == std::wstring::npos)
      break;
    start = semi + 1;
  }
  std::wstring chosen;
  int type = Proxy_Util::kNone;
  bool found = false;
  for (const std::wstring& entry : entries) {
    if (entry.find(L"http=") != std::wstring::npos) {
      chosen = entry.substr(entry.size() < 5 ? entry.size() : 5);
      type = Proxy_Util::kHttp;
    } else if (entry.find(L"socks=") != std::wstring::npos) {
      chosen = entry.substr(entry.size() < 6 ? entry.size() : 6);
      type = Proxy_Util::kSocks;
    } else if (entry.find(L"https=") != std::wstring::npos || entry.find(L"ftp=") != std::wstring::npos) {
      continue;
    } else {
      chosen = entry;
      type = Proxy_Util::kHttp;
    }
    found = true;
    break;
  }
  if (!found) {
    // Reached when the list held nothing but https and ftp entries.
    chosen = entries.back();
    type = Proxy_Util::kNone;
  }
  std::wstring server;
  unsigned short port = 0;
  if (chosen.empty()) {
    LogAssert(L"!strServerPort.empty()", __LINE__);
    out = Proxy_Util();
  } else if (!String2IPPort(chosen, server, port)) {
    LogAssert(L"String2IPPort(strServerPort, strServer, usPort)", __LINE__);
    out = Proxy_Util();
  } else {
    out.type = type;
    out.server = server;
    out.port = port;
  }
  return true;
}

}  // namespace Util::SystemAPI
