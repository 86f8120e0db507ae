#pragma once
// The processor load of the whole machine, sampled once a second from /proc/stat (the busy share of all cores
// between two readings), so that the record dialog can warn about a busy machine. One per process: started by
// the main window and stopped at exit. GetUsage answers -1.0 until the second reading and after a stop.
#include <CantixAVCapture/CBaseThread.h>
#include <CantixCommon/CZLPCritSec.h>

#include <cstdint>
#include <cstdio>
#include <string>

class CCPUUsageQueryThread : public CBaseThread {
 public:
  static CCPUUsageQueryThread* GetInstance();

  CCPUUsageQueryThread();
  ~CCPUUsageQueryThread() override;
  void svc() override;
  virtual void StartQuery();
  // Ends the sampling and waits for the thread; harmless when nothing runs.
  virtual void StopQuery();
  double GetUsage();
  // The counters' file (tests give one of their own); read at the next StartQuery.
  void SetStatPath(const std::string& path);

 private:
  // Reads the "cpu" line: busy and total jiffies. False when it cannot be read.
  bool ReadCounters(uint64_t* busy, uint64_t* total);

  CZLPCritSec m_csLock;
  double m_dUsage = -1.0;
  int m_bStop = 0;
  FILE* m_hQuery = nullptr;  // the open counters' file (the query); null when closed
  bool m_bHaveSample = false;
  uint64_t m_lastBusy = 0;
  uint64_t m_lastTotal = 0;
  std::string m_strStatPath = "/proc/stat";
};
