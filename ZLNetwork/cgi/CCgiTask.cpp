/*
 * Carries out one HTTP request for a notifier, including redirects, decompression and repeated
 * attempts after a broken connection. Start splits the URL and Request takes a connection from the
 * manager; from then on the connection drives the task through OnHttpHeader, OnHttpData, and
 * OnHttpEnd or OnHttpClose. Finish packs the outcome and lets through one result per start. The
 * connection pointer and the finished, stopped and delivered flags are shared between threads and
 * are read and written under m_lock, while calls to the connection and the notifier are made after
 * the lock is released.
 */
#include <ZLNetwork/CCgiTask.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CHelper.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/CReporter.h>
#include <ZLNetwork/ITaskNotifier.h>
#include <ZLNetwork/scoped_lock.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include <CantixCommon/Compression.h>
#include <CantixCommon/Log.h>
#include <win/clock.h>
#include <win/thread.h>

namespace ZLNetwork {

namespace {

typedef fund::lock::scoped_lock<> Hold;

std::atomic<uint64_t> g_startTime{0};

// Changes ASCII letters only, independent of the locale, so other bytes pass through as they are.
std::string Lower(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  return text;
}


}  // namespace

bool AnalyzeUrl(const std::string& url, std::string* host, uint16_t* port, std::string* path) {
  // Only a URL that begins with the scheme: one that merely contains it elsewhere names another host.
  if (url.size() < 7 || Lower(url.substr(0, 7)) != "http://")
    return false;
  // A line break in the URL would otherwise reach the request line or the Host line and start a
  // header of its own. The cast matters where char is signed, because bytes above 0x7F would be
  // negative and be refused as well.
  for (char ch : url)
    if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7F)
      return false;
  // Views into the URL; strings are made only for what is handed back.
  const std::string_view rest = std::string_view(url).substr(7);
  const size_t cut = rest.find_first_of("/?#");
  const std::string_view hostPart = rest.substr(0, cut);
  if (cut == std::string_view::npos)
    path->assign("/");
  else if (rest[cut] == '/')
    path->assign(rest.substr(cut));
  else if (rest[cut] == '?')
    path->assign("/").append(rest.substr(cut));
  else
    path->assign("/");
  // A fragment is never sent.
  const size_t hash = path->find('#');
  if (hash != std::string::npos)
    path->erase(hash);
  if (hostPart.empty() || hostPart.find('@') != std::string_view::npos)
    return false;
  const size_t colon = hostPart.find(':');
  if (colon == std::string_view::npos) {
    host->assign(hostPart);
    *port = 80;
    return true;
  }
  const std::string_view digits = hostPart.substr(colon + 1);
  host->assign(hostPart.substr(0, colon));
  // Five digits at most keep the sum below within range, and the range check then refuses values
  // such as 99999 or 0.
  if (host->empty() || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  long n = 0;
  for (char d : digits)
    n = n * 10 + (d - '0');
  if (n < 1 || n > 65535)
    return false;
  *port = static_cast<uint16_t>(n);
  return true;
}

// Drops every line with this name, whatever its case, and keeps the others with their line ends.
// The colon belongs to the comparison, so removing "cookie" leaves a "Cookie2:" line alone. A last
// line without CRLF is handled too.
std::string RemoveHeaderLine(const std::string& lines, const std::string& name) {
  std::string out;
  std::string wanted = Lower(name) + ":";
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find("\r\n", at);
    size_t next = end == std::string::npos ? lines.size() : end + 2;
    std::string line = lines.substr(at, next - at);
    if (Lower(line.substr(0, wanted.size())) != wanted)
      out += line;
    at = next;
  }
  return out;
}

