/*
 * Uploads one file over a framed TCP conversation and reports start, progress and completion to a
 * delegate through the event notifier. BeginUpload queues Run on the thread pool, and Run calls
 * Transfer, which sends the control request, waits for its reply, sends the file head and data
 * blocks while taking in acks, then waits for the result. The socket and the bytes not yet framed
 * live in a Connection that exists only for that call. Cancel may come from another thread: it
 * sets a shared flag, which silences the delegate, and writes to a pipe that every socket wait
 * also polls. The share id is the result kept under the lock.
 */
#include <upload/CProtocolUploadSongsTcp.h>

#include <CantixCommon/Bce.h>
#include <CantixCommon/ServiceNames.h>
#include <SharedUtil/SharedUtil.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <win/clock.h>
#include <win/net.h>
#include <win/text.h>

namespace up = vocora::service::upload;

namespace {

// Keeps socket failures apart from the protocol's own codes: a host not found, 11001 in Winsock
// numbering, is reported as 1911001.
constexpr int kSocketErrorBase = 1900000;
constexpr uint64_t kProgressEveryMs = 100;
// Each wait wakes this often (real time) to look at the clock, which a test may move by hand.
constexpr int kSliceMs = 20;

// kReady means only that poll reported something on the socket, which can be an error or a hang-up
// as well as data.
enum Wait { kReady, kTimedOut, kCancelled, kFailed };

int SocketCode(int err) { return kSocketErrorBase + win::WsaErrorFromErrno(err); }

CString Wide(const std::string& utf8) { return CString(win::Utf8ToWide(utf8).c_str()); }

// One connection of the transfer: the socket, the cancel pipe, and what has arrived but is not yet a frame.
class Connection {
 public:
  // The wake descriptor is borrowed: the destructor closes the socket alone, so the pipe's owner
  // must outlive the connection.
  explicit Connection(int wake) : m_wake(wake) {}
  ~Connection() {
    if (m_fd >= 0)
      ::close(m_fd);
  }

