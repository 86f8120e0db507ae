// A redirect plug-in for the engine's tests: "http://localfile.vocora/key?localfile=<percent-encoded path>"
// names a local file, served as text/html.
#include <win/text.h>
#include <win/types.h>

#include <cwchar>
#include <string>

// Returns 0 with path filled in when the URL names a file, and another value otherwise. The sizes
// count wide characters, including the terminating zero.
extern "C" __attribute__((visibility("default"))) HRESULT ShouldRedirect(const wchar_t* url,
                                                                         wchar_t* path,
                                                                         DWORD pathSize,
                                                                         wchar_t* type,
                                                                         DWORD typeSize) {
  if (!url || !path || pathSize == 0)
    return 87;
  static const std::wstring prefix = L"http://localfile.vocora/key?localfile=";
  std::wstring text = url;
  size_t at = text.find(prefix);
  if (at == std::wstring::npos)
    return E_FAIL;
  std::string bytes = win::WideToUtf8(text.substr(at + prefix.size()));
  std::string decoded;
  // Decoding works on UTF-8 bytes and widens only at the end, so "%C3%A9" becomes two bytes and
  // then one character. A "%" without two hex digits after it, as in "%4" at the end, is copied as
  // it stands.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '+') {
      decoded.push_back(' ');
    } else if (bytes[i] == '%' && i + 2 < bytes.size() + 0 && isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
               isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
      decoded.push_back(static_cast<char>(std::stoi(bytes.substr(i + 1, 2), nullptr, 16)));
      // Together with the loop's own step this moves past all three characters of "%41".
      i += 2;
    } else {
      decoded.push_back(bytes[i]);
    }
  }
  std::wstring result = win::Utf8ToWide(decoded);
  if (result.size() + 1 > pathSize)
    return E_FAIL;
  wcscpy(path, result.c_str());
  // "text/html" has 9 characters and needs room for 10; with less room the type is left untouched
  // and the call still succeeds.
  if (type && typeSize > 9)
    wcscpy(type, L"text/html");
  return 0;
}
