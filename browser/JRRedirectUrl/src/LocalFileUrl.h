#pragma once
// The local-file pseudo addresses of the client's pages: "http://localfile.vocora/key?localfile=<path>", the
// path percent-encoded with "+" for a space. Stateless; any thread.
#include <win/types.h>

#include <string>
#include <string_view>

namespace jrredirect {

// The prefix a local-file address begins with (38 characters).
inline constexpr std::wstring_view kLocalFilePrefix = L"http://localfile.vocora/key?localfile=";
// The address of the engine's redirect test, and the file it names.
inline constexpr std::wstring_view kTestAddress = L"http://redirecttest.localfile.vocora/";
inline constexpr std::wstring_view kTestFile = L"c:\\test\\redirect.html";
inline constexpr std::wstring_view kHtmlType = L"text/html";

// The encoded path as a local path: "+" is a space, then %XX escapes are decoded byte by byte over the UTF-8
// text (a malformed escape is kept as it stands), then the bytes are read back as UTF-8.
std::wstring DecodeLocalFilePath(std::wstring_view encoded);

// The native path of a decoded local path, resolved through every link, when it names a regular file under
// one of the served folders (the plug-in's own folder, the product's application-data folder); else "".
// A path holding a control character is never served.
std::string ServedFile(const std::wstring& path);

}  // namespace jrredirect