// Decompresses a whole body in memory. `out` changes only on success, and `tooLong` separates a
// body over the limit from a damaged or truncated one. The caller does not say which coding it
// has, so one setup serves gzip and deflate.
bool InflateBody(const std::vector<char>& in, size_t limit, std::vector<char>* out, bool* tooLong) {
  *tooLong = false;
  z_stream zs{};
  if (melodex::InflateInit2Common(&zs, 47) != Z_OK)
    return false;
  // Starts at twice the input but at least 1024 bytes. The cap is one byte above the limit, so
  // that a body of exactly `limit` bytes can be told from a longer one.
  std::vector<char> buf(std::min(std::max<size_t>(in.size() * 2, 1024), limit + 1));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // A full buffer is either at the cap, which means that the output exceeds the limit, or it can
    // still grow.
    if (zs.total_out == buf.size()) {
      if (buf.size() > limit) {
        *tooLong = true;
        break;
      }
      // Doubling keeps the number of passes logarithmic in the output.
      buf.resize(std::min(buf.size() * 2, limit + 1));
    }
    // Both output fields are set anew in each pass, because growing the buffer may have moved it.
    zs.next_out = reinterpret_cast<Bytef*>(buf.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(buf.size() - zs.total_out);
    rc = melodex::InflateCommon(&zs, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && zs.avail_out != 0)
      break;  // input ended before the stream did
    // With no output space left this code merely asks for more room, so the loop goes on and
    // enlarges the buffer.
    if (rc == Z_BUF_ERROR)
      rc = Z_OK;
  }
  size_t produced = zs.total_out;
  melodex::InflateEndCommon(&zs);
  if (produced > limit)
    *tooLong = true;
  // Anything but a finished stream is a failure, so a truncated body is never handed out in part.
  if (rc != Z_STREAM_END || *tooLong)
    return false;
  buf.resize(produced);
  out->swap(buf);
  return true;
}

std::string ResolveLocation(const std::string& location, const std::string& host, uint16_t port,
                            const std::string& path) {
  std::string authority = "http://" + host + (port == 80 ? "" : ":" + std::to_string(port));
  if (location.compare(0, 2, "//") == 0)
    return "http:" + location;
  if (location.compare(0, 1, "/") == 0)
    return authority + location;
  // A scheme of its own (http, https, or anything else) stands as it is.
  size_t colon = location.find(':');
  // A colon marks a scheme only when it comes before any '/', '?' or '#', so "c?t=1:2" is still
  // relative.
  if (colon != std::string::npos && location.find_first_of("/?#") > colon)
    return location;
  // The query goes first, because a slash inside it would otherwise be taken for the end of the
  // folder.
  std::string base = path.substr(0, path.find_first_of("?#"));
  return authority + base.substr(0, base.rfind('/') + 1) + location;
}

CCgiTask::CCgiTask(ITaskNotifier* notifier, uint32_t taskId, CConnectionMgr* manager)
    : m_taskId(taskId), m_notifier(notifier), m_manager(manager ? manager : CConnectionMgr::Instance()) {}

CCgiTask::~CCgiTask() {
  melodex::WriteLog(2, L"ZLDL: [%u] cgi task disconstruction", m_taskId);
  DropConnection();
}

// Takes the pointer out under the lock and talks to the connection after releasing it, with the
// local copy keeping the object alive. Clearing the callback before Release detaches the task.
// With no connection it does nothing, so the end paths may call it repeatedly.
void CCgiTask::DropConnection() {
  fund::mtshared_ptr<CHttpConnection> conn;
  {
    Hold hold(m_lock);
    conn = m_conn;
    m_conn = fund::mtshared_ptr<CHttpConnection>();
  }
  if (conn.get()) {
    conn->SetCallback(nullptr);
    conn->Release();
  }
}

