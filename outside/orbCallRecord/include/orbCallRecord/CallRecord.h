#pragma once
// The calls a stand-in was given, each as "name(argument, ...)", in order. One thread, like its callers.
#include <initializer_list>
#include <string>
#include <vector>

namespace orbstandin {

class CallRecord {
 public:
  // A null text argument shows as "(null)".
  void Add(const char* name, std::initializer_list<std::string> arguments = {});
  const std::vector<std::string>& Calls() const { return calls_; }
  void Clear() { calls_.clear(); }

 private:
  std::vector<std::string> calls_;
};

inline std::string Text(const char* s) { return s ? s : "(null)"; }

}  // namespace orbstandin
