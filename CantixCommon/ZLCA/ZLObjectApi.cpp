/*
 * Answers a system version question, creates COM objects straight from a library file, and splits
 * URLs. ParseURLW works in stages: trim, take the scheme, cut off the authority, resolve dots in
 * the path, then take host and port from the authority. Errors of the splitting stages go through
 * Fail, which sets the thread's last error and returns false. Object creation reports by HRESULT
 * instead.
 */
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/com.h>

#include <cwctype>
#include <string>

#include "ZLCA/FileAssert.h"

namespace ZL {
namespace {

const wchar_t kUnit[] = L"ZLCA\\ZLca_api";

// Sizes of the splitter's buffers, terminator included.
constexpr size_t kMaxUrlChars = 2084;
constexpr size_t kMaxHostChars = 256;

bool IsSchemeChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' ||
         c == L'.';
}

// Resolves "." and ".." segments of an absolute path (the path part only, before any query or fragment).
std::wstring RemoveDotSegments(const std::wstring& path) {
  // Moves one segment at a time from in to out. For /a/b/../c, out grows to /a/b, the /../ cuts it
  // back to /a, and /c makes it /a/c. A .. with nothing left to cut is dropped.
  std::wstring in = path, out;
  while (!in.empty()) {
    if (in.compare(0, 3, L"../") == 0)
      in.erase(0, 3);
    else if (in.compare(0, 2, L"./") == 0 || in.compare(0, 3, L"/./") == 0)
      in.erase(0, 2);
    else if (in == L"/.")
      in = L"/";
    else if (in.compare(0, 4, L"/../") == 0 || in == L"/..") {
      in = in.size() == 3 ? L"/" : in.substr(3);
      const size_t cut = out.rfind(L'/');
      out.erase(cut == std::wstring::npos ? 0 : cut);
    } else if (in == L"." || in == L"..")
      in.clear();
    else {
      // The search starts at 1 so that a segment takes its leading slash along but not the next
      // one.
      const size_t next = in.find(L'/', 1);
      out += in.substr(0, next);
      in.erase(0, next == std::wstring::npos ? in.size() : next);
    }
  }
  return out;
}

struct SchemeInfo {
  const wchar_t* name;
  INTERNET_SCHEME scheme;
  WORD port;
};

// Names are in lower case because ParseURLW lowers the scheme before comparing. Port 0 means that
// the scheme has no default port.
const SchemeInfo kSchemes[] = {
    {L"ftp", INTERNET_SCHEME_FTP, 21},
    {L"gopher", INTERNET_SCHEME_GOPHER, 70},
    {L"http", INTERNET_SCHEME_HTTP, 80},
    {L"https", INTERNET_SCHEME_HTTPS, 443},
    {L"file", INTERNET_SCHEME_FILE, 0},
    {L"news", INTERNET_SCHEME_NEWS, 0},
    {L"mailto", INTERNET_SCHEME_MAILTO, 0},
    {L"socks", INTERNET_SCHEME_SOCKS, 1080},
    {L"javascript", INTERNET_SCHEME_JAVASCRIPT, 0},
    {L"vbscript", INTERNET_SCHEME_VBSCRIPT, 0},
    {L"res", INTERNET_SCHEME_RES, 0},
};

bool Fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

}  // namespace

bool IsWindowsVista() {
  // Read once and kept; the system's version comes from the one place that answers it.
  static const bool vista = [] {
    DWORD major = 0, minor = 0;
    melodex::GetOsVersion(major, minor);
    // Vista is version 6.0, so this is true for it and for later systems.
    return major > 5;
  }();
  return vista;
}

