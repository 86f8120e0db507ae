#pragma once
// The failed-check line of the file, path and store helpers: level 4, "Assert failed!! File:..., line:...,
// operation:" and the checked expression.
#include <CantixCommon/Log.h>

namespace melodex::file_detail {

inline void AssertFailed(const wchar_t* unit, int line, const wchar_t* expression) {
  WriteLog(kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", unit, line, expression);
}

}  // namespace melodex::file_detail

// Logs and evaluates to false when the condition fails.
#define ZL_CHECK(unit, cond, text) ((cond) ? true : (::melodex::file_detail::AssertFailed(unit, __LINE__, text), false))
