/*
 * Points the stderr descriptor at a temporary file while OutputDebugStringW runs and compares the
 * bytes written with the expected UTF-8.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <win/debug.h>

namespace {

// What OutputDebugStringW wrote to the standard error.
std::string CaptureDebugOutput(const wchar_t* text) {
  // Flushed on both sides of the call, so buffered text ends up on the right side of the switch.
  fflush(stderr);
  FILE* sink = tmpfile();
  // The duplicate keeps the real stderr open while dup2 replaces it.
  int saved = dup(fileno(stderr));
  dup2(fileno(sink), fileno(stderr));
  OutputDebugStringW(text);
  fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::string out;
  rewind(sink);
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), sink)) > 0)
    out.append(buffer, n);
  fclose(sink);
  return out;
}

TEST(DebugOutput, WideTextGoesToStandardErrorAsUtf8) {
  struct Case {
    const wchar_t* text;
    std::string written;
  } cases[] = {
      {L"plain\r\n", "plain\r\n"},
      {L"\u6b4c\u58f0 \U0001F3A4", "\xE6\xAD\x8C\xE5\xA3\xB0 \xF0\x9F\x8E\xA4"},
      {L"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CaptureDebugOutput(c.text), c.written);
}

}  // namespace
