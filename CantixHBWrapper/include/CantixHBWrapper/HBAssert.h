#pragma once
// The two ways this layer reports a broken expectation: the engine's assertion (NVAssert, Common/NVAssert.h),
// which asks for a debugger break when the user wants one, and the logged form "Assert failed!! ..." at level 4.
// Both go on: the caller continues or returns as its own code says. Any thread.
#include <Common/NVAssert.h>
#include <signal.h>
#include <win/types.h>

#include <string>
#include <typeinfo>

namespace hbwrapper {

// NVAssert, and a break into the debugger when it answers 1 (VOCORA_ASSERT_BREAK=1).
inline void Assert(LPCWSTR expression, LPCWSTR source, int line) {
  if (NVAssert(expression, source, line) == 1)
    raise(SIGTRAP);
}

// "Assert failed!! File:%s, line:%d, operation:%s" through melodex::WriteLog at level 4.
void LogAssert(LPCWSTR file, int line, LPCWSTR operation);

// The readable name of a type (for the misuse report of a sink).
std::wstring TypeName(const std::type_info& type);

}  // namespace hbwrapper
