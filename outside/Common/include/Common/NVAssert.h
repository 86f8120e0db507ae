#pragma once
// The engine's assertion report and its performance records.
//
// NVAssert(expression text, source, line) reports a failed check: it writes one line to the standard error
// stream ("NVAssert: <expression> (<source>:<line>)"), passes the report to the hook when one is set, and
// returns 1 only when the setting VOCORA_ASSERT_BREAK=1 is in the environment (the caller then breaks into a
// debugger), else 0. It never aborts. Any thread.
//
// Util::Perf::Record keeps timing records for a later look: records whose level is at most the recording level
// (Util::Perf::SetLevel; 0, the default, keeps none) go into a ring of the last 4096 records with the clock's
// time and the thread id. Any thread; a record that is not kept costs one atomic read.
#include <win/types.h>

#include <cstdint>
#include <string>
#include <vector>

// 1 asks the caller to break into the debugger.
int NVAssert(LPCWSTR expression, LPCWSTR source, int line);

namespace Util::Debug {

// Receives every report of NVAssert after it was written (tests count the reports of an operation). Null
// removes the hook. The hook runs on the thread that reported.
typedef void (*AssertHook)(LPCWSTR expression, LPCWSTR source, int line, void* context);
void SetAssertHook(AssertHook hook, void* context);

}  // namespace Util::Debug

namespace Util::Perf {

struct RecordEntry {
  uint64_t timeMs;  // win::NowMs() when recorded
  DWORD threadId;
  int level;
  std::wstring text;
  std::wstring function;
  std::wstring source;
  int line;
};

// `text` names the step (callers append ".Begin" / ".End"), `function` and `source` where it happened.
void Record(int level, LPCWSTR text, LPCWSTR function, LPCWSTR source, int line);
void SetLevel(int level);
int GetLevel();
// The kept records, oldest first; the ring is emptied.
std::vector<RecordEntry> TakeRecords();

}  // namespace Util::Perf
