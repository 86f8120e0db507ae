#pragma once
// Collects every log call of the process while it lives.
#include <CantixCommon/LogSinkForTest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
 public:
  LogCapture() {
    melodex::SetLogSinkForTest([this](unsigned long level, const std::wstring& text) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back({level, text});
    });
  }
  ~LogCapture() { melodex::SetLogSinkForTest(nullptr); }

  bool Has(const std::wstring& text, unsigned long level = 0) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const auto& l) { return l.second == text && (level == 0 || l.first == level); });
  }
  // True when some line holds `part`.
  bool HasPart(const std::wstring& part) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const auto& l) { return l.second.find(part) != std::wstring::npos; });
  }
  std::vector<std::wstring> Texts() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::wstring> out;
    for (const auto& l : lines_)
      out.push_back(l.second);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<unsigned long, std::wstring>> lines_;
};