// `notify` decides whether a failure to start is also delivered through Finish; Retry passes false
// and leaves the reporting to its caller. A return of kCgiOk means that the request is under way,
// not that a reply has come. Retry passes m_request itself, so the first assignment may be a
// self-assignment.
int CCgiTask::Start(const CgiRequest& request, bool notify) {
  m_request = request;
  g_startTime = win::NowMs();
  {
    Hold hold(m_lock);
    // Lets Finish deliver again for this start. A stop requested earlier is not reset and keeps
    // suppressing the notification.
    m_finished = false;
  }
  if (m_request.url.empty()) {
    melodex::WriteLog(4, L"ZLDL: cgi empty url");
    if (notify)
      Finish(kCgiEmptyUrl);
    return kCgiEmptyUrl;
  }
  if (!AnalyzeUrl(m_request.url, &m_host, &m_port, &m_path)) {
    melodex::WriteLog(4, L"ZLDL: cgi analyze url error, [%S]", (m_request.url).c_str());
    if (notify)
      Finish(kCgiBadUrl);
    return kCgiBadUrl;
  }
  // The redirect count starts afresh with each start, a retry included, whereas m_retry is kept so
  // that the retries come to an end.
  m_redirects.clear();
  if (!Request()) {
    if (notify)
      Finish(kCgiNoRequest);
    return kCgiNoConnection;
  }
  // On a kept-alive connection this thread may read the reply itself: one wake-up for the request instead of
  // the loop's and then this caller's.
  fund::mtshared_ptr<CHttpConnection> conn;
  {
    // A callback may have dropped the connection by now, so the pointer is copied under the lock
    // and tested before use.
    Hold hold(m_lock);
    conn = m_conn;
  }
  if (conn.get())
    conn->ReadReplyHere(m_readHereFor);
  return kCgiOk;
}

// Tries twice to get a connection and send the request, with 30 ms after each failure. The
// previous connection is dropped first, so the task holds at most one.
bool CCgiTask::Request() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    DropConnection();
    fund::mtshared_ptr<CHttpConnection> conn = m_manager->CreateHttpConnection(m_host, m_port);
    if (!conn.get()) {
      melodex::WriteLog(4, L"ZLDL: cgi get connection error, [%S]", (m_path).c_str());
    } else {
      {
        Hold hold(m_lock);
        // Stored before the request goes out, because OnHttpHeader treats a missing connection as
        // an error and ends the task.
        m_conn = conn;
      }
      conn->SetCallback(this);
      conn->SetReadHere(m_readHereFor);
      conn->SetProxy(m_proxy);
      conn->SetTimeout(m_timeout);
      conn->SetMethod(m_request.method);
      conn->AddHeader(m_request.headers);
      // Offers exactly the two codings that OnHttpEnd can undo.
      conn->AddHeader("Accept-Encoding: gzip, deflate");
      if (conn->Request(m_path, m_request.body, m_request.contentType))
        return true;
      melodex::WriteLog(4, L"ZLDL: cgi create connection error,[%S]", (m_path).c_str());
      DropConnection();
    }
    Sleep(30);
  }
  return false;
}

void CCgiTask::OnHttpConnected(uint32_t handle) {
  melodex::WriteLog(2, L"ZLDL: [%u] cgi connected", m_taskId);
}

