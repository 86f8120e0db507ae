#pragma once
// The network library's process-wide objects: made on first use, exactly once even when many threads ask at
// once, and destroyed at process exit. The pointer is 0 before first use, 1 while the object is being made.
#include <win/sync.h>
#include <win/thread.h>

namespace fund {

template <class T>
class ProcessInstance {
 public:
  static T* Get() {
    PVOID p = InterlockedCompareExchangePointer(&s_pointer, nullptr, nullptr);
    if (p != nullptr && p != Making())
      return static_cast<T*>(p);
    if (InterlockedCompareExchangePointer(&s_pointer, Making(), nullptr) == nullptr) {
      static T object;  // its destructor runs at process exit
      InterlockedExchangePointer(&s_pointer, &object);
      return &object;
    }
    while ((p = InterlockedCompareExchangePointer(&s_pointer, nullptr, nullptr)) == Making())
      Sleep(0);
    return static_cast<T*>(p);
  }

 private:
  static PVOID Making() { return reinterpret_cast<PVOID>(1); }
  static inline PVOID volatile s_pointer = nullptr;
};

}  // namespace fund
