#pragma once
// Holds a lock for one scope.
#include <ZLNetwork/critical_section.h>

namespace fund::lock {

template <class L = critical_section>
class scoped_lock : public noncopyable {
 public:
  explicit scoped_lock(L& lock) : m_lock(&lock) { m_lock->lock(); }
  ~scoped_lock() override { m_lock->unlock(); }

 private:
  L* m_lock;
};

}  // namespace fund::lock
