#pragma once
// The guard line every helper here writes when a precondition fails, with the check's own text.
#include <CantixCommon/Log.h>

namespace melodex::detail {

inline void GuardFailed(const wchar_t* file, int line, const wchar_t* check, unsigned long level = kLogError) {
  WriteLog(level, L"Assert failed!! File:%s, line:%d, operation:%s", file, line, check);
}

}  // namespace melodex::detail

#define VOCORA_WIDEN2(x) L##x
#define VOCORA_WIDEN(x) VOCORA_WIDEN2(x)
// Logs the failed check `text` (a wide literal) with this file and line.
#define VOCORA_GUARD_FAILED(text) ::melodex::detail::GuardFailed(VOCORA_WIDEN(__FILE__), __LINE__, text)
