/*
 * Hands out threads for sinks and keeps them listed for reuse and for a common stop. GetZlpThread
 * prefers a thread that has been idle long enough and otherwise begins a new one. In both cases
 * the sink is only stored: it runs once StartThread is called on the result.
 */
#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/Log.h>
#include <stdint.h>

CZLPThreadPool::~CZLPThreadPool() {
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadPool::~CZLPThreadPool begin, list size is:%u",
                    static_cast<unsigned>(m_list.size()));
  Stop(3000);
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadPool::~CZLPThreadPool end");
}

CZLPThreadPool& CZLPThreadPool::Instance() {
  // A function static: made once even when first use comes from several threads at once.
  static CZLPSharePtr<CZLPThreadPool, 0, 0> holder = [] {
    CZLPSharePtr<CZLPThreadPool, 0, 0> made;
    made = new CZLPThreadPool;
    return made;
  }();
  return *holder;
}

CZLPThreadPtr CZLPThreadPool::GetZlpThread(CZLPThreadSink* sink, int n) {
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadPool::GetZlpThread begin, sink is:%u",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(sink)));
  CZLPThreadPtr result;
  if (!sink)
    return result;
  if (n == 0)
    n = InterlockedExchangeAdd(&m_nextNumber, 1);
  {
    // Held over both the check and SetSink, so two callers cannot take the same idle thread.
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    for (CZLPThreadPtr& thread : m_list) {
      if (thread->CanReuse()) {
        thread->SetSink(sink, n);
        melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadPool::GetZlpThread use idle thread, thread id is:%u",
                          thread->GetZLPThreadID());
        result = thread;
        break;
      }
    }
  }
  if (!result.IsValid()) {
    CZLPThreadPtr fresh;
    fresh = new CZLPThread;
    fresh->SetSink(sink, n);
    {
      CZLPAutoLock<CZLPCritSec> hold(&m_lock);
      // Listed before it begins, so a Stop from then on finds it. The lock is not held while
      // BeginThread waits for the thread to come up.
      m_list.push_back(fresh);
    }
    if (fresh->BeginThread()) {
      melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadPool::GetZlpThread use new thread, thread id is:%u",
                        fresh->GetZLPThreadID());
      result = fresh;
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadPool::GetZlpThread end");
  // Empty when there was no sink or the thread could not begin; callers must check IsValid.
  return result;
}

void CZLPThreadPool::Stop(unsigned int ms) {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadPool::Stop begin, list size is:%u",
                    static_cast<unsigned>(m_list.size()));
  std::vector<CZLPThreadPtr> lasting;
  for (CZLPThreadPtr& thread : m_list) {
    // A thread busy with a sink that outlives the stop is left running and stays listed; the
    // others are stopped one by one, each with its own wait.
    if (thread->RunsLastingSink())
      lasting.push_back(thread);
    else
      thread->StopThread(ms);
  }
  // The stopped threads move into the local vector and lose the pool's reference on return; one
  // that nobody else holds is destroyed then.
  m_list.swap(lasting);
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadPool::Stop end");
}

extern "C" void stopZLPThreadPool() {
  CZLPThreadPool::Instance().Stop(3000);
}
