#pragma once
// A bare connection to the service's live signalling for tests: one request, one answer (pushes are kept aside).
#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vocora::testing::live {

class RawSignal {
 public:
  ~RawSignal();
  bool Connect(uint16_t port);
  // The answer to {"op": op, "seq": n, ...args}; null on failure or after 15 s.
  Json::Value Call(const std::string& op, Json::Value args = Json::Value(Json::objectValue));
  const std::vector<Json::Value>& pushes() const { return pushes_; }

 private:
  Json::Value ReadLine(int timeoutMs);
  int fd_ = -1;
  int seq_ = 0;
  std::string buffer_;
  std::vector<Json::Value> pushes_;
};

}  // namespace vocora::testing::live
