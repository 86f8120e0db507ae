#pragma once
// Holders of engine interface pointers, the convention of every class of this layer.
//
// A released holder is not reset to null: the stored value gets the released mark added (when it is below the
// mark), so a holder that was released can be told from one that never held anything. The mark is the top bit
// of a pointer-sized word (no user-space address of this system reaches it), so a released holder never hands
// out what it once held: get() and the conversions answer null for a released holder. Code that must know
// whether a pointer is held keeps its own state (the window wrapper clears its window pointer itself).
//
// CComSinkPtr holds a sink object made by a listener helper (CantixHBWrapper/HBSinks.h): releasing it first marks
// the sink detached, so a call the engine still makes into it answers E_UNEXPECTED instead of reaching its
// owner. Not thread-safe; the objects held count their references atomically.
#include <win/com.h>

#include <cstdint>

namespace ATL {

// Added to a stored pointer (or an owner word) to mark it released (detached).
inline constexpr uintptr_t kNVReleasedMark = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);

inline bool NVIsMarked(uintptr_t value) {
  return value >= kNVReleasedMark;
}
inline uintptr_t NVMarked(uintptr_t value) {
  return value < kNVReleasedMark ? value + kNVReleasedMark : value;
}

template <class I>
class CNVComPtrBase {
 public:
  CNVComPtrBase() = default;
  CNVComPtrBase(I* p) : value_(reinterpret_cast<uintptr_t>(p)) {  // NOLINT: converts like a raw pointer
    if (p)
      p->AddRef();
  }
  // Shares the pointer with an added reference.
  CNVComPtrBase(const CNVComPtrBase& other) : CNVComPtrBase(other.get()) {}
  CNVComPtrBase& operator=(const CNVComPtrBase& other) { return *this = other.get(); }
  CNVComPtrBase& operator=(I* p) {
    if (p)
      p->AddRef();
    Release();
    value_ = reinterpret_cast<uintptr_t>(p);
    return *this;
  }
  ~CNVComPtrBase() { Release(); }

  // Releases a held pointer, then marks the slot released.
  void Release() {
    if (I* p = get())
      p->Release();
    value_ = NVMarked(value_);
  }
  // True after Release (until the holder is given a pointer again).
  bool IsReleased() const { return NVIsMarked(value_); }

  I* get() const { return NVIsMarked(value_) ? nullptr : reinterpret_cast<I*>(value_); }
  operator I*() const { return get(); }  // NOLINT
  I* operator->() const { return get(); }
  bool operator!() const { return get() == nullptr; }
  // For out parameters: whatever is held is released first.
  I** operator&() {
    if (I* p = get())
      p->Release();
    value_ = 0;
    return reinterpret_cast<I**>(&value_);
  }
  // Takes over a reference without adding one.
  void Attach(I* p) {
    Release();
    value_ = reinterpret_cast<uintptr_t>(p);
  }
  // Gives up the reference without releasing it (the slot becomes empty, not released).
  I* Detach() {
    I* p = get();
    value_ = 0;
    return p;
  }
  // The stored word, released mark included (for tests and dumps).
  uintptr_t StoredValue() const { return value_; }

 private:
  static_assert(sizeof(uintptr_t) == sizeof(I*));
  uintptr_t value_ = 0;
};

template <class I>
class CNVComPtr : public CNVComPtrBase<I> {
 public:
  using CNVComPtrBase<I>::CNVComPtrBase;
  using CNVComPtrBase<I>::operator=;
};

// A holder of a sink object S (which offers MarkDetached()).
template <class S>
class CComSinkPtr {
 public:
  CComSinkPtr() = default;
  explicit CComSinkPtr(S* sink) : value_(reinterpret_cast<uintptr_t>(sink)) {
    if (sink)
      sink->AddRef();
  }
  CComSinkPtr(const CComSinkPtr& other) : CComSinkPtr(other.get()) {}
  CComSinkPtr& operator=(const CComSinkPtr& other) {
    if (S* s = other.get())
      s->AddRef();
    ReleaseOnly();
    value_ = reinterpret_cast<uintptr_t>(other.get());
    return *this;
  }
  virtual ~CComSinkPtr() { Release(); }

  // Takes over a new sink's first reference.
  void Attach(S* sink) {
    Release();
    value_ = reinterpret_cast<uintptr_t>(sink);
  }
  // Marks the sink detached, releases it and marks the slot released.
  void Release() {
    if (S* s = get())
      s->MarkDetached();
    ReleaseOnly();
  }
  bool IsReleased() const { return NVIsMarked(value_); }
  S* get() const { return NVIsMarked(value_) ? nullptr : reinterpret_cast<S*>(value_); }
  operator S*() const { return get(); }  // NOLINT
  S* operator->() const { return get(); }

 private:
  void ReleaseOnly() {
    if (S* s = get())
      s->Release();
    value_ = NVMarked(value_);
  }
  uintptr_t value_ = 0;
};

}  // namespace ATL
