#pragma once
// Song-name clean-up: removes web addresses glued to or standing beside a title, and compares dotted version
// strings. Free functions without state; callable from any thread.
#include <win/cstring.h>
#include <win/types.h>

namespace melodex {

// TRUE when `name` was replaced by its cleaned form; FALSE when it is left as it was.
BOOL ReplaceDomain(CStringW& name);
// Stubs kept for callers: always FALSE, `author` untouched.
BOOL GuessAuthorName(const CStringW& name, CStringW& author);
BOOL GuessAuthorNameWithSep(const CStringW& name, CStringW& author);
// Negative, zero or positive; a missing component counts as 0 (1.2 equals 1.2.0).
int CompareVersionString(const wchar_t* a, const wchar_t* b);

// Run the operations over built-in sample names and discard the results.
void TestReplaceDomain();
void TestGuessAuthorName();
void TestGuessAuthorNameWithSep();

}  // namespace melodex
