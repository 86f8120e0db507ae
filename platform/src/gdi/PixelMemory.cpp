/*
 * Hands out zeroed pixel buffers from the heap or from a mapping of their own, and frees them.
 * Both functions decide by the size alone, so a different size at release could pick the wrong way
 * to free.
 */
#include "gdi/PixelMemory.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

namespace win::detail {
namespace {

constexpr size_t kHuge = size_t(2) << 20;

size_t Rounded(size_t size) {
  return (size + kHuge - 1) / kHuge * kHuge;
}

// Mapped on its own when the rounding up to whole huge pages wastes at most a fifth.
bool Mapped(size_t size) {
  // 5 MiB round up to 6 and are mapped (1 * 5 <= 5); 3 MiB round up to 4 and are not (1 * 5 > 3).
  return size >= kHuge && (Rounded(size) - size) * 5 <= size;
}

}  // namespace

void* AllocPixels(size_t size) {
  if (!Mapped(size))
    return calloc(1, size ? size : 1);
  const size_t rounded = Rounded(size);
  // One huge page extra leaves room for an aligned start; the surplus at both ends is unmapped.
  void* raw = mmap(nullptr, rounded + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
  if (aligned > start)
    munmap(raw, aligned - start);
  uintptr_t end = aligned + rounded, rawEnd = start + rounded + kHuge;
  if (rawEnd > end)
    munmap(reinterpret_cast<void*>(end), rawEnd - end);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void FreePixels(void* pixels, size_t size) {
  if (!pixels)
    return;
  if (Mapped(size))
    munmap(pixels, Rounded(size));
  else
    free(pixels);
}

}  // namespace win::detail
