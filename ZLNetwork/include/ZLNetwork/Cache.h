#pragma once
// A fixed pool of N preallocated items used as a ring: Current() is the item at the index, Advance() moves it on.
#include <ZLNetwork/noncopyable.h>

namespace fund {

template <class T>
class Cache : public noncopyable {
 public:
  explicit Cache(unsigned int n) : m_count(n), m_items(new T[n]), m_table(new T*[n]) {
    for (unsigned int i = 0; i < n; ++i)
      m_table[i] = &m_items[i];
  }
  ~Cache() override {
    delete[] m_table;
    delete[] m_items;
  }
  T* Current() { return m_count ? m_table[m_index] : nullptr; }
  void Advance() {
    if (++m_index >= m_count)
      m_index = 0;
  }

 private:
  unsigned int m_count;
  T* m_items;
  T** m_table;
  unsigned int m_index = 0;
};

}  // namespace fund
