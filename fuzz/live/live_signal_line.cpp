// Bytes as the signalling sends them, in two reads: every line is parsed as the reader does it and, when it is a
// JSON object, read as an endpoint event. What is accepted must be within the bounds the readers promise.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <LiveSignal/Messages.h>
#include <LiveSignal/SignalLink.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string buffer;
  auto line = [&](const std::string& text) {
    if (text.size() > livesig::kMaxLine)
      std::abort();
    Json::Value value;
    if (!livesig::SignalLink::ParseLine(text.data(), text.size(), &value))
      return false;
    int id = 0;
    std::vector<std::string> ids;
    if (livesig::ReadEndpointEvent(value, &id, &ids)) {
      if (id < 1 || id > 8 || ids.empty() || ids.size() > livesig::kMaxIdentifiers)
        std::abort();
      for (const std::string& identifier : ids)
        if (identifier.empty() || identifier.size() > livesig::kMaxIdentifier)
          std::abort();
    }
    return true;
  };
  const size_t half = size / 2;
  buffer.assign(reinterpret_cast<const char*>(data), half);
  if (!livesig::SplitLines(&buffer, line))
    return 0;
  buffer.append(reinterpret_cast<const char*>(data) + half, size - half);
  livesig::SplitLines(&buffer, line);
  if (buffer.size() > livesig::kMaxLine)
    std::abort();
  return 0;
}