HRESULT CreateObjectFromFile(CString dllPath, IUnknown* outer, REFCLSID clsid, REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr =
      win::GetClassObjectFromFile(dllPath.GetString(), clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  // A call that succeeds without delivering a factory is turned into E_FAIL, so the caller does
  // not see success with a null object.
  if (FAILED(hr) || !factory)
    return FAILED(hr) ? hr : E_FAIL;
  hr = factory->CreateInstance(outer, iid, object);
  // The factory is released whether or not creation worked; a created object holds its own
  // reference.
  factory->Release();
  return hr;
}

bool ParseURLW(CString url, INTERNET_SCHEME& scheme, CString& host, CString& path, WORD& port) {
  if (!ZL_CHECK(kUnit, !url.IsEmpty(), L"!strURL.IsEmpty()"))
    return false;
  std::wstring text(url.GetString());
  // Canonical form: no surrounding blanks, the scheme in lower case, dot segments resolved, "/" for an
  // empty hierarchical path. Nothing is percent-encoded or decoded.
  const size_t first = text.find_first_not_of(L" \t\r\n");
  const size_t last = text.find_last_not_of(L" \t\r\n");
  text = first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
  size_t colon = 0;
  while (colon < text.size() && IsSchemeChar(text[colon]))
    ++colon;
  // The scheme must start with a letter, so 1http: is refused although digits may follow later.
  if (colon == 0 || colon >= text.size() || text[colon] != L':' || !std::iswalpha(text[0]))
    return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  std::wstring schemeName = text.substr(0, colon);
  for (wchar_t& c : schemeName)
    c = static_cast<wchar_t>(std::towlower(c));
  std::wstring rest = text.substr(colon + 1);

  std::wstring authority;
  // Without // there is no authority: mailto:a@b gives an empty host and the path a@b, with no dot
  // segments resolved.
  const bool hierarchical = rest.compare(0, 2, L"//") == 0;
  if (hierarchical) {
    const size_t end = rest.find_first_of(L"/?#", 2);
    authority = rest.substr(2, end == std::wstring::npos ? std::wstring::npos : end - 2);
    rest = end == std::wstring::npos ? std::wstring() : rest.substr(end);
  }
  // The query and fragment are set apart first, so dots and slashes inside them are left alone.
  const size_t tail = rest.find_first_of(L"?#");
  std::wstring urlPath = rest.substr(0, tail);
  const std::wstring extra = tail == std::wstring::npos ? std::wstring() : rest.substr(tail);
  if (hierarchical) {
    urlPath = urlPath.empty() ? L"/" : RemoveDotSegments(urlPath);
    if (urlPath.empty())
      urlPath = L"/";
  }
  // Built only to measure the whole URL; the limit includes the terminator, so at most 2083
  // characters pass. The outputs come from the separate parts.
  const std::wstring canonical =
      schemeName + L":" + (hierarchical ? L"//" + authority : std::wstring()) + urlPath + extra;
  if (!ZL_CHECK(kUnit, canonical.size() < kMaxUrlChars, L"bRet"))
    return Fail(ERROR_INSUFFICIENT_BUFFER);

  // Authority: [user[:password]@]host[:port]; a bracketed IPv6 host keeps its brackets.
  std::wstring hostName = authority.substr(authority.rfind(L'@') == std::wstring::npos ? 0 : authority.rfind(L'@') + 1);
  std::wstring portText;
  const size_t bracket = hostName.rfind(L']');
  const size_t portColon = hostName.rfind(L':');
  // A colon counts only after the closing bracket: [::1]:8080 has the port 8080, while in [::1]
  // the last colon belongs to the address.
  if (portColon != std::wstring::npos && (bracket == std::wstring::npos || portColon > bracket)) {
    portText = hostName.substr(portColon + 1);
    hostName.erase(portColon);
  }
  if (hostName.size() >= kMaxHostChars)
    return Fail(ERROR_INSUFFICIENT_BUFFER);

  // A scheme missing from the table is no error: it is reported as unknown, with port 0 unless the
  // URL names one.
  INTERNET_SCHEME found = INTERNET_SCHEME_UNKNOWN;
  WORD portValue = 0;
  for (const SchemeInfo& info : kSchemes) {
    if (schemeName == info.name) {
      found = info.scheme;
      portValue = info.port;
    }
  }
  // An empty port, as in host:, keeps the default of the scheme.
  if (!portText.empty()) {
    unsigned long value = 0;
    for (wchar_t c : portText) {
      // The limit is tested after each digit, so a long number is refused before value can
      // overflow.
      if (c < L'0' || c > L'9' || (value = value * 10 + static_cast<unsigned long>(c - L'0')) > 65535)
        return Fail(ERROR_INTERNET_INVALID_URL);
    }
    portValue = static_cast<WORD>(value);
  }
  scheme = found;
  host = hostName.c_str();
  path = (urlPath + extra).c_str();
  port = portValue;
  return true;
}

}  // namespace ZL
