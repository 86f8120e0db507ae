// The engine's assertion report: one line on the standard error stream, the test hook, and the break setting.
#include <Common/NVAssert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <win/text.h>

#include <atomic>
#include <mutex>

namespace {

struct Hook {
  std::mutex lock;
  Util::Debug::AssertHook fn = nullptr;
  void* context = nullptr;
};

Hook& TheHook() {
  static Hook* hook = new Hook;  // reports may come during static destruction
  return *hook;
}

bool BreakWanted() {
  const char* v = getenv("VOCORA_ASSERT_BREAK");
  return v != nullptr && strcmp(v, "1") == 0;
}

}  // namespace

int NVAssert(LPCWSTR expression, LPCWSTR source, int line) {
  std::string expr = win::WideToUtf8(expression ? expression : L"");
  std::string src = win::WideToUtf8(source ? source : L"");
  fprintf(stderr, "NVAssert: %s (%s:%d)\n", expr.c_str(), src.c_str(), line);
  Util::Debug::AssertHook fn;
  void* context;
  {
    Hook& h = TheHook();
    std::lock_guard<std::mutex> g(h.lock);
    fn = h.fn;
    context = h.context;
  }
  if (fn)
    fn(expression ? expression : L"", source ? source : L"", line, context);
  return BreakWanted() ? 1 : 0;
}

namespace Util::Debug {

void SetAssertHook(AssertHook hook, void* context) {
  Hook& h = TheHook();
  std::lock_guard<std::mutex> g(h.lock);
  h.fn = hook;
  h.context = hook ? context : nullptr;
}

}  // namespace Util::Debug
