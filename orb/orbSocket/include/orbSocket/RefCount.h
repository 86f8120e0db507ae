#pragma once
// Reference counting shared by every interface of the socket library. An object starts with one reference,
// owned by whoever created it; the last Release deletes it. Counts change atomically, so references may be
// taken and dropped on any thread.
#include <atomic>
#include <utility>

namespace orbsocket {

class IRefCount {
 public:
  virtual ~IRefCount() = default;
  virtual int AddRef() = 0;
  virtual int Release() = 0;
};

// The counting half of a concrete class, inherited beside its interface.
class RefCountBase {
 public:
  RefCountBase() : m_count(1) {}
  virtual ~RefCountBase() { m_count.store(-1); }
  RefCountBase(const RefCountBase&) = delete;
  RefCountBase& operator=(const RefCountBase&) = delete;

  int InternalAddRef() { return m_count.fetch_add(1) + 1; }
  int InternalRelease() {
    int before = m_count.fetch_sub(1);
    if (before == 1)
      delete this;
    return before - 1;
  }

 private:
  std::atomic<int> m_count;
};

// Answers AddRef/Release of an interface with RefCountBase.
#define ORBSOCKET_REFCOUNT_IMPL                        \
  int AddRef() override { return InternalAddRef(); }   \
  int Release() override { return InternalRelease(); }

// Holds one reference. Assigning a raw pointer takes a new reference; Attach adopts the creator's reference.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(T* p) : m_p(p) {  // NOLINT: implicit, as a raw pointer is handed over everywhere
    if (m_p)
      m_p->AddRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.m_p) {}
  RefPtr(RefPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~RefPtr() { Reset(); }

  RefPtr& operator=(T* p) {
    if (p)
      p->AddRef();
    T* old = std::exchange(m_p, p);
    if (old)
      old->Release();
    return *this;
  }
  RefPtr& operator=(const RefPtr& other) { return *this = other.m_p; }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
      if (old)
        old->Release();
    }
    return *this;
  }

  // Takes over a reference that the caller already owns (a factory's creation reference).
  void Attach(T* p) {
    T* old = std::exchange(m_p, p);
    if (old)
      old->Release();
  }
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    T* old = std::exchange(m_p, nullptr);
    if (old)
      old->Release();
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  operator T*() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace orbsocket
