#pragma once
// An output of the logger. All calls come from the one log worker thread, so providers need no lock.
// Text arrives as UTF-16 (the byte format of both outputs); lengths are in UTF-16 units.
#include <map>
#include <string>

namespace melodex {

class LogProvider {
 public:
  explicit LogProvider(int type) : m_nType(type) {}
  virtual int open(const std::map<std::wstring, std::wstring>& config) { return 1; }
  virtual int write(const char16_t* text, unsigned length) { return 1; }
  virtual void close() {}
  virtual ~LogProvider() = default;
  // Writes out what is buffered (the worker calls it when asked to flush; not part of the original set).
  virtual void flush() {}

  int m_nType;  // 1 file, 2 memory: indexes the logger's level masks
};

}  // namespace melodex