  // 0, or a completion code.
  int Connect(const std::string& host, uint16_t port, int timeOutMs) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
      return kSocketErrorBase + WSAHOST_NOT_FOUND;
    // Non-blocking, so that connect, send and recv return at once and all waiting happens in
    // WaitFor, where the deadline and the cancel pipe are watched.
    m_fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
      // errno is saved before freeaddrinfo, which may overwrite it; the connect below does the
      // same.
      int err = errno;
      freeaddrinfo(found);
      return SocketCode(err);
    }
    // Turns off the sender's own coalescing, so a small frame leaves at once instead of waiting
    // for the ack of earlier data.
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(m_fd, found->ai_addr, found->ai_addrlen);
    int err = errno;
    freeaddrinfo(found);
    if (rc != 0 && err != EINPROGRESS)
      return SocketCode(err);
    if (rc != 0) {
      switch (WaitFor(POLLOUT, win::NowMs() + uint64_t(timeOutMs))) {
        case kTimedOut:
          return up::kCodeConnectTimeOut;
        case kCancelled:
          return up::kCodeCancelled;
        default:
          break;
      }
      // A socket that becomes writable only shows that the connect attempt has ended; SO_ERROR
      // tells whether it succeeded, and zero means connected.
      socklen_t len = sizeof err;
      if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
      if (err != 0)
        return SocketCode(err);
    }
    return 0;
  }

  // Waits for the socket, the cancel pipe or the deadline, whichever is seen first. The deadline
  // is an absolute time on the win clock and is tested before each poll, so one that has already
  // passed gives kTimedOut even if data is waiting.
  Wait WaitFor(short events, uint64_t deadlineMs, short* got = nullptr) {
    for (;;) {
      if (win::NowMs() >= deadlineMs)
        return kTimedOut;
      pollfd fds[2] = {{m_fd, events, 0}, {m_wake, POLLIN, 0}};
      int n = ::poll(fds, 2, kSliceMs);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return kFailed;
      // Tested before the socket, so a cancel wins over pending data. The byte is never read from
      // the pipe, which makes every later wait report the cancel too.
      if (fds[1].revents)
        return kCancelled;
      if (fds[0].revents) {
        if (got)
          *got = fds[0].revents;
        return kReady;
      }
    }
  }

  // Reads what is there (once ready); 0, or a completion code (a closed peer: no progress).
  int ReadSome() {
    char buffer[64 * 1024];
    ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n == 0)
      return up::kCodeNoProgress;
    // A read that would block or was interrupted counts as success with nothing added, so callers
    // can't take 0 to mean that bytes arrived.
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : SocketCode(errno);
    m_in.append(buffer, size_t(n));
    return 0;
  }

  // True with a whole frame taken from what arrived; false while it is incomplete. A bad head sets *bad.
  bool TakeFrame(tarn::FrameHead* head, std::string* body, bool* bad) {
    *bad = false;
    if (m_in.size() < tarn::kFrameHeadSize)
      return false;
    if (!tarn::ParseFrameHead(reinterpret_cast<const uint8_t*>(m_in.data()), m_in.size(), up::kMaxBody, head)) {
      *bad = true;
      return false;
    }
    // The subtraction can't wrap, because a full head is known to be present. If the head
    // announces 10 body bytes and 6 have arrived, nothing is consumed and the same head is parsed
    // again on the next call.
    if (m_in.size() - tarn::kFrameHeadSize < head->length)
      return false;
    body->assign(m_in, tarn::kFrameHeadSize, head->length);
    // Removes just this frame; bytes of the next one may already follow it and must stay at the
    // front of the buffer.
    m_in.erase(0, tarn::kFrameHeadSize + head->length);
    return true;
  }

  // Sends bytes[0, size), reading what arrives meanwhile (so the peer never blocks on a full pipe). `onData` is
  // called after each read; a non-zero result of it ends the send with that code.
  template <class OnData>
  int Send(const char* bytes, size_t size, int timeOutMs, OnData onData) {
    size_t sent = 0;
    // The deadline moves forward with traffic in either direction, so the timeout limits silence
    // and not the length of the send. With 30 seconds, a slow block may take minutes as long as
    // bytes keep moving.
    uint64_t deadline = win::NowMs() + uint64_t(timeOutMs);
    while (sent < size) {
      short got = 0;
      switch (WaitFor(POLLOUT | POLLIN, deadline, &got)) {
        case kTimedOut:
          return up::kCodeNoProgress;
        case kCancelled:
          return up::kCodeCancelled;
        case kFailed:
          return SocketCode(errno);
        case kReady:
          break;
      }
      // poll reports a hang-up or an error without being asked; reading then turns it into a
      // completion code.
      if (got & (POLLIN | POLLHUP | POLLERR)) {
        if (int code = ReadSome())
          return code;
        if (int code = onData())
          return code;
        deadline = win::NowMs() + uint64_t(timeOutMs);
      }
      if (got & POLLOUT) {
        // The kernel may take only part of the bytes, so the loop goes on from `sent`.
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that would end
        // the process; EPIPE then maps to the same code as a closed peer in ReadSome.
        ssize_t n = ::send(m_fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          return errno == EPIPE ? up::kCodeNoProgress : SocketCode(errno);
        if (n > 0) {
          sent += size_t(n);
          deadline = win::NowMs() + uint64_t(timeOutMs);
        }
      }
    }
    return 0;
  }

  // Waits for the next whole frame.
  int Receive(int timeOutMs, tarn::FrameHead* head, std::string* body) {
    uint64_t deadline = win::NowMs() + uint64_t(timeOutMs);
    for (;;) {
      // The buffer is tried before any wait, since a Send may already have read the whole reply;
      // waiting first could time out with the answer in hand.
      bool bad = false;
      if (TakeFrame(head, body, &bad))
        return 0;
      if (bad)
        return up::kCodeBadFrame;
      // Waiting for a reply, what arrived is acknowledged at once: a peer that holds its next small frame until
      // its last is acknowledged (Nagle) would otherwise wait out our delayed ack, some 40 ms per exchange.
      int one = 1;
      // Set again on each round because Linux does not keep this option on permanently.
      setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      switch (WaitFor(POLLIN, deadline)) {
        case kTimedOut:
          return up::kCodeNoProgress;
        case kCancelled:
          return up::kCodeCancelled;
        case kFailed:
          return SocketCode(errno);
        case kReady:
          break;
      }
      // Only a real gain in bytes renews the deadline, as ReadSome also returns 0 when it got
      // nothing.
      size_t before = m_in.size();
      if (int code = ReadSome())
        return code;
      if (m_in.size() != before)
        deadline = win::NowMs() + uint64_t(timeOutMs);
    }
  }

 private:
  int m_fd = -1;
  int m_wake;
  // Holds bytes in arrival order, starting at a frame boundary; Send and Receive share it, so a
  // frame read during one can be taken in the other.
  std::string m_in;
};

