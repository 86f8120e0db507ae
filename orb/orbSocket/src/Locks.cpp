/*
 * Ties libuv's semaphore, read-write lock and mutex to C++ objects: the constructor makes the
 * primitive, the destructor destroys it, and the other methods pass straight through to libuv.
 */
#include <new>

#include <orbSocket/IOLoop.h>

namespace orbsocket {
namespace {

// The out-of-memory exception the lock constructors raise when libuv cannot make the primitive.
class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace

// Starts at zero, so Wait blocks until a Post. A Post that comes first is counted, and the next
// Wait returns at once.
Semaphore::Semaphore() {
  if (uv_sem_init(&m_sem, 0) != 0)
    throw BadAllocation();
}
Semaphore::~Semaphore() { uv_sem_destroy(&m_sem); }
void Semaphore::Post() { uv_sem_post(&m_sem); }
void Semaphore::Wait() { uv_sem_wait(&m_sem); }

Rwlock::Rwlock() {
  if (uv_rwlock_init(&m_lock) != 0)
    throw BadAllocation();
}
Rwlock::~Rwlock() { uv_rwlock_destroy(&m_lock); }
void Rwlock::RLock() { uv_rwlock_rdlock(&m_lock); }
void Rwlock::RUnlock() { uv_rwlock_rdunlock(&m_lock); }
void Rwlock::WLock() { uv_rwlock_wrlock(&m_lock); }
void Rwlock::WUnlock() { uv_rwlock_wrunlock(&m_lock); }

Mutex::Mutex() { uv_mutex_init(&m_mutex); }
Mutex::~Mutex() { uv_mutex_destroy(&m_mutex); }
void Mutex::Lock() { uv_mutex_lock(&m_mutex); }
void Mutex::Unlock() { uv_mutex_unlock(&m_mutex); }

}  // namespace orbsocket
