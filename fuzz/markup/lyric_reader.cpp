// Outside lyric files through the reader: plain XML, and (first byte odd) a body behind an offset line so that
// the decipher and inflate path is reached.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <CantixCommon/ZrcParser.h>
#include <win/text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/fuzz_lyric_" + std::to_string(getpid()) + ".zrc";
  }();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size && (data[0] & 1))
    bytes = "[offset:0]\n" + bytes.substr(1);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f)
    return 0;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  CZrcParser parser;
  parser.LoadZrc(win::Utf8ToWide(path));
  parser.GetLyricContent(1);
  CZrcParser::ConverString(bytes);
  return 0;
}
