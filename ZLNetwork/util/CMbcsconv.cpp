/*
 * Converts text between a named encoding and wide strings. Both directions look the name up first,
 * ignoring case, and return false with the output untouched when it is unknown. UTF-16 takes its
 * own little-endian conversion, while the others go through their code page.
 */
#include <ZLNetwork/CMbcsconv.h>
#include <strings.h>

#include <win/text.h>

namespace ZLNetwork {

namespace {

// The code page of an encoding name; 1200 stands for UTF-16, 0 for an unknown name.
UINT CodePage(const std::string& name) {
  struct {
    const char* name;
    UINT page;
  } const names[] = {{"utf-8", 65001}, {"utf-16", 1200}, {"gb2312", 936}, {"gbk", 936}, {"big5", 950}};
  for (auto& n : names)
    if (strcasecmp(name.c_str(), n.name) == 0)
      return n.page;
  return 0;
}

}  // namespace

bool CMbcsconv::ToWide(const std::string& text, const std::string& encoding, std::wstring* out) {
  UINT page = CodePage(encoding);
  if (!page)
    return false;
  *out = page == 1200 ? win::FromUtf16LE(text.data(), text.size()) : win::MultiByteToWide(text, page);
  return true;
}

bool CMbcsconv::FromWide(const std::wstring& text, const std::string& encoding, std::string* out) {
  UINT page = CodePage(encoding);
  if (!page)
    return false;
  *out = page == 1200 ? win::ToUtf16LE(text) : win::WideToMultiByte(text, page);
  return true;
}

}  // namespace ZLNetwork
