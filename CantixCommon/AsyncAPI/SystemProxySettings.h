#pragma once
// The system proxy settings of this platform: the proxy environment variables (lower case before upper case)
// stand in for the browser's settings. Auto-configuration scripts are not read.
#include <string>

namespace Util::SystemAPI {

// The fixed proxy for `url` as a proxy list entry ("http=host:port" or "socks=host:port"); false when the
// environment names no proxy for it (none set, or its host is listed in no_proxy).
bool ReadSystemProxyForUrl(const std::wstring& url, std::wstring* proxyList);

}  // namespace Util::SystemAPI
