#include <ZLNetwork/Timer.h>

#include <win/thread.h>

Timer::~Timer() {
  // Clients let go after their owner stopped never call RemoveClient; their handles are still ours.
  for (ClientEntry* entry : m_clients)
    delete entry;
}

Timer::ClientEntry* Timer::AddClient(CallBack* client) {
  auto* entry = new ClientEntry{this, client};
  m_clients.insert(entry);
  return entry;
}

void Timer::RemoveClient(ClientEntry* entry) {
  m_changed = true;
  if (m_clients.erase(entry) == 0)
    return;
  std::vector<Key> gone;
  for (auto it = m_timers.lower_bound(Key(entry, 0)); it != m_timers.end() && it->first.first == entry; ++it) {
    if (m_dispatching)
      m_pending.push_back({it->second, false});
    else
      gone.push_back(it->first);
  }
  for (const Key& k : gone)
    m_timers.erase(k);
  delete entry;
}

bool Timer::SetTimer(ClientEntry* entry, uint32_t number, uint32_t interval) {
  if (!m_clients.count(entry))
    return false;
  uint32_t now = GetTickCount();
  auto it = m_timers.find(Key(entry, number));
  if (it != m_timers.end()) {
    it->second.start = now;
    if (interval != 0)
      it->second.interval = interval;
  } else {
    Record r{entry, number, interval, now};
    if (m_dispatching)
      m_pending.push_back({r, true});
    else
      m_timers.emplace(Key(entry, number), r);
  }
  m_changed = true;
  return true;
}

void Timer::KillTimer(uint32_t number, ClientEntry* entry) {
  if (m_dispatching) {
    auto it = m_timers.find(Key(entry, number));
    if (it != m_timers.end())
      m_pending.push_back({it->second, false});
  } else {
    m_timers.erase(Key(entry, number));
  }
  m_changed = true;
}

bool Timer::ResetTimer(ClientEntry* entry, uint32_t number) {
  auto it = m_timers.find(Key(entry, number));
  if (it == m_timers.end())
    return false;
  it->second.start = GetTickCount();
  return true;
}

bool Timer::IsDue(const Record& r, uint32_t now) {
  if (now > r.start)
    return now - r.start >= r.interval;
  if (now < r.start)
    return static_cast<uint32_t>(now - r.start - 1) >= r.interval;
  return false;
}

void Timer::DueTimers(std::vector<std::pair<ClientEntry*, uint32_t>>* due) const {
  uint32_t now = GetTickCount();
  for (const auto& [key, record] : m_timers)
    if (IsDue(record, now))
      due->push_back(key);
}

bool Timer::IsDueNow(ClientEntry* entry, uint32_t number) const {
  auto it = m_timers.find(Key(entry, number));
  return it != m_timers.end() && IsDue(it->second, GetTickCount());
}

void Timer::Tick() {
  m_dispatching = true;
  auto it = m_timers.begin();
  while (it != m_timers.end()) {
    Record& r = it->second;
    if (IsDue(r, GetTickCount())) {
      r.entry->client->OnTimer(r.number);
      // The record may have been marked for removal in the call, but it stays in the map until the pending
      // list is applied below.
      r.start = GetTickCount();
    }
    ++it;
    if (m_changed) {
      bool hadPending = !m_pending.empty();
      for (auto& [record, add] : m_pending) {
        Key key(record.entry, record.number);
        if (add)
          m_timers.emplace(key, record);
        else
          m_timers.erase(key);
      }
      m_pending.clear();
      if (hadPending)
        it = m_timers.begin();
      m_changed = false;
    }
  }
  m_dispatching = false;
}
