#pragma once
// The network library's set of numbered periodic timers. A due timer calls its client's OnTimer with its number;
// the next period counts from the end of that call. No lock and no thread: the owner serialises every call and
// ticks the set. A client may arm or disarm timers from inside OnTimer: those changes are applied after the call.
#include <stdint.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

class Timer {
 public:
  class CallBack {
   public:
    virtual ~CallBack() = default;
    virtual void OnTimer(uint32_t number) {}
  };
  // A client's handle for every other call; deleted by RemoveClient, or with the set for a client never removed.
  struct ClientEntry {
    Timer* timer;
    CallBack* client;
  };

  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  ClientEntry* AddClient(CallBack* client);
  void RemoveClient(ClientEntry* entry);
  bool SetTimer(ClientEntry* entry, uint32_t number, uint32_t interval);
  void KillTimer(uint32_t number, ClientEntry* entry);
  // Starts an armed timer's period again from now, keeping its interval; false when it is not armed.
  bool ResetTimer(ClientEntry* entry, uint32_t number);
  void Tick();
  // For an owner that calls the due timers itself, without its lock held during the calls: the timers due now,
  // in order (nothing changes), and whether one of them is still due just before it is called. After each call
  // the owner starts its period again with ResetTimer.
  void DueTimers(std::vector<std::pair<ClientEntry*, uint32_t>>* due) const;
  bool IsDueNow(ClientEntry* entry, uint32_t number) const;

 private:
  struct Record {
    ClientEntry* entry;
    uint32_t number;
    uint32_t interval;
    uint32_t start;
  };
  typedef std::pair<ClientEntry*, uint32_t> Key;
  static bool IsDue(const Record& r, uint32_t now);

  std::set<ClientEntry*> m_clients;
  std::map<Key, Record> m_timers;
  bool m_changed = false;
  bool m_dispatching = false;
  std::vector<std::pair<Record, bool>> m_pending;
};
