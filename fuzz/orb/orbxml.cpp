// The tag tree on outside XML: the whole text and the same bytes in chunks must agree, and a tree must print,
// copy and delete cleanly.
#include <orbXML/orbXML.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte picks the chunk size; the text ends at its first zero byte, as a C string would.
  size_t chunk = data[0] % 64 + 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text.resize(strlen(text.c_str()));

  XMLTag* whole = orbXMLFromString(text.c_str());
  XMLParser* parser = orbCreateXMLParser();
  bool ok = true;
  for (size_t at = 0; ok && (at < text.size() || at == 0);) {
    size_t n = std::min(chunk, text.size() - at);
    bool last = at + n >= text.size();
    ok = orbParserXMLBuffer(parser, text.data() + at, static_cast<int>(n), last) != 0;
    at += n;
    if (last)
      break;
  }
  XMLTag* chunked = ok ? orbGetParserXML(parser, 1) : nullptr;
  orbDeleteXMLParser(parser);
  if ((whole == nullptr) != (chunked == nullptr))
    __builtin_trap();
  if (whole) {
    std::string a = orbXMLToString(whole), b = orbXMLToString(chunked);
    if (a != b)
      __builtin_trap();
    XMLTag* copy = orbCloneXMLTag(whole);
    if (a != orbXMLToString(copy))
      __builtin_trap();
    // Re-parsing the printed form gives the same text back.
    XMLTag* again = orbXMLFromString(a.c_str());
    if (!again || a != orbXMLToString(again))
      __builtin_trap();
    orbDeleteXMLTag(again);
    orbDeleteXMLTag(copy);
    // Deleting a sub-tag in place leaves a parent that still prints.
    if (orbGetXMLTagSubTagCount(whole) > 0) {
      orbDeleteXMLTag(orbGetXMLTagSubTag(whole, 0, 0));
      orbXMLToString(whole);
    }
  }
  orbDeleteXMLTag(whole);
  orbDeleteXMLTag(chunked);
  return 0;
}
