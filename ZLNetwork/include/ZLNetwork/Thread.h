#pragma once
// A thread that runs one member function of its owner. The owner tells the function to stop (and wakes it)
// before destroying the Thread, whose destructor waits for the function to return.
#include <ZLNetwork/noncopyable.h>

#include <atomic>

#include <win/sync.h>
#include <win/thread.h>

namespace fund {

template <class T>
class BindMember0 {
 public:
  typedef void (T::*Member)(void*);
  BindMember0(T* object, Member member) : m_object(object), m_member(member) {}
  void operator()(void* arg) const { (m_object->*m_member)(arg); }

 private:
  T* m_object;
  Member m_member;
};

template <class B>
class Thread;

template <class T>
class Thread<BindMember0<T>> : public noncopyable {
 public:
  Thread(T* object, typename BindMember0<T>::Member member) : m_bind(object, member) {}
  ~Thread() override {
    if (m_handle) {
      // Waits on the thread's end rather than looking at the flag every 10 ms: same order, no polling.
      WaitForSingleObject(m_handle, INFINITE);
      CloseHandle(m_handle);
      m_handle = nullptr;
    }
  }

  bool start() {
    m_finished = false;
    m_start.self = this;
    m_start.arg = nullptr;
    uintptr_t h = _beginthreadex(nullptr, 0, &Thread::Proc, &m_start, 0, nullptr);
    if (h == 0 || h == static_cast<uintptr_t>(-1)) {
      m_handle = nullptr;
      m_finished = true;
      return false;
    }
    m_handle = reinterpret_cast<HANDLE>(h);
    return true;
  }
  bool finished() const { return m_finished; }

 private:
  struct StartRecord {
    Thread* self;
    void* arg;
  };
  static unsigned __stdcall Proc(void* p) {
    StartRecord* start = static_cast<StartRecord*>(p);
    start->self->m_bind(start->arg);
    start->self->m_finished = true;
    return 0;
  }

  HANDLE m_handle = nullptr;
  StartRecord m_start{nullptr, nullptr};
  BindMember0<T> m_bind;
  std::atomic<bool> m_finished{true};
};

}  // namespace fund
