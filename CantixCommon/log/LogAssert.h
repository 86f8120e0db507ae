#pragma once
// The line every failed check of the library writes, at level 4: "Assert failed!! File:<source>,
// line:<line>, operation:<expression>".
namespace melodex {

void LogAssert(const wchar_t* source, int line, const wchar_t* expression);

}  // namespace melodex
