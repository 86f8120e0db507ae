#include "SystemProxy.h"

#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cctype>

namespace ZLNetwork {
namespace {

std::string Env(const char* lower, const char* upper) {
  const char* v = getenv(lower);
  if (!v || !*v)
    v = getenv(upper);
  return v ? v : "";
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "scheme://user:pass@host:port/..." into its kind, host and port; false when it has no host or port.
bool ParseProxyUrl(const std::string& text, SystemProxy* out) {
  std::string rest = text;
  int kind = 3;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    std::string name = Lower(rest.substr(0, scheme));
    if (name.rfind("socks", 0) == 0)
      kind = 2;
    else if (name != "http" && name != "https")
      return false;
    rest = rest.substr(scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  size_t at = rest.rfind('@');
  if (at != std::string::npos)
    rest = rest.substr(at + 1);
  size_t colon = rest.rfind(':');
  std::string host = rest.substr(0, colon);
  long port = kind == 2 ? 1080 : 80;
  if (colon != std::string::npos) {
    char* end = nullptr;
    port = strtol(rest.c_str() + colon + 1, &end, 10);
    if (!end || *end || port <= 0 || port > 65535)
      return false;
  }
  if (host.empty())
    return false;
  out->kind = kind;
  out->host = host;
  out->port = static_cast<uint16_t>(port);
  return true;
}

// The host of an "http://" or "https://" URL, lower case, without port.
std::string UrlHost(const std::string& url) {
  std::string rest = url;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos)
    rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos)
    rest = rest.substr(at + 1);
  return Lower(rest.substr(0, rest.find(':')));
}

bool Exempt(const std::string& host) {
  std::string list = Env("no_proxy", "NO_PROXY");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos)
      end = list.size();
    std::string entry = Lower(list.substr(start, end - start));
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry == "*")
      return true;
    if (!entry.empty()) {
      if (entry[0] == '.')
        entry.erase(0, 1);
      if (host == entry ||
          (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
           host[host.size() - entry.size() - 1] == '.'))
        return true;
    }
    start = end + 1;
  }
  return false;
}

std::string Entry(const SystemProxy& p) {
  return p.host + ":" + std::to_string(p.port);
}

}  // namespace

bool ReadSystemProxyList(std::string* list, bool* perUrl) {
  list->clear();
  *perUrl = !Env("no_proxy", "NO_PROXY").empty();
  SystemProxy http, all;
  bool haveHttp = ParseProxyUrl(Env("http_proxy", "HTTP_PROXY"), &http);
  bool haveAll = ParseProxyUrl(Env("all_proxy", "ALL_PROXY"), &all);
  if (haveHttp)
    *list = "http=" + Entry(http);
  if (haveAll) {
    if (!list->empty())
      *list += ";";
    *list += (all.kind == 2 ? "socks=" : "http=") + Entry(all);
  }
  return !list->empty();
}

bool DetectSystemProxy(const std::string& url, SystemProxy* out) {
  *out = SystemProxy();
  std::string host = UrlHost(url);
  if (Exempt(host))
    return true;
  bool https = strncasecmp(url.c_str(), "https://", 8) == 0;
  if (ParseProxyUrl(Env(https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "HTTP_PROXY"), out))
    return true;
  if (ParseProxyUrl(Env("all_proxy", "ALL_PROXY"), out))
    return true;
  *out = SystemProxy();
  return true;
}

}  // namespace ZLNetwork