// The fields of a body; false for a body that does not read.
bool Fields(const std::string& body, std::map<uint8_t, tarn::BceValue>* out) {
  // Turns the parser's exception into a plain false, so a malformed body ends as a completion
  // code; `out` is left as it was.
  try {
    *out = tarn::ReadFields(body.data(), body.size());
    return true;
  } catch (const tarn::BceException&) {
    return false;
  }
}

// A number field (absent: `fallback`); false when present with another type.
bool IntField(const std::map<uint8_t, tarn::BceValue>& f, uint8_t tag, int32_t fallback, int32_t* out) {
  auto it = f.find(tag);
  if (it == f.end()) {
    *out = fallback;
    return true;
  }
  if (it->second.kind != tarn::BceValue::kInt)
    return false;
  *out = it->second.number;
  return true;
}

// An absent field and one of another type both come back as an empty string, so callers can't tell
// them apart.
std::string TextField(const std::map<uint8_t, tarn::BceValue>& f, uint8_t tag) {
  auto it = f.find(tag);
  return it != f.end() && it->second.kind == tarn::BceValue::kString ? it->second.text : std::string();
}

// Gives the extension with its dot: "/music/take.1.m4a" yields ".m4a". In "/a.b/song" the last dot
// lies before the last slash, so it belongs to a folder and the result is empty.
std::string Postfix(const CString& path) {
  std::string name = win::WideToUtf8(std::wstring_view(path.GetString(), size_t(path.GetLength())));
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(dot) : std::string();
}

}  // namespace

CProtocolUploadSongsTcp::CProtocolUploadSongsTcp(const NSUpload::UploadInfo& info, std::shared_ptr<ThreadPool> pool,
                                                 NSUpload::IDelegate* delegate)
    : m_info(info), m_pool(pool), m_delegate(delegate),
      m_cancelled(std::make_shared<std::atomic<bool>>(false)) {
  // A failed pipe is marked with -1 here and turned into an error code by Transfer, as a
  // constructor has no result to return.
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
    m_wake[0] = m_wake[1] = -1;
}

CProtocolUploadSongsTcp::~CProtocolUploadSongsTcp() {
  for (int fd : m_wake)
    if (fd >= 0)
      ::close(fd);
}

std::string CProtocolUploadSongsTcp::GetShareId() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_shareId;
}

// The task captures the shared flag and the delegate pointer but not this object, so it can still
// run after the upload is destroyed. The delegate is not owned: it must stay alive until the
// upload has finished or Cancel has been called on the UI thread.
void CProtocolUploadSongsTcp::Post(std::function<void(NSUpload::IDelegate*)> call) {
  EventNotifyMgr* notifier = Instance<EventNotifyMgr>::instance.load();
  if (!notifier || m_cancelled->load())
    return;
  // The flag is read again on the UI thread: a Cancel made there after the post keeps the task from the delegate.
  notifier->PostEvent([cancelled = m_cancelled, delegate = m_delegate, call = std::move(call)] {
    if (!cancelled->load())
      call(delegate);
  });
}

void CProtocolUploadSongsTcp::BeginUpload() {
  CString pid = Wide(m_info.pid);
  Post([pid](NSUpload::IDelegate* d) { d->OnUploadStart(pid); });
  // The job holds a shared reference to the upload, so the object and its pipe stay open until Run
  // returns. This needs the upload to be owned by a shared_ptr already.
  if (std::shared_ptr<ThreadPool> pool = m_pool.lock())
    pool->Post([self = shared_from_this()] { self->Run(); });
}

void CProtocolUploadSongsTcp::Cancel() {
  // The exchange lets only the first call write to the pipe. The flag is set before the write, so
  // a Run woken by it already sees the cancel.
  if (m_cancelled->exchange(true))
    return;
  if (m_wake[1] >= 0) {
    char b = 1;
    ssize_t ignored = ::write(m_wake[1], &b, 1);
    (void)ignored;
  }
}

