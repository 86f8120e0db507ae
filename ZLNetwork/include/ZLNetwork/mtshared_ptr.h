#pragma once
// The network library's reference-counted pointer. The count has a lock of its own, so copies of one object may be
// made and dropped on different threads; one pointer variable is not shared between threads without the owner's
// lock. T has a virtual destructor, through which the last release deletes the object.
#include <ZLNetwork/scoped_lock.h>

#include <utility>

namespace fund {
namespace memory {

template <int threadSafe>
class counter;

template <>
class counter<1> {
 public:
  counter() = default;
  virtual ~counter() = default;
  counter(const counter&) = delete;
  counter& operator=(const counter&) = delete;
  LONG AddRef() {
    lock::scoped_lock<lock::critical_section> hold(m_lock);
    return ++m_count;
  }
  // Never below 0: a count of 0 stays 0.
  LONG Release() {
    lock::scoped_lock<lock::critical_section> hold(m_lock);
    if (m_count > 0)
      --m_count;
    return m_count;
  }

 private:
  LONG m_count = 1;
  lock::critical_section m_lock;
};

template <class T, int isArray, int threadSafe>
class _shared_baseptr {
 public:
  struct _ptr_data {
    virtual ~_ptr_data() = default;
    T* m_obj = nullptr;
    counter<threadSafe>* m_counter = nullptr;
  };

  _shared_baseptr() = default;
  // A counter is made even for a null object.
  explicit _shared_baseptr(T* object) {
    m_data.m_obj = object;
    m_data.m_counter = new counter<threadSafe>;
  }
  _shared_baseptr(const _shared_baseptr& other) { CopyFrom(other); }
  _shared_baseptr& operator=(const _shared_baseptr& other) {
    if (this != &other) {
      release();
      CopyFrom(other);
    }
    return *this;
  }
  virtual ~_shared_baseptr() { release(); }

  T* get() const { return m_data.m_obj; }
  T* operator->() const { return m_data.m_obj; }
  T& operator*() const { return *m_data.m_obj; }
  // -1 without a counter; else the count left (0: the object and counter were deleted).
  LONG release() {
    if (!m_data.m_counter)
      return -1;
    LONG left = m_data.m_counter->Release();
    if (left != 0) {
      m_data.m_obj = nullptr;
      m_data.m_counter = nullptr;
      return left;
    }
    delete m_data.m_obj;
    delete m_data.m_counter;
    m_data.m_obj = nullptr;
    m_data.m_counter = nullptr;
    return 0;
  }
  // Swaps in a pointer made from `object`; the old object is released.
  void reset(T* object) {
    _shared_baseptr fresh(object);
    std::swap(m_data.m_obj, fresh.m_data.m_obj);
    std::swap(m_data.m_counter, fresh.m_data.m_counter);
  }

 private:
  void CopyFrom(const _shared_baseptr& other) {
    m_data.m_obj = other.m_data.m_obj;
    m_data.m_counter = other.m_data.m_counter;
    if (m_data.m_counter)
      m_data.m_counter->AddRef();
  }
  _ptr_data m_data;
};

}  // namespace memory

template <class T, class Base = memory::_shared_baseptr<T, 0, 1>>
class mtshared_ptr : public Base {
 public:
  mtshared_ptr() = default;
  explicit mtshared_ptr(T* object) : Base(object) {}
  mtshared_ptr(const mtshared_ptr&) = default;
  mtshared_ptr& operator=(const mtshared_ptr&) = default;
  ~mtshared_ptr() override = default;
};

}  // namespace fund
