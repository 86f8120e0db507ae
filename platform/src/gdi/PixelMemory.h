#pragma once
// Memory for big pixel buffers (window-size bitmaps and surfaces). A buffer of a few MiB is mapped on its own,
// aligned to 2 MiB and offered to the kernel for huge pages, so that its first use faults a few 2 MiB pages
// instead of about a thousand 4 KiB ones; smaller buffers come from the heap.
#include <cstddef>

namespace win::detail {

// `size` bytes, all zero; null when memory runs out. Free with FreePixels and the same size.
void* AllocPixels(size_t size);
void FreePixels(void* pixels, size_t size);

}  // namespace win::detail