void CProtocolUploadSongsTcp::Run() {
  if (m_cancelled->load())
    return;
  std::string description, url;
  int code = Transfer(&description, &url);
  // A cancelled upload ends silently: its code is dropped and no completion is posted.
  if (m_cancelled->load())
    return;
  std::string share;
  if (code == 0) {
    std::lock_guard<std::mutex> hold(m_lock);
    share = m_shareId;
  }
  CString pid = Wide(m_info.pid);
  CString shareId = Wide(share);
  CString detail = Wide(url.empty() ? description : description + "\n" + url);
  Post([pid, code, shareId, detail](NSUpload::IDelegate* d) { d->OnUploadComplete(pid, code, shareId, detail); });
}

int CProtocolUploadSongsTcp::Transfer(std::string* description, std::string* url) {
  const int connectTimeOut = m_info.connectTimeOutMs > 0 ? m_info.connectTimeOutMs : kDefaultConnectTimeOutMs;
  const int timeOut = m_info.uploadTimeOutMs > 0 ? m_info.uploadTimeOutMs : kDefaultUploadTimeOutMs;
  if (m_wake[0] < 0)
    return SocketCode(EMFILE);
  Connection conn(m_wake[0]);
  if (int code = conn.Connect(m_info.host, m_info.port, connectTimeOut))
    return code;

  // Numbers frames across the whole connection: the control request is 1, the file head 2 and the
  // first data block 3.
  uint32_t seq = 0;
  tarn::BceBody control;
  control.Int(up::kReqLoginKind, m_info.loginKind)
      .Text(up::kReqOpenId, m_info.openId)
      .Text(up::kReqLoginKey, m_info.loginKey)
      .Int(up::kReqUploadKind, m_info.uploadKind)
      .Int(up::kReqMediaType, m_info.mediaType)
      .Int(up::kReqConstant, m_info.constant)
      .Text(up::kReqQua, m_info.qua)
      .Text(up::kReqPid, m_info.pid)
      .Text(up::kReqSha1, m_info.sha1)
      .Int(up::kReqSize, int32_t(m_info.fileSize))
      .Text(up::kReqMid, m_info.mid)
      .Text(up::kReqDes, m_info.des)
      .Text(up::kReqAlbumUrl, m_info.albumUrl)
      .Text(up::kReqReservedText, m_info.reservedText)
      .Int(up::kReqReservedInt, m_info.reservedInt)
      .Int(up::kReqTotalScore, m_info.totalScore)
      .Int(up::kReqSentenceCount, m_info.sentenceCount)
      .IntList(up::kReqScores, m_info.scores)
      .Int(up::kReqRank, m_info.scoreRank)
      .Text(up::kReqPassBack, m_info.passBack);
  std::string frame = tarn::MakeFrame(up::kControlReq, ++seq, control.bytes());
  auto nothing = [] { return 0; };
  if (int code = conn.Send(frame.data(), frame.size(), timeOut, nothing))
    return code;

  // These two are filled by Receive and TakeFrame and read by the `handle` lambda below, so each
  // frame must be handled before the next is taken.
  tarn::FrameHead head;
  std::string body;
  if (int code = conn.Receive(timeOut, &head, &body))
    return code;
  std::map<uint8_t, tarn::BceValue> fields;
  int32_t code = 0, block = 0;
  // A reply without a code reads as -1 and so counts as a refusal; a code of the wrong type is a
  // bad frame.
  if (head.command != up::kControlRsp || !Fields(body, &fields) || !IntField(fields, up::kRspCode, -1, &code))
    return up::kCodeBadFrame;
  if (code != 0) {
    *description = TextField(fields, up::kRspDescription);
    *url = TextField(fields, up::kRspUrl);
    return code;
  }
  const std::string session = TextField(fields, up::kRspSession);
  // The block size decides what is read and sent at once: out of range is a bad reply, not a huge buffer.
  if (session.empty() || !IntField(fields, up::kRspBlockSize, int32_t(up::kDefaultBlockSize), &block) || block <= 0 ||
      uint32_t(block) > up::kMaxBody)
    return up::kCodeBadFrame;

  tarn::BceBody fileHead;
  fileHead.Text(up::kHeadSession, session)
      .Text(up::kHeadPid, m_info.pid)
      .Int(up::kHeadSize, int32_t(m_info.fileSize))
      .Text(up::kHeadSha1, m_info.sha1)
      .Text(up::kHeadPostfix, Postfix(m_info.filePath));
  frame = tarn::MakeFrame(up::kFileHead, ++seq, fileHead.bytes());
  if (int code = conn.Send(frame.data(), frame.size(), timeOut, nothing))
    return code;

  const uint64_t total = m_info.fileSize;
  // Keep reported <= acked <= sent <= total: `sent` grows as blocks are handed to Send, `acked`
  // follows the peer and `reported` is what the delegate was last told.
  uint64_t sent = 0, acked = 0, reported = 0;
  uint64_t lastReport = 0;
  bool haveResult = false;
  auto progress = [&](bool force) {
    if (acked == reported)
      return;
    uint64_t now = win::NowMs();
    // The first ack is reported at once, later ones at most every 100 ms. After a report at 1000,
    // an ack at 1050 is held back and one at 1100 goes out; `force` skips the interval but not the
    // check for news.
    if (!force && reported != 0 && now - lastReport < kProgressEveryMs)
      return;
    reported = acked;
    lastReport = now;
    CString pid = Wide(m_info.pid);
    uint64_t done = acked;
    Post([pid, done, total](NSUpload::IDelegate* d) { d->OnUploadProgress(pid, done, total); });
  };
  // An ack or the result, as they arrive while sending and after.
  auto handle = [&]() -> int {
    std::map<uint8_t, tarn::BceValue> f;
    if (!Fields(body, &f))
      return up::kCodeBadFrame;
    if (head.command == up::kDataAck) {
      int32_t received = 0;
      // An ack never counts more than was sent, nor less than an earlier ack.
      if (!IntField(f, up::kAckReceived, 0, &received) || received < 0 || uint64_t(received) > sent ||
          uint64_t(received) < acked)
        return up::kCodeBadFrame;
      acked = uint64_t(received);
      progress(acked == total);
      return 0;
    }
    if (head.command == up::kResult) {
      if (!IntField(f, up::kResultCode, -1, &code))
        return up::kCodeBadFrame;
      haveResult = true;
      // The result's fields replace those of the control reply, so the texts and share id read at
      // the end come from the result.
      fields = std::move(f);
      return 0;
    }
    return up::kCodeBadFrame;
  };
  auto onFrames = [&]() -> int {
    bool bad = false;
    // One read can bring several frames, so all whole ones are drained, stopping at the result so
    // that no later frame overwrites it.
    while (!haveResult && conn.TakeFrame(&head, &body, &bad))
      if (int c = handle())
        return c;
    return bad ? up::kCodeBadFrame : 0;
  };

  std::string path = win::WideToUtf8(std::wstring_view(m_info.filePath.GetString(), size_t(m_info.filePath.GetLength())));
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), &fclose);
  if (!file)
    return up::kCodeReadError;
  // One block at a time, read straight behind its frame head: memory does not grow with the file.
  std::string data(tarn::kFrameHeadSize + size_t(block), '\0');
  while (sent < total && !haveResult) {
    // The last block is cut to what remains: 150000 bytes in blocks of 65536 go as 65536, 65536
    // and 18928. A file that has become shorter than the announced size gives a short read and
    // ends the upload.
    size_t want = size_t(std::min<uint64_t>(uint64_t(block), total - sent));
    if (fread(data.data() + tarn::kFrameHeadSize, 1, want, file.get()) != want)
      return up::kCodeReadError;
    tarn::WriteFrameHead(reinterpret_cast<uint8_t*>(data.data()), up::kFileData, ++seq, uint32_t(want));
    // Counted before the send, because an ack for this block can arrive while Send is still
    // running and would otherwise exceed `sent` and be refused as a bad frame.
    sent += want;
    if (int c = conn.Send(data.data(), tarn::kFrameHeadSize + want, timeOut, onFrames))
      return c;
  }
  // Acks still under way are handled here too, until the result arrives. An empty file comes
  // straight to this point, having sent no data block.
  while (!haveResult) {
    if (int c = conn.Receive(timeOut, &head, &body))
      return c;
    if (int c = handle())
      return c;
  }
  // Reports the last ack if the interval held it back, so the delegate sees the final count before
  // the completion, even when the result is a failure.
  progress(true);
  if (code != 0) {
    *description = TextField(fields, up::kResultDescription);
    *url = TextField(fields, up::kResultUrl);
    return code;
  }
  std::string share = TextField(fields, up::kResultShareId);
  {
    // GetShareId may be called from another thread while this runs on the pool, so the write takes
    // the same lock.
    std::lock_guard<std::mutex> hold(m_lock);
    m_shareId = share;
    m_info.shareId = share;
  }
  return 0;
}
