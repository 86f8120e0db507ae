// A redirect's location (resolved against a URL and parsed) and a compressed body, as a server may send them.
#include <ZLNetwork/CCgiTask.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string host, path;
  uint16_t port = 0;
  std::string url = ZLNetwork::ResolveLocation(text, "example.com", 8080, "/a/b?c");
  if (ZLNetwork::AnalyzeUrl(url, &host, &port, &path) && (host.empty() || path.empty() || path[0] != '/'))
    __builtin_trap();
  ZLNetwork::RemoveHeaderLine(text, "cookie");
  std::vector<char> in(text.begin(), text.end()), out;
  bool tooLong = false;
  if (ZLNetwork::InflateBody(in, 1 << 20, &out, &tooLong) && out.size() > (1u << 20))
    __builtin_trap();
  return 0;
}
