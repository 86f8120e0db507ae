/*
 * Keeps one heap counter shared by its copies; whoever brings it to zero deletes it.
 */
#include <CantixCommon/UseCount.h>

UseCount::UseCount() : m_pCount(new int(1)) {}

UseCount::UseCount(const UseCount& other) : m_pCount(other.m_pCount) { ++*m_pCount; }

UseCount& UseCount::operator=(const UseCount& other) {
  Reattach(other);
  return *this;
}

UseCount::~UseCount() {
  if (--*m_pCount == 0) delete m_pCount;
}

// True means the old counter had no other holder; self-assignment changes nothing.
bool UseCount::Reattach(const UseCount& other) {
  if (other.m_pCount == m_pCount) return false;
  ++*other.m_pCount;
  bool last = false;
  if (--*m_pCount == 0) {
    delete m_pCount;
    last = true;
  }
  m_pCount = other.m_pCount;
  return last;
}
