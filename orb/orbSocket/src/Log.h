#pragma once
// The library's own writers of the log sink (see SetLogCallback).
#include <orbSocket/Utils.h>
#include <stddef.h>
#include <stdint.h>

#include <charconv>

namespace orbsocket {

void LogError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogInfo(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line assembled piece by piece, for the lines written once per message, where a printf format costs more than
// the message's own work; cut at 2047 bytes as every line is.
class LogLine {
 public:
  LogLine& Text(const char* text) {
    while (*text && m_length < kMax)
      m_text[m_length++] = *text++;
    return *this;
  }
  LogLine& Number(int64_t value) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    for (const char* d = digits; d < end && m_length < kMax; ++d)
      m_text[m_length++] = *d;
    return *this;
  }
  // Writes the line at the level, as the printf-style writers do.
  void Write(LOG_LEVEL level, const char* tag);

 private:
  static constexpr size_t kMax = 2047;
  char m_text[kMax + 1];
  size_t m_length = 0;
};

}  // namespace orbsocket
