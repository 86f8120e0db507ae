// Helpers of the browser frames: the service's page hosts, the InterfaceForClient script, the wall clock.
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/StrConv.h>
#include <json/writer.h>
#include <win/text.h>
#include <CantixHBWrapper/Browser/BrowserCallBack.h>

#include <cwctype>
#include <mutex>
#include <time.h>

namespace browser {
namespace {

std::mutex g_clockLock;
std::function<int64_t()> g_clock;

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s)
    c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The scheme, host and port of an http or https address: the host lower case, without user or trailing dots; the
// port as written or the scheme's default. False for other schemes and for a port that is no number.
struct Origin {
  std::wstring host;
  unsigned port = 0;
  unsigned defaultPort = 0;
};
bool OriginOf(const std::wstring& url, Origin* origin) {
  std::wstring lower = Lower(url);
  size_t start;
  if (lower.starts_with(L"http://")) {
    start = 7;
    origin->defaultPort = 80;
  } else if (lower.starts_with(L"https://")) {
    start = 8;
    origin->defaultPort = 443;
  } else {
    return false;
  }
  size_t end = lower.find_first_of(L"/?#\\", start);
  std::wstring authority = lower.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  if (size_t at = authority.rfind(L'@'); at != std::wstring::npos)
    authority.erase(0, at + 1);
  std::wstring port;
  if (!authority.empty() && authority[0] == L'[') {
    size_t close = authority.find(L']');
    if (close == std::wstring::npos)
      return false;
    origin->host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != L':')
        return false;
      port = authority.substr(close + 2);
    }
  } else {
    size_t colon = authority.find(L':');
    origin->host = authority.substr(0, colon);
    if (colon != std::wstring::npos)
      port = authority.substr(colon + 1);
  }
  while (!origin->host.empty() && origin->host.back() == L'.')
    origin->host.pop_back();
  origin->port = origin->defaultPort;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of(L"0123456789") != std::wstring::npos)
      return false;
    origin->port = static_cast<unsigned>(std::stoul(port));
  }
  return !origin->host.empty() && origin->port > 0 && origin->port < 65536;
}

// The host of an http or https address, lower case, without user, port or path; empty for other schemes.
std::wstring PageHost(const std::wstring& url) {
  Origin origin;
  return OriginOf(url, &origin) ? origin.host : std::wstring();
}

// A text as the inside of a single-quoted script string: the page receives exactly the text.
std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 8);
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\'': out += L"\\'"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      default:
        if (c < 0x20 || c == 0x2028 || c == 0x2029) {
          wchar_t esc[8];
          swprintf(esc, 8, L"\\u%04x", unsigned(c));
          out += esc;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

bool IsServicePage(const std::wstring& url) {
  // Frames of other kinds (data:, blob:, about:, file:, ...) have no service origin and are never one.
  Origin origin;
  if (!OriginOf(url, &origin))
    return false;
  const std::wstring list = Lower(vocora::service::GetServerSetting(vocora::service::kPageHosts));
  size_t start = 0;
  while (start <= list.size()) {
    size_t sep = list.find(L';', start);
    std::wstring item = list.substr(start, sep == std::wstring::npos ? std::wstring::npos : sep - start);
    start = sep == std::wstring::npos ? list.size() + 1 : sep + 1;
    while (!item.empty() && std::iswspace(item.front()))
      item.erase(0, 1);
    while (!item.empty() && std::iswspace(item.back()))
      item.pop_back();
    if (item.empty())
      continue;
    // An item may name a port ("127.0.0.1:8080"); without one it means the scheme's default port only.
    Origin wanted;
    const bool domain = item.front() == L'.';
    if (!OriginOf(L"http://" + (domain ? item.substr(1) : item), &wanted))
      continue;
    const bool portNamed = wanted.port != 80 || item.ends_with(L":80");
    if (portNamed ? origin.port != wanted.port : origin.port != origin.defaultPort)
      continue;
    if (domain ? origin.host.size() > wanted.host.size() + 1 && origin.host.ends_with(L"." + wanted.host)
               : origin.host == wanted.host)
      return true;
  }
  return false;
}

std::wstring PageCommandLogText(const std::wstring& command) {
  Json::Value root;
  std::wstring name = L"?";
  size_t dataLength = command.size();
  if (ZL::StringToJson(win::WideToUtf8(command), root) && root.isObject() && root["cmd"].isObject()) {
    const Json::Value& subcmd = root["cmd"]["subcmd"];
    if (subcmd.isObject() && subcmd["value"].isString()) {
      name = win::Utf8ToWide(subcmd["value"].asString()).substr(0, 64);
      const Json::Value& data = subcmd["data"];
      Json::StreamWriterBuilder compact;
      compact["indentation"] = "";
      dataLength =
          data.isNull() ? 0 : win::Utf8ToWide(data.isString() ? data.asString() : Json::writeString(compact, data)).size();
    }
  }
  return win::FormatW(L"%s, data of %u characters", name.c_str(), static_cast<unsigned>(dataLength));
}

std::wstring ServiceCookieDomain() {
  const std::wstring host = PageHost(vocora::service::GetServerSetting(vocora::service::kWebBase));
  // An address has no parent domain: ".0.0.1" of 127.0.0.1 is refused by the engine, the address itself is not.
  if (host.find_first_not_of(L"0123456789.") == std::wstring::npos || host.find(L':') != std::wstring::npos)
    return host;
  size_t dot = host.find(L'.');
  return dot == std::wstring::npos ? host : host.substr(dot);
}

bool IsServiceHomeAddress(const std::wstring& url) {
  std::wstring base = Lower(vocora::service::GetServerSetting(vocora::service::kWebBase));
  while (!base.empty() && base.back() == L'/')
    base.pop_back();
  std::wstring address = Lower(url);
  while (!address.empty() && address.back() == L'/')
    address.pop_back();
  return !base.empty() && (address == base || address == base + L"/pcclient");
}

std::wstring InterfaceForClientScript(const std::wstring& name, const std::wstring& arg) {
  return L"if(typeof InterfaceForClient == 'function'){InterfaceForClient('" + Escaped(name) + L"', '" +
         Escaped(arg) + L"');}";
}

int64_t NowUnixSeconds() {
  {
    std::lock_guard<std::mutex> hold(g_clockLock);
    if (g_clock)
      return g_clock();
  }
  return static_cast<int64_t>(::time(nullptr));
}

void SetWallClockForTesting(std::function<int64_t()> secondsSince1970) {
  std::lock_guard<std::mutex> hold(g_clockLock);
  g_clock = std::move(secondsSince1970);
}

std::wstring AddTimeTag(const std::wstring& url) {
  wchar_t tag[32];
  size_t question = url.find(L'?');
  swprintf(tag, 32, question != std::wstring::npos && question > 0 ? L"&t=%u" : L"?t=%u",
           static_cast<unsigned>(NowUnixSeconds()));
  size_t hash = url.find(L'#');
  if (hash != std::wstring::npos && hash > 0) {
    if (url.find(L'#', hash + 1) != std::wstring::npos)
      return url;  // more than two parts: left as it is
    return url.substr(0, hash) + tag + L"#" + url.substr(hash + 1);
  }
  return url + tag;
}

}  // namespace browser
