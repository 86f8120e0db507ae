#include "CCPUUsageQueryThread.h"

#include <CantixCommon/Log.h>
#include <win/sync.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

CCPUUsageQueryThread* CCPUUsageQueryThread::GetInstance() {
  // 0 none, 1 being built, else the instance: the first caller builds it in static storage, the others wait.
  static std::atomic<uintptr_t> state{0};
  alignas(CCPUUsageQueryThread) static unsigned char storage[sizeof(CCPUUsageQueryThread)];
  uintptr_t seen = state.load(std::memory_order_acquire);
  if (seen > 1)
    return reinterpret_cast<CCPUUsageQueryThread*>(seen);
  uintptr_t expected = 0;
  if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    auto* made = new (storage) CCPUUsageQueryThread();
    atexit([] { reinterpret_cast<CCPUUsageQueryThread*>(storage)->~CCPUUsageQueryThread(); });
    state.store(reinterpret_cast<uintptr_t>(made), std::memory_order_release);
    return made;
  }
  while ((seen = state.load(std::memory_order_acquire)) <= 1)
    std::this_thread::yield();
  return reinterpret_cast<CCPUUsageQueryThread*>(seen);
}

CCPUUsageQueryThread::CCPUUsageQueryThread() = default;

CCPUUsageQueryThread::~CCPUUsageQueryThread() {
  StopQuery();
}

void CCPUUsageQueryThread::SetStatPath(const std::string& path) {
  m_csLock.Lock();
  m_strStatPath = path;
  m_csLock.Unlock();
}

void CCPUUsageQueryThread::StartQuery() {
  m_csLock.Lock();
  m_bStop = 0;
  m_dUsage = -1.0;
  m_bHaveSample = false;
  if (!m_hQuery)
    m_hQuery = fopen(m_strStatPath.c_str(), "re");
  bool started = false;
  if (m_hQuery) {
    uint64_t busy = 0, total = 0;
    if (!ReadCounters(&busy, &total)) {
      melodex::WriteLog(melodex::kLogInfo, L"CCPUUsageQueryThread PdhAddCounter failed");
      fclose(m_hQuery);
      m_hQuery = nullptr;
    } else {
      // The first reading: a load needs a second one to compare with.
      m_bHaveSample = true;
      m_lastBusy = busy;
      m_lastTotal = total;
      started = true;
    }
  }
  m_csLock.Unlock();
  if (started)
    Start();
}

void CCPUUsageQueryThread::StopQuery() {
  m_csLock.Lock();
  m_dUsage = -1.0;
  m_bStop = 1;
  if (m_hQuery) {
    fclose(m_hQuery);
    m_hQuery = nullptr;
  }
  m_csLock.Unlock();
  const int state = GetState();
  if (state == kRunning || state == kPaused)
    StopAndWait();
}

double CCPUUsageQueryThread::GetUsage() {
  m_csLock.Lock();
  const double usage = m_dUsage;
  m_csLock.Unlock();
  return usage;
}

bool CCPUUsageQueryThread::ReadCounters(uint64_t* busy, uint64_t* total) {
  if (!m_hQuery)
    return false;
  rewind(m_hQuery);
  fflush(m_hQuery);
  char line[512];
  if (!fgets(line, sizeof line, m_hQuery) || strncmp(line, "cpu ", 4) != 0)
    return false;
  // user nice system idle iowait irq softirq steal: idle and iowait are the idle part.
  unsigned long long v[8] = {};
  const int n = sscanf(line + 4, "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                       &v[5], &v[6], &v[7]);
  if (n < 4)
    return false;
  uint64_t sum = 0;
  for (int i = 0; i < n; ++i)
    sum += v[i];
  *total = sum;
  *busy = sum - v[3] - (n > 4 ? v[4] : 0);
  return true;
}

void CCPUUsageQueryThread::svc() {
  for (;;) {
    // One sample a second; a stop ends the wait at once.
    if (WaitForSingleObject(m_hStopEvent, 1000) == WAIT_OBJECT_0) {
      m_csLock.Lock();
      break;
    }
    m_csLock.Lock();
    if (m_bStop || !m_hQuery)
      break;
    uint64_t busy = 0, total = 0;
    if (ReadCounters(&busy, &total)) {
      // The first reading has nothing to compare with: no value yet, as the counter gives none.
      if (m_bHaveSample && total > m_lastTotal) {
        const uint64_t dBusy = busy >= m_lastBusy ? busy - m_lastBusy : 0;
        m_dUsage = 100.0 * double(dBusy) / double(total - m_lastTotal);
      }
      m_bHaveSample = true;
      m_lastBusy = busy;
      m_lastTotal = total;
    }
    m_csLock.Unlock();
  }
  m_csLock.Unlock();
}
