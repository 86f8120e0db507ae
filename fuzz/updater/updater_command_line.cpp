// One command line (UTF-8) read by the updater's parser. Whatever the text, the parse ends with a known mode and
// the guid is a part of one argument.
#include <VocoraUp/CCantixUpCmdParse.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <win/text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring line = win::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  if (line.empty())
    return 0;  // an empty line is the running program's own
  CCantixUpCmdParse parse;
  if (!parse.ParseCommandParamArgList(line.c_str()))
    return 0;
  if (parse.m_dwUpdateModeType < E_MELODEX_UPDATE_MANUAL || parse.m_dwUpdateModeType > E_MELODEX_UPDATE_NONE)
    abort();
  if (parse.m_strGuid.size() > line.size())
    abort();
  return 0;
}
