#pragma once
// Reading the page host's cookie arguments (url, name, "value; path=/; max-age=60; secure; httponly", domain).
#include <string>

namespace jrclient {

struct CookieSpec {
  std::wstring value;
  std::wstring domain;  // without a leading dot; the address's host when none was given
  bool hostOnly = true;
  std::wstring path = L"/";
  long maxAge = -1;  // -1: none given
  bool secure = false;
  bool httpOnly = false;
};

// False when the address has no host or the name is empty or holds "=", ";" or a control character.
bool ParseCookie(const std::wstring& url,
                 const std::wstring& name,
                 const std::wstring& data,
                 const std::wstring& domain,
                 CookieSpec* out);
// The host of an http(s) address, lower case, without port; empty when there is none.
std::wstring HostOf(const std::wstring& url);
bool CookieDomainMatches(const std::wstring& domain, bool hostOnly, const std::wstring& host);

}  // namespace jrclient
