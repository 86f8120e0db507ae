/*
 * Finds the proxy for a URL from environment variables. The URL's scheme picks the variable,
 * all_proxy is the fallback, and a host matched by no_proxy gets no proxy. What remains is
 * stripped to host and port and given the prefix that ParseProxyString looks for.
 */
#include "AsyncAPI/SystemProxySettings.h"

#include <win/text.h>

#include <cstdlib>
#include <cwctype>

namespace Util::SystemAPI {

namespace {

std::wstring Lower(std::wstring s) {
  for (auto& c : s)
    c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// A variable that is set but empty counts as unset, so the upper-case name is still tried.
std::wstring Env(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    if (v && *v)
      return win::Utf8ToWide(v);
  }
  return {};
}

// The host of a URL, lower case, without user, port or path.
std::wstring HostOf(const std::wstring& url) {
  size_t start = url.find(L"://");
  start = start == std::wstring::npos ? 0 : start + 3;
  size_t end = url.find_first_of(L"/?#", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  if (size_t at = authority.rfind(L'@'); at != std::wstring::npos)
    authority.erase(0, at + 1);
  // An IPv6 literal holds colons of its own, so it is cut after the bracket: "[::1]:80" gives
  // "[::1]".
  if (!authority.empty() && authority[0] == L'[')
    return Lower(authority.substr(0, authority.find(L']') + 1));
  return Lower(authority.substr(0, authority.find(L':')));
}

bool Bypassed(const std::wstring& host, const std::wstring& noProxy) {
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(L',', start);
    std::wstring item = noProxy.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    // After the last item, start is put past the end of the text, which ends the loop.
    start = comma == std::wstring::npos ? noProxy.size() + 1 : comma + 1;
    while (!item.empty() && std::iswspace(item.front()))
      item.erase(0, 1);
    while (!item.empty() && std::iswspace(item.back()))
      item.pop_back();
    item = Lower(item);
    if (item.empty())
      continue;
    if (item == L"*")
      return true;
    if (item.front() == L'.')
      item.erase(0, 1);
    // The added dot keeps matches on label borders: "example.com" covers "a.example.com" but not
    // "notexample.com".
    if (host == item || (host.size() > item.size() && host.ends_with(L"." + item)))
      return true;
  }
  return false;
}

}  // namespace

bool ReadSystemProxyForUrl(const std::wstring& url, std::wstring* proxyList) {
  bool https = Lower(url.substr(0, 8)) == L"https://";
  std::wstring value = https ? Env("https_proxy", "HTTPS_PROXY") : Env("http_proxy", "HTTP_PROXY");
  if (value.empty())
    value = Env("all_proxy", "ALL_PROXY");
  if (value.empty() || Bypassed(HostOf(url), Env("no_proxy", "NO_PROXY")))
    return false;
  std::wstring scheme = L"http";
  if (size_t sep = value.find(L"://"); sep != std::wstring::npos) {
    scheme = Lower(value.substr(0, sep));
    value.erase(0, sep + 3);
  }
  // Credentials are not part of the answer (and never logged).
  if (size_t end = value.find_first_of(L"/?#"); end != std::wstring::npos)
    value.erase(end);
  if (size_t at = value.rfind(L'@'); at != std::wstring::npos)
    value.erase(0, at + 1);
  bool socks = scheme.starts_with(L"socks");
  if (value.find(L':') == std::wstring::npos)
    value += socks ? L":1080" : (scheme == L"https" ? L":443" : L":80");
  *proxyList = (socks ? L"socks=" : L"http=") + value;
  return true;
}

}  // namespace Util::SystemAPI
