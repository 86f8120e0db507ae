#pragma once
// Holds one reference of a counted object (AddRef / Release) and gives it back when destroyed. Movable.
template <class T>
class CSimpleRefCnt {
 public:
  CSimpleRefCnt() = default;
  // Takes over a reference the caller already holds.
  explicit CSimpleRefCnt(T* object) : m_p(object) {}
  CSimpleRefCnt(CSimpleRefCnt&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  CSimpleRefCnt& operator=(CSimpleRefCnt&& other) noexcept {
    if (this != &other) {
      Reset();
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }
  CSimpleRefCnt(const CSimpleRefCnt&) = delete;
  CSimpleRefCnt& operator=(const CSimpleRefCnt&) = delete;
  ~CSimpleRefCnt() { Reset(); }

  void Reset() {
    if (m_p)
      m_p->Release();
    m_p = nullptr;
  }
  T* operator->() const { return m_p; }
  T* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
