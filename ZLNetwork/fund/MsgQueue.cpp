#include <ZLNetwork/MsgQueue.h>

MsgQueue::MsgQueue() : m_slots(256, Slot{true, nullptr}) {}

bool MsgQueue::Push(void* item) {
  Slot& slot = m_slots[m_write];
  if (!slot.empty)
    return false;
  slot.item = item;
  slot.empty = false;
  if (m_count < m_capacity)
    ++m_count;
  m_write = (m_write + 1) % m_capacity;
  return true;
}

bool MsgQueue::Pop(void*& item) {
  Slot& slot = m_slots[m_read];
  if (slot.empty)
    return false;
  item = slot.item;
  slot.item = nullptr;
  slot.empty = true;
  if (m_count > 0)
    --m_count;
  m_read = (m_read + 1) % m_capacity;
  return true;
}
