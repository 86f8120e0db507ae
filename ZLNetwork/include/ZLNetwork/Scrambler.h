#pragma once
// The network library's byte scrambler: each byte is transformed by itself (no key stream, position or state),
// so files can be scrambled and unscrambled in pieces of any size and in any order. The store direction is
// undone by the load direction and the other way round.
#include <cstdint>

enum ScrambleDirection : int {
  kScrambleLoad = 0,
  kScrambleStore = 1,
};

// Writes `length` transformed bytes to dest (which may be src); nothing for a length of 0 or less.
void ScrambleBytes(unsigned char* dest, int length, const unsigned char* src, int direction);
// Rewrites the source file in the load direction into the destination (created or replaced). 0 on success,
// 1 for a null destination path, else the C runtime's error number of the failing step. The bytes go through a
// temporary file beside the destination that replaces it at the end: on any failure (a missing source too) the
// destination is left as it was.
int32_t ScrambleFile(const wchar_t* destPath, const wchar_t* srcPath);
// The same with narrow paths in the ANSI code page (936); the same results.
int32_t ScrambleFileA(const char* destPath, const char* srcPath);
