#pragma once
// Flushes denormal floats to zero while a block is processed: a decaying feedback loop would otherwise spend
// most of its time in denormal arithmetic once its tail has died away. Restores the caller's mode.
#if defined(__SSE__)
#include <xmmintrin.h>

class FlushDenormals {
 public:
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~FlushDenormals() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};
#else
class FlushDenormals {};
#endif
