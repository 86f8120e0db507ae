#pragma once
// The library's log sink and its small utilities. Every line of the library goes through one process-wide
// callback (levels 1 error, 2 info, 3 debug) that the host sets before it uses the library; without one, the
// bare message goes to standard output.
#include <stdint.h>

#include <atomic>
#include <functional>

namespace orbsocket {

enum LOG_LEVEL { LOG_LEVEL_ERROR = 1, LOG_LEVEL_INFO = 2, LOG_LEVEL_DEBUG = 3 };

typedef void (*LogCallback)(LOG_LEVEL level, const char* tag, const char* text);
// Null restores standard output. The callback may be called from any thread at once.
void SetLogCallback(LogCallback callback);

// Cookies for sends, calls and work items: 1, 2, ... and never 0, also after the counter wraps.
class CookieMgr {
 public:
  CookieMgr() = default;
  ~CookieMgr() {}
  uint32_t GetCookie();

 protected:
  std::atomic<uint32_t> m_counter{0};
};

// A word of flags, changed from one thread only.
class BitFlag {
 public:
  BitFlag() = default;
  ~BitFlag() { m_word = 0xDEAD; }
  BitFlag& operator=(const BitFlag& other) {
    m_word = other.m_word;
    return *this;
  }
  BitFlag& SetFlag(uint32_t bits) {
    m_word |= bits;
    return *this;
  }
  BitFlag& ResetFlag(uint32_t bits) {
    m_word &= ~bits;
    return *this;
  }
  BitFlag& operator+=(uint32_t bits) { return SetFlag(bits); }
  BitFlag& operator-=(uint32_t bits) { return ResetFlag(bits); }
  bool IsFlagOn(uint32_t bits) const { return (m_word & bits) != 0; }
  void ResetAll() { m_word = 0; }
  uint32_t Word() const { return m_word; }

 private:
  uint32_t m_word = 0;
};

// Runs a function when the scope is left; it cannot be disarmed.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> fn) : m_fn(new std::function<void()>(std::move(fn))) {}
  ~ScopeExit() {
    if (*m_fn)
      (*m_fn)();
    delete m_fn;
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()>* m_fn;
};

int AtomicAdd(int volatile* target, int value);

}  // namespace orbsocket
