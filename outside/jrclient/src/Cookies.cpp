/*
 * Turns a page host's cookie arguments into a CookieSpec and decides which hosts a cookie belongs
 * to. ParseCookie takes the host from the address with HostOf, splits the data at semicolons, and
 * lets CookieDomainMatches refuse a foreign domain. Domains are compared as plain text, so both
 * sides have to be lower case beforehand.
 */
#include "Cookies.h"

#include <win/text.h>

#include <cwchar>
#include <cwctype>

namespace jrclient {

namespace {

std::wstring Trim(const std::wstring& s) {
  size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos)
    return L"";
  size_t e = s.find_last_not_of(L" \t");
  return s.substr(b, e - b + 1);
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s)
    c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool BadText(const std::wstring& s, bool nameLike) {
  for (wchar_t c : s) {
    if (c < 0x20 || c == 0x7f || c == L';' || (nameLike && c == L'='))
      return true;
  }
  return false;
}

}  // namespace

std::wstring HostOf(const std::wstring& url) {
  size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos)
    return L"";
  size_t start = scheme + 3;
  size_t end = url.find_first_of(L"/?#", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  // The authority loses the part up to the last @, then the port: user@Host:8443 becomes host.
  size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos)
    authority = authority.substr(at + 1);
  size_t colon = authority.rfind(L':');
  // A bracket marks an IPv6 address, whose own colons must not be taken for the port's, so such an
  // authority is kept whole.
  if (colon != std::wstring::npos && authority.find(L']') == std::wstring::npos)
    authority = authority.substr(0, colon);
  return Lower(authority);
}

bool CookieDomainMatches(const std::wstring& domain, bool hostOnly, const std::wstring& host) {
  if (host == domain)
    return true;
  if (hostOnly || host.size() <= domain.size())
    return false;
  // The dot test makes the match fall on whole labels: for domain b.c, host a.b.c has its dot at
  // index 5 - 3 - 1 = 1 and matches, while ab.c has an a at index 0 and does not. The size check
  // above keeps this index from going below zero.
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == L'.';
}

bool ParseCookie(const std::wstring& url,
                 const std::wstring& name,
                 const std::wstring& data,
                 const std::wstring& domain,
                 CookieSpec* out) {
  std::wstring host = HostOf(url);
  if (host.empty() || name.empty() || BadText(name, true))
    return false;
  CookieSpec spec;
  size_t semi = data.find(L';');
  spec.value = Trim(data.substr(0, semi));
  std::wstring attrs = semi == std::wstring::npos ? L"" : data.substr(semi + 1);
  // The domain argument wins over a domain attribute, which is read only while cookieDomain is
  // still empty.
  std::wstring cookieDomain = Trim(domain);
  while (!attrs.empty()) {
    size_t next = attrs.find(L';');
    std::wstring item = Trim(attrs.substr(0, next));
    attrs = next == std::wstring::npos ? L"" : attrs.substr(next + 1);
    size_t eq = item.find(L'=');
    std::wstring key = Lower(Trim(item.substr(0, eq)));
    std::wstring value = eq == std::wstring::npos ? L"" : Trim(item.substr(eq + 1));
    if (key == L"path" && !value.empty())
      spec.path = value;
    else if (key == L"domain" && cookieDomain.empty())
      cookieDomain = value;
    else if (key == L"max-age")
      spec.maxAge = std::wcstol(value.c_str(), nullptr, 10);
    else if (key == L"secure")
      spec.secure = true;
    else if (key == L"httponly")
      spec.httpOnly = true;
  }
  // The value was cut at the first semicolon, so only a control character can fail here.
  if (BadText(spec.value, false))
    return false;
  if (!cookieDomain.empty()) {
    // ".Example.com" becomes "example.com". Naming a domain, even the host itself, clears
    // hostOnly, so subdomains match too.
    if (cookieDomain[0] == L'.')
      cookieDomain.erase(0, 1);
    cookieDomain = Lower(cookieDomain);
    // A domain the address does not belong to would be refused by any browser.
    if (!CookieDomainMatches(cookieDomain, false, host))
      return false;
    spec.domain = cookieDomain;
    spec.hostOnly = false;
  } else {
    spec.domain = host;
  }
  *out = spec;
  return true;
}

}  // namespace jrclient
