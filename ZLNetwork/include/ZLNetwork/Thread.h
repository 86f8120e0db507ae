#pragma once
// A thread that runs one member function of its owner. The owner tells the function to stop (and wakes it)
// before destroying the Thread, whose destructor waits for the function to return (joins the thread).
#include <ZLNetwork/noncopyable.h>

#include <atomic>
#include <memory>

#include <pthread.h>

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
  ~Thread() override { Join(); }

  // Returns once the thread exists, without waiting for it to run: a new thread on a busy machine may wait
  // milliseconds for a processor, and a starter that waited for each in turn paid that once per thread.
  bool start() {
    Join();
    m_finished->store(false);
    Run* run = new Run{m_bind, m_finished};
    // Set first: the thread may destroy this object before pthread_create returns here.
    m_started = true;
    if (pthread_create(&m_thread, nullptr, &Thread::Proc, run) != 0) {
      m_started = false;
      delete run;
      m_finished->store(true);
      return false;
    }
    return true;
  }
  bool finished() const { return m_finished->load(); }

 private:
  // What the thread uses, apart from this object: an owner may destroy its Thread from the thread itself.
  struct Run {
    BindMember0<T> bind;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  static void* Proc(void* p) {
    std::unique_ptr<Run> run(static_cast<Run*>(p));
    run->bind(nullptr);
    run->finished->store(true);
    return nullptr;
  }
  void Join() {
    if (!m_started)
      return;
    m_started = false;
    // A thread cannot wait for its own end: it is let go and ends by itself.
    if (pthread_equal(m_thread, pthread_self()) || pthread_join(m_thread, nullptr) != 0)
      pthread_detach(m_thread);
  }

  pthread_t m_thread{};
  bool m_started = false;
  BindMember0<T> m_bind;
  std::shared_ptr<std::atomic<bool>> m_finished = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace fund
