#pragma once
// One CGI request of the client: an HTTP GET or POST whose whole response body comes back to the caller in one
// result. The task opens an HTTP connection through the connection manager, sends the request, follows 301/302
// redirects (at most 10, http only, Cookie and Authorization lines dropped when the host changes), retries broken
// connections, collects the body (capped at kMaxBody), inflates a gzip or deflate body and delivers the outcome
// through its ITaskNotifier as a StreamParam: task id, 3, result code, HTTP status, body.
//
// Start and Stop run on the task manager's thread; the IHttpCallback operations on the connection manager's
// dispatch and timer threads. A caller that waits for the result on its own thread (not the task manager's
// worker, nor a delivery) may have it delivered within Start: on a kept-alive connection, while no other is in
// use, Start reads the reply there (for at most m_readHereFor). Start touches nothing of the task after that
// read, so the owner may stop or free the task from its callback. The task is used by one connection at a time:
// it detaches from a connection before it makes the next.
#include <ZLNetwork/IHttpCallback.h>
#include <ZLNetwork/ProxyInfo.h>
#include <ZLNetwork/ResponseHead.h>
#include <ZLNetwork/StreamParam.h>
#include <ZLNetwork/critical_section.h>
#include <ZLNetwork/mtshared_ptr.h>
#include <stdint.h>

#include <chrono>
#include <list>
#include <string>
#include <vector>

namespace ZLNetwork {

class CConnectionMgr;
class CHttpConnection;
class ITaskNotifier;

// One CGI command's parameters, filled by the task manager and copied by Start.
struct CgiRequest {
  std::string method = "GET";
  std::string url;
  // Each line ended by "\r\n".
  std::string headers;
  std::vector<char> body;
  // 1 form data, 2 octets, other values no Content-Type.
  int32_t contentType = 0;
  int32_t reserved = 0;
  // Bit 0: file a statistics record of the outcome.
  uint32_t reportFlags = 0;
  // The requester's registration with the task manager.
  uint32_t callbackId = 0;
};

// Result codes of a CGI task.
enum CgiResult : int32_t {
  kCgiOk = 0,
  kCgiEmptyUrl = 2,
  kCgiBadUrl = 3,
  kCgiNoConnection = 7,
  kCgiClosed = 102,
  kCgiNoLocation = 105,
  kCgiBadLocation = 106,
  kCgiHttpStatus = 108,
  kCgiClosedInResponse = 111,
  kCgiNotConnected = 112,
  kCgiTimeout = 113,
  kCgiSendFailed = 114,
  kCgiInflateFailed = 116,
  kCgiNoRequest = 117,
  kCgiTooLong = 119,
};

// Splits an http URL ("http://" in any case) into host, port (80 when absent) and path ("/" when absent).
// False for any other scheme, an empty host, a bad port, or a URL with blanks or control characters.
bool AnalyzeUrl(const std::string& url, std::string* host, uint16_t* port, std::string* path);
// A redirect's location as an absolute URL: relative references resolve against the current URL (RFC 9110
// allows them); a location with a scheme of its own stays as it is (and only http passes AnalyzeUrl).
std::string ResolveLocation(const std::string& location, const std::string& host, uint16_t port,
                            const std::string& path);
// Removes every header line whose name is `name` (any case), with its "\r\n".
std::string RemoveHeaderLine(const std::string& lines, const std::string& name);
// Inflates a zlib or gzip body into *out, growing the output geometrically; false when the stream is broken,
// cut short, or would exceed `limit` bytes (*tooLong then set).
bool InflateBody(const std::vector<char>& in, size_t limit, std::vector<char>* out, bool* tooLong);

class CCgiTask : public IHttpCallback {
 public:
  static const uint32_t kMaxBody = 17238016;
  static const int kMaxRedirects = 10;

  CCgiTask(ITaskNotifier* notifier, uint32_t taskId, CConnectionMgr* manager = nullptr);
  virtual ~CCgiTask();

  // 0 when the request was sent, 2 empty URL, 3 bad URL, 7 no connection could be made or sent on. With
  // `notify` a failure is delivered as a result as well (2, 3 or 117).
  int Start(const CgiRequest& request, bool notify);
  // 0 when the result was delivered already (the task may be removed), else 9 (it will deliver nothing).
  int Stop();

  void OnHttpConnected(uint32_t handle) override;
  void OnHttpHeader(uint32_t handle, const ResponseHead& head) override;
  void OnHttpData(uint32_t handle, const ResponseHead& head, const char* data, uint32_t length) override;
  void OnHttpEnd(uint32_t handle, int error) override;
  void OnHttpClose(uint32_t handle, int reason) override;

  ProxyInfo m_proxy;
  // The inactivity time-out of each connection (ms).
  uint32_t m_timeout = 5000;
  // How long Start reads a reply on a kept-alive connection on its own thread (real time) before it leaves the
  // rest to the socket loop: a small reply from a near server comes well within it, and a thread with other work
  // queued waits no longer than this for its next turn. Only where the connection's last reply came within it.
  std::chrono::microseconds m_readHereFor{5000};

 private:
  bool Request();
  bool Retry();
  void Finish(int result);
  void DropConnection();

  fund::lock::critical_section m_lock;
  uint32_t m_taskId;
  ITaskNotifier* m_notifier;
  CConnectionMgr* m_manager;
  CgiRequest m_request;
  StreamParam m_result;
  // The head's status, sizes and raw lines; of the headers only the content encoding.
  ResponseHead m_head;
  std::vector<char> m_body;
  std::string m_host;
  uint16_t m_port = 80;
  std::string m_path;
  fund::mtshared_ptr<CHttpConnection> m_conn;
  std::list<std::string> m_redirects;
  int m_retry = 0;
  bool m_stopped = false;
  bool m_delivered = false;
  bool m_finished = false;
};

}  // namespace ZLNetwork
