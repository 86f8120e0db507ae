#pragma once
// Collects one record for every finished CGI request that asked to be reported and posts the records, in batches
// every 120 s (on win::GetClock()), to the statistics CGI through the library's own engine (command CgiPost).
// A record the engine does not accept stays queued for the next pass. Nothing waits for a report.
//
// Threads: Report on the threads that finish CGI requests; sending on the reporter's own thread; OnTaskNotify
// where the engine delivers. The queue lock guards only the queue and is never held while a record is sent;
// the engine face and the user information have locks of their own. Stop (the engine's quit, or destruction)
// ends the thread; records still queued then are never sent.
#include <ZLNetwork/ITaskCallback.h>
#include <ZLNetwork/ResponseHead.h>
#include <ZLNetwork/StreamParam.h>
#include <ZLNetwork/Thread.h>
#include <ZLNetwork/critical_section.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace ZLNetwork {

class CDownloadPure;

struct ReportItem {
  uint32_t data = 0;
  int32_t data2 = 0;
  int32_t data3 = 0;
  // The HTTP status of the reported request.
  int32_t data4 = 0;
  // The request URL without its query or fragment (those may carry keys).
  std::string url;
  // The status line and the sizes of head and body: never the head's lines (cookies and the like).
  std::string head;
  // Each followed location (without its query) followed by ";".
  std::string redirects;
};

// The record of a finished CGI request: data 1, data2 and data3 the result, data4 the status.
ReportItem MakeCgiReport(int32_t result, const ResponseHead& head, size_t bodySize, const std::string& url,
                         const std::list<std::string>& redirects);

class CReporter : public ITaskCallback {
 public:
  static const uint32_t kIntervalMs = 120000;
  // Room of the body text (with its terminator), as the statistics CGI takes it.
  static const size_t kBodyRoom = 4096;

  // The process-wide reporter, made on first use.
  static CReporter* Instance();
  // The statistics CGI up to its "pcachetime=" value: the address set (when not empty), else made from the
  // "SERVER_"/"StatBase" setting, whose built-in value is a reserved name that never resolves, so nothing
  // leaves for an unknown host.
  static void SetAddress(const std::string& address);
  static std::string Address();

  // Sends through `face` when given (tests), else through a CDownload made at the first Report.
  explicit CReporter(CDownloadPure* face = nullptr);
  virtual ~CReporter();
  CReporter(const CReporter&) = delete;
  CReporter& operator=(const CReporter&) = delete;

  void Report(const ReportItem& item);
  void Stop();
  // Command SetUserInfo.
  void SetUserInfo(uint32_t version, uint32_t uin, const std::string& guid);

  void OnTaskNotify(StreamParam& notification) override;
  // Direct delivery carries the same notification: the reporter's finished requests are freed either way.
  void OnTaskNotify2(char* data, int length) override;

  // The form body of one record (at most kBodyRoom - 1 bytes, never cut inside an escape).
  std::string BuildBody(const ReportItem& item);
  // True when the engine accepted the request (error 0 and a task id).
  bool Send(const ReportItem& item);
  size_t QueuedCount();

 private:
  void ThreadProc(void*);
  CDownloadPure* Face();

  std::list<ReportItem> m_queue;
  fund::lock::critical_section m_queueLock;
  fund::lock::critical_section m_faceLock;
  CDownloadPure* m_face;
  fund::lock::critical_section m_infoLock;
  uint32_t m_version = 0;
  uint32_t m_uin = 0;
  std::string m_guid;
  std::atomic<bool> m_running{false};
  std::unique_ptr<fund::Thread<fund::BindMember0<CReporter>>> m_thread;
  // The wake-up of a stop; the passes follow the installed clock (win::GetClock()).
  std::mutex m_wakeLock;
  std::condition_variable m_wakeCv;
  bool m_wakeSet = false;
  uint64_t m_nextPass = 0;
};

}  // namespace ZLNetwork