// Runs once for the head of each response, so again after every redirect that is followed. A 200
// announces the size, a 301 or 302 leads to a new request, and any other status just waits for the
// end of the response.
void CCgiTask::OnHttpHeader(uint32_t handle, const ResponseHead& head) {
  // Only what the task reads later: a copy of every header line would be made and freed again per request.
  m_head = ResponseHead();
  m_head.complete = head.complete;
  m_head.status = head.status;
  m_head.messageStatus = head.messageStatus;
  m_head.contentLength = head.contentLength;
  m_head.raw = head.raw;
  if (const std::string* coding = head.Find("content-encoding"))
    m_head.headers.emplace("content-encoding", *coding);
  // The body starts empty for each response, so nothing from a redirect or a broken attempt gets
  // into the final result.
  m_body.clear();
  bool haveConn;
  {
    Hold hold(m_lock);
    haveConn = m_conn.get() != nullptr;
  }
  if (!haveConn) {
    melodex::WriteLog(4, L"ZLDL: cgi get conn error");
    Finish(kCgiNoConnection);
    return;
  }
  if (head.status == 200) {
    const std::string* length = head.Find("content-length");
    StreamParam size;
    // The 1 marks this as the size message, while Finish uses 3 for the result. The size is -1
    // when the response has no Content-Length, for example with chunked coding.
    size << m_taskId << static_cast<int32_t>(1) << static_cast<int64_t>(length ? head.contentLength : -1)
         << std::wstring();
    melodex::WriteLog(2, L"ZLDL: [%u] 200 OK, [%S]", m_taskId, (head.raw).c_str());
    bool stopped;
    {
      Hold hold(m_lock);
      stopped = m_stopped;
    }
    if (!stopped && m_notifier)
      m_notifier->NotifyTask(m_request.callbackId, size);
    return;
  }
  if (head.status == 301 || head.status == 302) {
    melodex::WriteLog(2, L"ZLDL: [%u] cgi header 30X, [%S]", m_taskId, (head.raw).c_str());
    DropConnection();
    const std::string* location = head.Find("location");
    if (!location) {
      melodex::WriteLog(4, L"ZLDL: cgi http 30x error, [%S]", (head.raw).c_str());
      Finish(kCgiNoLocation);
      return;
    }
    // Checked before the new target is added, so kMaxRedirects redirects are followed and the next
    // one ends the task.
    if (static_cast<int>(m_redirects.size()) >= kMaxRedirects) {
      // A loop or an endless chain: the last 30x stands as the failed response.
      Finish(kCgiHttpStatus);
      return;
    }
    m_redirects.push_back(*location);
    std::string host, path;
    uint16_t port = 80;
    // The target is parsed into locals, since the old host and port are still needed for the
    // comparison below. An https target ends here with kCgiBadLocation, because AnalyzeUrl accepts
    // http only.
    if (!AnalyzeUrl(ResolveLocation(*location, m_host, m_port, m_path), &host, &port, &path)) {
      melodex::WriteLog(4, L"ZLDL: cgi http 30x, AnalyzUrl error, [%S]", (*location).c_str());
      Finish(kCgiBadLocation);
      return;
    }
    // The connection writes a Host line for the new host; credentials stay with the host they were meant for.
    m_request.headers = RemoveHeaderLine(m_request.headers, "host");
    // Another port counts as another host: going from h:80 to h:8080 loses the cookie, while a
    // change in letter case alone does not.
    if (Lower(host) != Lower(m_host) || port != m_port) {
      m_request.headers = RemoveHeaderLine(m_request.headers, "cookie");
      m_request.headers = RemoveHeaderLine(m_request.headers, "authorization");
    }
    m_host = host;
    m_port = port;
    m_path = path;
    if (!Request())
      Finish(kCgiNoRequest);
    return;
  }
  // The task is not finished yet: the body is still collected, and OnHttpEnd then reports
  // kCgiHttpStatus together with it.
  melodex::WriteLog(2, L"ZLDL: [%u] cgi header false, [%S]", m_taskId, (head.raw).c_str());
}

// Collects the body as it comes over the wire, compressed or not. Exactly kMaxBody bytes are
// accepted, and the first block that would go beyond that ends the task. InflateBody applies the
// same limit to the decompressed size.
void CCgiTask::OnHttpData(uint32_t handle, const ResponseHead& head, const char* data, uint32_t length) {
  if (length == 0 || !data || handle == 0)
    return;
  if (m_body.size() + length <= kMaxBody) {
    m_body.insert(m_body.end(), data, data + length);
    melodex::WriteLog(2, L"ZLDL: [%u] cgi data block, [%u]", m_taskId, length);
    return;
  }
  DropConnection();
  melodex::WriteLog(4, L"ZLDL: [%u] cgi content too long, %S", m_taskId, (m_request.url).c_str());
  Finish(kCgiTooLong);
}

void CCgiTask::OnHttpEnd(uint32_t handle, int error) {
  melodex::WriteLog(2, L"ZLDL: [%u] cgi end, cost [%u] ms.  [%S]", m_taskId,
                    static_cast<uint32_t>(win::NowMs() - g_startTime), (m_head.raw).c_str());
  if (error != 0) {
    // Broken chunked coding: the body is not whole.
    Finish(kCgiClosedInResponse);
    return;
  }
  const std::string* coding = m_head.Find("content-encoding");
  if (coding) {
    // An unknown coding and an empty body are logged and go on to the status check with the body
    // as received.
    if (*coding != "gzip" && *coding != "deflate") {
      melodex::WriteLog(4, L"ZLDL: [%u] cgi not support content-encoding", m_taskId);
    } else if (m_body.empty()) {
      melodex::WriteLog(4, L"ZLDL: [%u] cgi error content-encoding size", m_taskId);
    } else {
      std::vector<char> inflated;
      bool tooLong = false;
      // Decompression comes before the status check, so a 404 whose body cannot be inflated is
      // reported as kCgiInflateFailed and not as kCgiHttpStatus.
      if (!InflateBody(m_body, kMaxBody, &inflated, &tooLong)) {
        melodex::WriteLog(4, L"ZLDL: [%u] cgi error content-encoding ", m_taskId);
        Finish(tooLong ? kCgiTooLong : kCgiInflateFailed);
        return;
      }
      m_body.swap(inflated);
    }
  }
  if (m_head.status == 200) {
    Finish(kCgiOk);
    return;
  }
  melodex::WriteLog(4, L"ZLDL: [%u] cgi error http status [%d]", m_taskId, m_head.status);
  Finish(kCgiHttpStatus);
}

