#pragma once
// Reference-counted holder of one heap object. The count lives beside the object and is shared by every copy;
// the last copy frees both. `isArray` 1: the object came from new[]; `threadSafe` 1: the count changes with
// interlocked operations, so copies may be made and dropped on different threads (one holder object itself is
// never assigned from two threads at once). A raw object is given to exactly one holder; more holders are copies.
#include <win/sync.h>

template <int v>
struct Int2Tp {
  enum { value = v };
};

template <class T, int isArray = 0, int threadSafe = 0>
class CZLPSharePtr {
 public:
  class XCount {
   public:
    explicit XCount(LONG initial) : m_count(initial) {}
    LONG AddRef() { return Inc(Int2Tp<threadSafe>()); }
    LONG Release() { return Dec(Int2Tp<threadSafe>()); }

   private:
    LONG Inc(Int2Tp<1>) { return InterlockedIncrement(&m_count); }
    LONG Dec(Int2Tp<1>) { return InterlockedDecrement(&m_count); }
    LONG Inc(Int2Tp<0>) { return ++m_count; }
    LONG Dec(Int2Tp<0>) { return --m_count; }
    LONG m_count;
  };

  class XData {
   public:
    T* m_pObj = nullptr;
    XCount* m_pCount = nullptr;

    // Drops this holder's share and leaves it empty; -1 when it had no count, else the count left.
    LONG Release(bool bDelete) {
      if (!m_pCount)
        return -1;
      LONG left = m_pCount->Release();
      if (left == 0) {
        if (bDelete && m_pObj)
          Free(m_pObj, Int2Tp<isArray>());
        delete m_pCount;
      }
      m_pObj = nullptr;
      m_pCount = nullptr;
      return left;
    }

   private:
    static void Free(T* p, Int2Tp<0>) { delete p; }
    static void Free(T* p, Int2Tp<1>) { delete[] p; }
  };

  CZLPSharePtr() = default;
  CZLPSharePtr(const CZLPSharePtr& other) : m_data(other.m_data) {
    if (m_data.m_pObj && m_data.m_pCount)
      m_data.m_pCount->AddRef();
  }
  ~CZLPSharePtr() { m_data.Release(true); }

  CZLPSharePtr& operator=(const CZLPSharePtr& other) {
    if (this == &other || m_data.m_pObj == other.m_data.m_pObj)
      return *this;
    m_data.Release(true);
    if (other.m_data.m_pObj && other.m_data.m_pCount) {
      m_data = other.m_data;
      m_data.m_pCount->AddRef();
    }
    return *this;
  }

  CZLPSharePtr& operator=(T* p) {
    if (p == m_data.m_pObj)
      return *this;
    m_data.Release(true);
    m_data.m_pObj = p;
    if (p)
      m_data.m_pCount = new XCount(1);
    return *this;
  }

  T* operator->() const { return m_data.m_pObj; }
  T& operator*() const { return *m_data.m_pObj; }
  T* Get() const { return m_data.m_pObj; }
  bool IsValid() const { return m_data.m_pObj != nullptr; }
  LONG Release(bool bDelete = true) { return m_data.Release(bDelete); }

 private:
  XData m_data;
};
