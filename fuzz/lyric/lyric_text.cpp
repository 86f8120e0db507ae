// Outside lyric text through the host's parser, decoded as the host decodes a text file (UTF-8, else the ANSI
// code page); what it makes must keep the record's promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <CantixCommon/ZrcParser.h>
#include <CantixLyric/CLyricTextParser.h>
#include <CantixLyric/LyricRecords.h>

#include "LyricChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = CZrcParser::ConverString(std::string(reinterpret_cast<const char*>(data), size));
  LyricInfo lyric;
  const bool ok = CLyricTextParser::Parse(text, lyric);
  if (ok == lyric.vecLines.empty())
    abort();
  CheckLyric(lyric);
  return 0;
}
