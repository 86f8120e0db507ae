#pragma once
// The daily log file of a live-room SDK stand-in: "<folder>/<prefix>_<yyyymmdd>.log", appended line by line.
// Every member may be called from any thread.
#include <mutex>
#include <string>

namespace livesig {

class SdkLog {
 public:
  explicit SdkLog(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetFolder(const std::string& folder);
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::mutex lock_;
  std::string prefix_;
  std::string folder_;
};

// What a log line may show of a secret: its length and the first 4 characters of its MD5.
std::string SecretMark(const std::string& secret);

}  // namespace livesig
