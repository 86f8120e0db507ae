#pragma once
// One HTTP request over the library's own transport, made only by the connection manager and kept in a
// fund::mtshared_ptr. The owner attaches (SetCallback and the settings) and calls Request; the connection
// resolves the host, opens a transport handle (directly or through the proxy), sends the request once connected
// and turns the handler's events into IHttpCallback calls: head, decoded body pieces (identity or chunked, in any
// letter case), end, or close with a reason. An idle connection whose handle is still open serves the next
// Request without reconnecting (keep-alive).
//
// Events come on the manager's dispatch thread (or, for a small reply, on the socket loop's thread, which then
// hands them on itself, or on the requesting thread that reads its reply itself), time-outs on its timer thread (all under the manager's list lock); requests and settings
// on the owner's thread. The callback lock is held during every call into the owner; the main lock guards the
// connection state and is never held while the owner is called or a timer is armed.
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/IHttpCallback.h>
#include <ZLNetwork/NetAddress.h>
#include <ZLNetwork/ProxyInfo.h>
#include <ZLNetwork/ResponseHead.h>
#include <ZLNetwork/Timer.h>
#include <ZLNetwork/critical_section.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace ZLNetwork {

class CConnectionMgr;

class CHttpConnection : public Timer::CallBack {
 public:
  static const uint32_t kRequestTimer = 1;

  CHttpConnection(CConnectionMgr* owner, const std::string& host, uint16_t port);
  ~CHttpConnection() override;

  void OnTimer(uint32_t number) override;
  virtual void OnConnected();
  virtual void OnClosed();
  virtual void OnData(const ResponseHead& head, const char* data, uint32_t length);
  virtual void OnResponseHead(const ResponseHead& head);
  virtual bool IsConnection(uint32_t handle);

  void SetCallback(IHttpCallback* callback);
  void Release();
  void SetProxy(const ProxyInfo& proxy);
  void SetTimeout(uint32_t ms);
  void SetMethod(const std::string& method);
  void AddHeader(const std::string& text);
  void SetBusy();
  bool IsBusy();
  bool IsClosed();
  void Close();
  // Resolves, connects when needed, builds and sends the request. Content kind 1 form data, 2 octets, 0 none.
  // False, with nothing opened or sent, when the method, host, target or extra header text holds a line break or
  // a control character where it could end a line or the head.
  bool Request(const std::string& path, const std::vector<char>& body, int contentKind);
  bool Request(const std::string& path) { return Request(path, std::vector<char>(), 0); }

  // True when it may serve another request to host:port: idle, its handle open, its last response complete and
  // not asked to close.
  bool Reusable(const std::string& host, uint16_t port);
  // Hands an idle connection to a new owner: its settings back to their defaults, marked in use. `alone`: no
  // other connection of the manager is in use.
  void ResetForReuse(bool alone = false);
  // The owner will wait for the next reply on its own thread for at most `within` (0: not at all): when that
  // request goes out on a kept-alive handle while no other connection is in use, and one of the last two replies
  // on it came within that time, the socket is lent to the requesting thread (see ReadReplyHere). A far server's
  // replies stay with the loop, so the requesting thread does not wait in vain; one late reply on a busy machine
  // does not send the next ones there.
  void SetReadHere(std::chrono::microseconds within);
  // After Request, on the requesting thread: when the socket was lent to it, reads and delivers the reply here
  // until it is over, the owner lets go, or `bound` passes (the loop then reads the rest); true when it was lent.
  bool ReadReplyHere(std::chrono::microseconds bound);
  // A response is awaited and an owner is attached.
  bool AwaitsReply();
  // Idle with an open handle after a complete kept-alive response.
  bool Idle();

  // The transport's connection mode and rate cap for the next request; the piece the owner assigned.
  void SetTransfer(int32_t connMode, int32_t rate);
  void SetPieceIndex(int32_t index);
  int32_t PieceIndex();
  // The resolved address (network byte order; 0 before the first request) and its text "a.b.c.d:port".
  NetAddress Address();
  std::string AddressText();

  const std::string& host() const { return m_host; }
  uint16_t port() const { return m_port; }
  std::string LastRequestHead();

 private:
  // Sends the send buffer when connected; false when the transport refused it.
  bool SendPending(Communication::Loan* loan = nullptr);
  // Hands an unused loan back to the loop (under the main lock).
  void EndStaleLoan();
  // The response on `handle` is over: the owner hears of it with that handle (also when the close that ended a
  // read-to-close body has already let go of it).
  void EndResponse(int error, uint32_t handle);
  // Decodes chunked bytes as they come: chunk data goes to the owner straight from `data`, only a size line (at
  // most 64 bytes) or a chunk's closing CRLF waits in the chunk buffer.
  void DecodeChunks(const ResponseHead& head, const char* data, uint32_t length);
  void StopTimer();

  CConnectionMgr* m_owner;
  uint32_t m_timeout = 10000;
  uint32_t m_handle = 0;
  ProxyInfo m_proxy;
  // The proxy the open handle was made with: a later request with another proxy opens a new handle.
  ProxyInfo m_handleProxy;
  NetAddress m_address;
  // The text of m_address.ip for the log, and the address it was made for (under the main lock).
  std::string m_dotted;
  uint32_t m_dottedIp = 0;
  std::string m_host;
  uint16_t m_port;
  std::string m_sendBuffer;
  bool m_connected = false;
  std::atomic<bool> m_destroyed{false};
  fund::lock::critical_section m_mainLock;
  uint64_t m_received = 0;
  fund::lock::critical_section m_callbackLock;
  IHttpCallback* m_callback = nullptr;
  // An owner is attached (read without the callback lock: the pool looks at it under its list lock, which a
  // callback may take in turn). Only a connection no owner holds any more is handed to another.
  std::atomic<bool> m_attached{false};
  std::string m_extraHeaders;
  fund::lock::critical_section m_busyLock;
  bool m_busy = false;
  std::string m_method = "GET";
  std::string m_lastHead;
  bool m_chunked = false;
  std::string m_chunkBuffer;
  // Data bytes of the current chunk still to come; after them its CRLF (m_chunkTail).
  uint64_t m_chunkLeft = 0;
  bool m_chunkTail = false;
  int64_t m_contentLength = -1;
  uint64_t m_activity = 0;
  int32_t m_connMode = 1;
  int32_t m_rate = 0;
  int32_t m_pieceIndex = 0;
  bool m_readToClose = false;
  // The response of the current request is over (end, close or time-out): later bytes are not passed on.
  bool m_done = true;
  // The last response allows the handle to carry another request.
  bool m_keepAlive = false;
  Timer::ClientEntry* m_timerEntry = nullptr;
  std::chrono::microseconds m_readHere{0};
  bool m_alone = false;
  // When the current request was made (steady clock, nanoseconds), and the complete replies in a row, up to the
  // last, that took longer from their request than the owner would read for.
  int64_t m_requestNs = 0;
  int m_lateReplies = 0;
  // The socket lent to the requesting thread by the last Request, until ReadReplyHere takes it.
  Communication::Loan m_loan;
};

// The user agent's inputs: client identity, version text and installation id (empty while unknown). A client
// identity or installation id still missing is asked for again at most once a second (on win::GetClock()).
struct UserAgentInputs {
  std::string qua;
  std::string version;
  std::string udid;
};
UserAgentInputs GetUserAgentInputs();

}  // namespace ZLNetwork
