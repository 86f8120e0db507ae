#pragma once
// Request base of both report classes and their shared pipeline: an add queues one item; PushItem sends when
// two are queued, the report thread forces the rest (PostData). A post serialises the queued items in the Bce
// format, Base64- and URL-encodes them and hands one body "data=<payload>&<extraQuery>" to the network
// library's POST host; the reply is only counted.
//
// Everything but the completion runs on the report thread, so the queue and strings take no lock; completions
// arrive on the network library's notification thread and touch only the interlocked in-flight count.
#include <CXProtocol/CProtocolSupportNotify.h>
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <stdint.h>

#include <list>
#include <map>
#include <string>
#include <utility>

#include <win/cstring.h>

// One queued report: its (key, value) pairs in the order they were given.
typedef std::list<std::pair<CStringW, CStringW>> ReportItem;
// One encoded item: UTF-8 keys in byte order (a prefix sorts first), UTF-8 values.
typedef std::map<std::string, std::string> ReportMap;

class CProtocolCgiBase : public ZLNetwork::CZLNetworkCgiCallback,
                         public ZLNetwork::CZLNetworkPostCallback,
                         public CProtocolSupportNotify {
 public:
  // Size of the buffer one post is encoded into.
  static const uint32_t kPayloadCapacity = 32768;
  enum EncodeResult { kEncodeOk = 0, kEncodeFailed = -1, kEncodeNotEnoughBuffer = -100, kEncodeInvalidString = -104 };

  // One face for both hosts' callbacks (their slots have the same signatures).
  void OnTaskNotifyFileSize(int64_t contentLength, int hTask) override {}
  void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) override {}
  // Counts the post as done and discards the reply.
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;

  // Appends the item; two or more queued send at once.
  void PushItem(const ReportItem& item);
  // Sends every queued item and empties the queue; nothing when empty. A batch whose payload does not fit one
  // buffer goes out in several posts; an item that cannot be encoded on its own is dropped with a log line.
  void PostData();
  // The report's address followed by "?", built on first use.
  const CStringW& GetUrl();
  // 1 when the post was handed to the POST host, 0 when there is none.
  int SendPost(const CStringW& url, const CStringW& body);

  // The list at tag 0 of structures each holding a map at tag 0. 0 with `length` set to the bytes written;
  // kEncodeNotEnoughBuffer or kEncodeInvalidString (length unchanged), kEncodeFailed for anything else.
  static int EncodeReportList(const std::list<ReportMap>& items, char* buffer, uint32_t& length);

  // Scheme and host of the service that every report goes to, read by each report at its first post: this root
  // when set (not empty), else the "SERVER_"/"ReportBase" setting (<CantixCommon/ServiceNames.h>).
  static void SetServiceRoot(const CStringW& root);
  LONG InFlight() { return InterlockedCompareExchange(&m_inFlight, 0, 0); }
  size_t QueuedCount() const { return m_items.size(); }

 protected:
  CProtocolCgiBase(const wchar_t* path, const wchar_t* className, const wchar_t* assertSource, int assertLine);
  // The headers and query of the last add serve the whole next batch.
  void StoreStrings(const CStringW& extraHeaders, const CStringW& extraQuery);

 private:
  // Encodes and posts one batch that is known to fit.
  void SendBatch(const std::list<ReportMap>& batch);

  std::list<ReportItem> m_items;
  volatile LONG m_inFlight = 0;
  CStringW m_extraHeaders;
  CStringW m_extraQuery;
  CStringW m_url;

  const wchar_t* m_path;
  const wchar_t* m_className;
  const wchar_t* m_assertSource;
  int m_assertLine;
};
