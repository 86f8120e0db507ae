#include <ZLNetwork/CHttpConnection.h>

#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/StrConv.h>

#include "CantixInterface_Common.h"

namespace ZLNetwork {
namespace {

// In the ANSI code page, as the header line is sent. Control characters are dropped: a line break in a value
// read from the registry would end the header line and let the value write headers of its own.
std::string HeaderValue(const std::wstring& text) {
  std::string out = ZL::t2a(CString(text.c_str()));
  std::string kept;
  kept.reserve(out.size());
  for (char c : out)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
      kept += c;
  return kept;
}

}  // namespace

// Each getter keeps its own answer once it has one; an empty one is asked again with the next request.
UserAgentInputs GetUserAgentInputs() {
  UserAgentInputs inputs;
  inputs.qua = HeaderValue(CUtil::GetQua());
  inputs.version = HeaderValue(melodex::GetVersionValue());
  inputs.udid = HeaderValue(GetGUID());
  return inputs;
}

}  // namespace ZLNetwork
