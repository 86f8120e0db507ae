#pragma once
// Readers of what the service's signalling sends, shared by the reader thread, the libraries and the fuzz target.
// Everything here is outside input: whatever is not exactly as expected is refused.
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

namespace livesig {

constexpr size_t kMaxIdentifiers = 64;
constexpr size_t kMaxIdentifier = 256;

// Takes every complete line (up to '\n') off the front of `buffer` and hands it to `line`; false when `line`
// refuses one or what is left is longer than a line may be (the connection then ends).
bool SplitLines(std::string* buffer, const std::function<bool(const std::string& line)>& line);

// {"event": "endpoints", "id": <1..8>, "identifiers": [<1..64 texts of 1..256 bytes>]}.
bool ReadEndpointEvent(const Json::Value& push, int* id, std::vector<std::string>* identifiers);

}  // namespace livesig