// An idle close is no failure and is ignored. For other reasons a retry comes first, and the
// reason becomes a result code only if no new request could be started.
void CCgiTask::OnHttpClose(uint32_t handle, int reason) {
  melodex::WriteLog(2, L"ZLDL: [%u] cgi http close, status=[%d]", m_taskId, reason);
  if (reason == kCloseIdle)
    return;
  if (Retry())
    return;
  switch (reason) {
    case kCloseInResponse: Finish(kCgiClosedInResponse); break;
    case kCloseNotConnected: Finish(kCgiNotConnected); break;
    case kCloseTimeout: Finish(kCgiTimeout); break;
    case kCloseSendFailed: Finish(kCgiSendFailed); break;
    default: Finish(kCgiClosed); break;
  }
}

// Allows two retries, so at most three requests before a closed connection is reported. Each one
// begins again with the URL stored in m_request.
bool CCgiTask::Retry() {
  melodex::WriteLog(2, L"ZLDL: [%u] cgi retry, times=%d", m_taskId, m_retry);
  if (m_retry >= 2)
    return false;
  DropConnection();
  Sleep(30);
  // Counted before Start, because the reply may be read on this very thread and a close reported
  // inside Start must see the new count.
  ++m_retry;
  return Start(m_request, false) == kCgiOk;
}

// Every final outcome passes through here. The result holds the task id, the kind 3, the result
// code, the HTTP status and the body, and it is packed before the connection is dropped and the
// notifier called.
void CCgiTask::Finish(int result) {
  {
    Hold hold(m_lock);
    // Exactly one result per start, whatever reports the end afterwards.
    if (m_finished)
      return;
    m_finished = true;
  }
  m_result.clear();
  m_result << m_taskId << static_cast<int32_t>(3) << static_cast<int32_t>(result)
           << static_cast<int32_t>(m_head.status) << m_body;
  if (m_request.reportFlags & 1)
    CReporter::Instance()->Report(MakeCgiReport(result, m_head, m_body.size(), m_request.url, m_redirects));
  DropConnection();
  melodex::WriteLog(2, L"ZLDL: [%u] cgi callback, result=%d, httpstatus=%d", m_taskId, result, m_head.status);
  bool stopped;
  {
    Hold hold(m_lock);
    // Set in the same locked step that reads m_stopped, so Stop and Finish cannot miss each other:
    // either Stop came first and the notification is left out, or Stop finds the result marked as
    // delivered.
    m_delivered = true;
    stopped = m_stopped;
  }
  // Called without the lock, so the notifier may call Stop, which takes the same lock.
  if (!stopped && m_notifier)
    m_notifier->NotifyTask(m_request.callbackId, m_result);
}

// Suppresses a result that has not been delivered yet. Before delivery it returns 9 and leaves the
// request running; Finish then drops the connection without notifying. After delivery it drops
// whatever connection is left and returns 0.
int CCgiTask::Stop() {
  melodex::WriteLog(2, L"ZLDL: [%u] cgi external stop", m_taskId);
  bool delivered;
  {
    Hold hold(m_lock);
    m_stopped = true;
    delivered = m_delivered;
  }
  if (!delivered)
    return 9;
  DropConnection();
  return 0;
}

}  // namespace ZLNetwork
