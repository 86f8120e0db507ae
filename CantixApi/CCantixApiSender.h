#pragma once
// The bridge's sender: one pooled thread (CZLPThreadSink) that delivers queued blocks to the bridge window, one
// at a time and in the order they were queued, by a WM_COPYDATA with a time-out, and logs each result. Page
// commands therefore never run inside the page's own call. Made on first use and kept for the life of the
// process (its thread may outlive a stop that timed out); the library stays loaded once it was made. Any thread
// may queue.
#include <CantixCommon/CZLPCritSec.h>
#include <CantixCommon/CZLPThreadSink.h>
#include <win/types.h>

#include <deque>
#include <vector>

class CCantixApiSender : public CZLPThreadSink {
 public:
  static CCantixApiSender& Instance();
  // True once Instance() was called in this process.
  static bool Made();

  // Takes the block of `kind`; false when the queue is full (see the limits) or the thread cannot start.
  bool Queue(ULONG_PTR kind, std::vector<BYTE> block);
  // Stops the thread after the block in hand (bounded wait); later blocks are dropped, later Queue calls fail.
  void Stop(unsigned long ms);

  unsigned ThreadPoolRun(int n) override;
  void StopThread(CZLPThreadPtr& thread, unsigned long ms) override;

 private:
  CCantixApiSender();
  struct Item {
    ULONG_PTR kind;
    std::vector<BYTE> block;
  };
  void Deliver(const Item& item);

  CZLPCritSec m_lock;
  std::deque<Item> m_items;
  size_t m_bytes = 0;
  bool m_running = false;
  bool m_stopped = false;
  CZLPThreadPtr m_thread;
  HANDLE m_hWake = nullptr;
};
