#pragma once
// Collects every log call of the process while it lives. The lines live in a state shared with the sink, so a
// thread still inside the sink when the capture ends writes into that state, never into a capture that is gone.
#include <CantixCommon/LogSinkForTest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
 public:
  LogCapture() : state_(std::make_shared<State>()) {
    melodex::SetLogSinkForTest([state = state_](unsigned long level, const std::wstring& text) {
      std::lock_guard<std::mutex> hold(state->lock);
      state->lines.push_back({level, text});
    });
  }
  ~LogCapture() { melodex::SetLogSinkForTest(nullptr); }

  bool Has(const std::wstring& text, unsigned long level = 0) {
    std::lock_guard<std::mutex> hold(state_->lock);
    return std::any_of(state_->lines.begin(), state_->lines.end(),
                       [&](const auto& l) { return l.second == text && (level == 0 || l.first == level); });
  }
  // True when some line holds `part`.
  bool HasPart(const std::wstring& part) {
    std::lock_guard<std::mutex> hold(state_->lock);
    return std::any_of(state_->lines.begin(), state_->lines.end(),
                       [&](const auto& l) { return l.second.find(part) != std::wstring::npos; });
  }
  std::vector<std::wstring> Texts() {
    std::lock_guard<std::mutex> hold(state_->lock);
    std::vector<std::wstring> out;
    for (const auto& l : state_->lines)
      out.push_back(l.second);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->lines.clear();
  }

 private:
  struct State {
    std::mutex lock;
    std::vector<std::pair<unsigned long, std::wstring>> lines;
  };
  std::shared_ptr<State> state_;
};
