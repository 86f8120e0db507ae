// Outside lyric files loaded through the host as main lyric, translation and romanisation. The first byte picks
// the file made from the rest: 0 the bytes themselves, 1 a plain Zrc holding them as its lyric, 2 the same
// enciphered, 3 the bytes behind an offset line (the codec deciphers and inflates them).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CantixCommon/ZrcParser.h>
#include <CantixLyric/CantixLyric.h>
#include <win/text.h>

#include "LyricChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/fuzz_lyric_host_" + std::to_string(getpid()) + ".zrc";
  }();
  static const std::wstring widePath = win::Utf8ToWide(path);
  if (size == 0)
    return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int form = data[0] % 4;
  if (form == 1 || form == 2) {
    CZrcParser writer;
    writer.AddNewLyricContent(1, CZrcParser::ConverString(rest));
    if (!writer.SaveZrc(widePath, form == 2))
      return 0;
  } else {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
      return 0;
    const std::string bytes = form == 3 ? "[offset:0]\n" + rest : rest;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  ILyricHost* host = nullptr;
  if (!CreateLyricHost(&host))
    abort();
  const HRESULT hr = host->LoadLyric(widePath.c_str(), widePath.c_str(), widePath.c_str());
  const LyricInfo* lyrics[3] = {};
  if (host->GetLyric(&lyrics[0], &lyrics[1], &lyrics[2]) != S_OK)
    abort();
  // One file for all three: all parsed or none, and a failure leaves nothing.
  if ((hr >= 0) != (lyrics[0] != nullptr) || (lyrics[0] == nullptr) != (lyrics[1] == nullptr) ||
      (lyrics[0] == nullptr) != (lyrics[2] == nullptr))
    abort();
  for (const LyricInfo* lyric : lyrics) {
    if (lyric)
      CheckLyric(*lyric);
  }
  DestroyLyricHost(host);
  return 0;
}
