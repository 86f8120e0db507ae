#pragma once
// The proxy list text of the system settings ("http=h:p;https=h:p;socks=h:p" or a bare "h:p").
#include <CantixCommon/Proxy_Util.h>

#include <string>

namespace Util::SystemAPI {

// "server:port" with 1 < port < 65535.
bool String2IPPort(const std::wstring& text, std::wstring& server, unsigned short& port);
// Fills `out` from the first usable entry (a constructed record when it cannot be split); always true.
bool ParseProxyString(const std::wstring& text, Proxy_Util& out);

}  // namespace Util::SystemAPI
