#pragma once
// The bounded queue of slot pointers between the socket loop and the connection manager: 256 slots, one
// producer and one consumer, no lock of its own (both sides hold the socket loop's queue lock).
#include <vector>

class MsgQueue {
 public:
  MsgQueue();
  // False when the queue is full.
  bool Push(void* item);
  // False when the queue is empty.
  bool Pop(void*& item);
  int Count() const { return m_count; }

 private:
  struct Slot {
    bool empty;
    void* item;
  };
  std::vector<Slot> m_slots;
  int m_capacity = 256;
  int m_write = 0;
  int m_read = 0;
  int m_count = 0;
};
