// Thread-local slots. A slot's generation moves on at TlsAlloc and TlsFree, so a value stored under an older
// generation reads as null: TlsFree clears the slot in every thread without visiting them.
#include <atomic>
#include <mutex>
#include <vector>

#include <win/thread.h>

namespace {

constexpr DWORD kSlots = 1088;

struct Slots {
  std::mutex lock;  // allocation and release
  std::atomic<bool> used[kSlots] = {};
  std::atomic<uint64_t> generation[kSlots] = {};
};
Slots& Global() {
  static auto* slots = new Slots;  // lives to process exit
  return *slots;
}

struct Value {
  uint64_t generation = 0;
  void* value = nullptr;
};
thread_local std::vector<Value> t_values;

bool Valid(DWORD index) {
  if (index < kSlots && Global().used[index].load())
    return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

DWORD TlsAlloc() {
  Slots& s = Global();
  std::lock_guard lock(s.lock);
  for (DWORD i = 0; i < kSlots; ++i)
    if (!s.used[i].load()) {
      s.generation[i].fetch_add(1);
      s.used[i].store(true);
      return i;
    }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

LPVOID TlsGetValue(DWORD dwTlsIndex) {
  if (!Valid(dwTlsIndex))
    return nullptr;
  SetLastError(ERROR_SUCCESS);  // callers tell a stored null from a failure by the last error
  if (dwTlsIndex >= t_values.size())
    return nullptr;
  const Value& v = t_values[dwTlsIndex];
  return v.generation == Global().generation[dwTlsIndex].load() ? v.value : nullptr;
}

BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  if (!Valid(dwTlsIndex))
    return FALSE;
  if (dwTlsIndex >= t_values.size())
    t_values.resize(dwTlsIndex + 1);
  t_values[dwTlsIndex] = Value{Global().generation[dwTlsIndex].load(), lpTlsValue};
  return TRUE;
}

BOOL TlsFree(DWORD dwTlsIndex) {
  Slots& s = Global();
  std::lock_guard lock(s.lock);
  if (!Valid(dwTlsIndex))
    return FALSE;
  s.generation[dwTlsIndex].fetch_add(1);
  s.used[dwTlsIndex].store(false);
  return TRUE;
}
