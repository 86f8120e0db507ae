#pragma once
// A fixed pool of N items used as a ring: Current() is the item at the index, Advance() moves it on. The room for
// all N is taken at once, but an item is only made when the ring first reaches it: a pool of large items (the
// communication loop's slots, 16 KB of buffer each) then costs its process nothing until it is used, and the
// first use of the network does not pay for hundreds of buffers at once.
#include <ZLNetwork/noncopyable.h>

#include <cstddef>
#include <new>

namespace fund {

template <class T>
class Cache : public noncopyable {
 public:
  explicit Cache(unsigned int n)
      : m_count(n), m_items(n ? static_cast<T*>(::operator new(sizeof(T) * n, std::align_val_t(alignof(T)))) : nullptr) {}
  ~Cache() override {
    for (unsigned int i = 0; i < m_built; ++i)
      m_items[i].~T();
    if (m_items)
      ::operator delete(m_items, std::align_val_t(alignof(T)));
  }
  T* Current() {
    if (!m_count)
      return nullptr;
    // The ring reaches the items in order, so those made so far are the first m_built.
    if (m_index == m_built) {
      new (&m_items[m_index]) T();
      ++m_built;
    }
    return &m_items[m_index];
  }
  void Advance() {
    if (++m_index >= m_count)
      m_index = 0;
  }

 private:
  unsigned int m_count;
  T* m_items;
  unsigned int m_index = 0;
  unsigned int m_built = 0;
};

}  // namespace fund
