#pragma once
// Plain Win32 thread objects for code that owns its thread outright. CNVThread runs the virtual Run on its own
// thread; CThreadBase adds a stop flag that Run may poll; CMsgLoopThread runs a message loop until WM_QUIT.
// Nothing is killed: a stop that times out gives the thread up (handle closed), and the owner must keep the object
// alive until Run has returned.
#include <atomic>

#include <win/sync.h>

class CNVThread {
 public:
  CNVThread() = default;
  virtual ~CNVThread();
  CNVThread(const CNVThread&) = delete;
  CNVThread& operator=(const CNVThread&) = delete;

  virtual void BeforeRun() {}
  virtual unsigned Run() { return 0; }
  virtual void AfterRun() {}

  // 0 when a handle is already held; 1 when a handle is held afterwards.
  int StartThread();
  // 1 when the thread ended within `ms`.
  int WaitThread(unsigned long ms);
  // 1 when the thread ended within `ms`; else 0 and the thread is given up. The handle is closed either way.
  int StopThread(unsigned long ms);
  HANDLE GetHandle() const { return m_hThread; }
  unsigned GetThreadId() const { return m_nThreadId; }

 protected:
  HANDLE m_hThread = nullptr;
  unsigned m_nThreadId = 0;

 private:
  static unsigned __stdcall start_address(void* self);
};

class CThreadBase : public CNVThread {
 public:
  unsigned Run() override = 0;
  // Sets the stop flag and waits; never gives the thread up.
  virtual int StopThread(unsigned long ms);

 protected:
  std::atomic<int> m_bStop{0};
};

class CMsgLoopThread : public CThreadBase {
 public:
  unsigned Run() override;
  // Posts WM_QUIT and waits; afterwards the object holds the invalid handle value and does not start again.
  int StopThread(unsigned long ms) override;
  virtual int MessageLoop();
};
