// Room for large wide texts. A wide document takes four bytes per character here, so a 20 MB file becomes an
// 80 MB string; writing it the first time faults it in page by page, which costs more than decoding it. Huge
// pages cut those faults by a factor of 512 where the system offers them on request.
#include <sys/mman.h>

#include <cstdint>

#include <win/text.h>

namespace win {

void ReserveLargeText(std::wstring& text, size_t count) {
  constexpr size_t kLarge = size_t(8) << 20;  // bytes; smaller buffers come back from the heap already touched
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const wchar_t* before = text.data();
  text.reserve(count);
  const size_t bytes = text.capacity() * sizeof(wchar_t);
  if (text.data() == before || bytes < kLarge)
    return;  // not a fresh buffer: its pages may be in use already
  // Only whole huge pages inside the buffer; the advice changes nothing but how the pages are backed.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(text.data()) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(text.data()) + bytes) & ~(kHuge - 1);
  if (end > start)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace win
