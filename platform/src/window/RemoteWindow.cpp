// Windows across processes of one user. Each published window has a Unix socket and a record (pid, thread,
// class, title) in the runtime folder; one listener thread per process accepts connections, checks the peer's
// uid, reads one request per connection and hands it to the window's owner thread as a sent or posted message.
// The owner thread writes the reply when it has served the message. A client connects per request. A window's
// rectangle and its X window are answered by the listener itself, as asking for them sends no message.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include <win/clock.h>
#include <win/present.h>
#include <win/private.h>

#include "kernel/Utf8.h"
#include "window/WindowInternal.h"

namespace win::detail {
namespace {

// Proxy handles start here and run up to twice this value; IsRemoteHandle tests that range.
constexpr uintptr_t kFirstProxy = 0x40000000;
constexpr uint32_t kMagic = 0x314D5756;          // "VWM1"
constexpr uint32_t kMaxData = 64u * 1024 * 1024;  // a WM_COPYDATA block larger than this is refused
constexpr uint64_t kIdleConnectionMs = 10000;     // a peer that sends half a request is dropped after this
// Bounds the wait for the listener's word that a posted message was queued, not for its handling.
constexpr int kPostReplyMs = 5000;
// The longest that unloading waits for the listener thread.
constexpr int kStopWaitMs = 2000;
// Covers a whole question in Ask, both sending and reading.
constexpr int kAskReplyMs = 5000;

// Kinds start at 1 and have no gaps, because ReadConnection accepts the range kSend to kXWindow. A
// new kind must keep this so.
enum : uint32_t { kSend = 1, kPost = 2, kRect = 3, kXWindow = 4 };
// Transact turns kNoWindow into ERROR_INVALID_WINDOW_HANDLE, kHung into ERROR_TIMEOUT and other
// failures into ERROR_ACCESS_DENIED.
enum : uint32_t { kOk = 0, kNoWindow = 1, kRefused = 2, kHung = 3 };

// Sent as raw bytes, so both processes must agree on the layout. The 64-bit fields start at offset
// 16 and the total is 48 bytes without padding; cbData bytes of payload follow.
struct Request {
  uint32_t magic;
  uint32_t kind;
  uint32_t flags;
  uint32_t msg;
  uint64_t wParam;
  int64_t lParam;
  uint64_t dwData;
  uint32_t cbData;
  uint32_t reserved;
};
// The answer to a request, 16 raw bytes. result means something only when status is kOk.
struct Reply {
  uint32_t magic;
  uint32_t status;
  int64_t result;
};
// The head comes first so that Ask can check this and a plain Reply in the same way.
struct RectReply {  // the answer to kRect
  Reply head;
  int32_t left, top, right, bottom;
};

// The listening side of one of our windows. Class, kind and thread are kept so that RepublishTitle
// can rewrite the whole record from a new title alone.
struct Published {
  int fd = -1;
  std::string socketPath;
  std::string recordPath;
  std::wstring cls;
  bool messageOnly = false;
  DWORD tid = 0;
};

// An accepted client whose request is still arriving. since is the time of accepting and is not
// renewed, so kIdleConnectionMs limits the whole request, not the pause between pieces. The
// listener owns fd until Dispatch takes it.
struct Connection {
  int fd;
  HWND hwnd;
  uint64_t since;
  std::vector<BYTE> buf;
};

// What this process knows of a window elsewhere, copied from its record when it was found.
struct Proxy {
  std::string socketPath;
  std::string recordPath;
  DWORD pid = 0;
  DWORD tid = 0;
};

struct Record {
  std::string name;  // file name without ".rec"
  DWORD pid = 0;
  DWORD tid = 0;
  uint64_t value = 0;  // the window's handle in its own process (0 in records that do not say)
  bool messageOnly = false;
  std::wstring cls;
  std::wstring title;
};

// State shared by the listener and the window threads. lock guards the maps, toClose, seq, stop
// and exited; it is not recursive, so code holding it must not call helpers such as GetProxy that
// take it.
struct Remote {
  std::mutex lock;
  std::map<HWND, Published> published;
  std::vector<int> toClose;  // listening sockets of unpublished windows, closed by the listener
  std::map<HWND, HWND> foreignParents;  // our windows placed in a window of another process -> that window
  std::map<uintptr_t, Proxy> proxies;
  // Gives a window that is found again the handle it had before.
  std::map<std::string, uintptr_t> proxyByPath;
  uintptr_t nextProxy = kFirstProxy;
  uint64_t seq = 0;
  std::thread listener;
  // A pipe: the listener polls wake[0] and Wake writes to wake[1].
  int wake[2] = {-1, -1};
  // stop is the request to end and exited the listener's answer; exitedCv announces the latter.
  bool stop = false;
  bool exited = false;
  std::condition_variable exitedCv;
};

// Not freed, because a detached listener may still use it after static destructors have run.
Remote& R() {
  static auto* r = new Remote();  // lives to process exit
  return *r;
}

// The folder of published windows; empty when it cannot be made safe.
std::string WindowFolder() {
  std::string base = win::PlatformStateFolder();
  if (base.empty())
    return {};
  std::string folder = base + "/windows";
  // The result is ignored as the folder usually exists already; the check below decides whether it
  // may be used.
  mkdir(folder.c_str(), 0700);
  return win::IsPrivateFolder(folder) ? folder : std::string();
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The terminating zero must fit as well, so a path as long as sun_path is refused.
  if (path.size() >= sizeof(addr->sun_path))
    return false;
  memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The kernel supplies these credentials, not the peer. Both ends call this: the listener for its
// clients and Connect for the listener.
bool PeerIsUs(int fd, pid_t* pid = nullptr) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
    return false;
  if (pid)
    *pid = cred.pid;
  return true;
}

// Connects to a published window. Returns -1 and sets *stale when nobody listens there any more.
// With `pid`, the listener must also be that process.
int Connect(const std::string& path, bool* stale, DWORD pid = 0) {
  *stale = false;
  sockaddr_un addr;
  if (!FillAddress(path, &addr))
    return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // Refused or missing means that no one listens on that file. Other errors prove nothing about
  // the owner, so its files are left alone.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    *stale = errno == ECONNREFUSED || errno == ENOENT;
    close(fd);
    return -1;
  }
  pid_t peer = 0;
  if (!PeerIsUs(fd, &peer) || (pid && DWORD(peer) != pid)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Each field ends with a zero byte, and ReadRecord finds fields by position, so the order is part
// of the format. New fields belong at the end, as the handle does.
std::string RecordText(DWORD pid,
                       DWORD tid,
                       bool messageOnly,
                       const std::wstring& cls,
                       const std::wstring& title,
                       HWND hwnd) {
  std::string s = "VWR1";
  s.push_back('\0');
  for (const std::string& f : {std::to_string(pid), std::to_string(tid), std::string(messageOnly ? "1" : "0"),
                               WideToUtf8(cls), WideToUtf8(title), std::to_string(reinterpret_cast<uintptr_t>(hwnd))}) {
    s += f;
    s.push_back('\0');
  }
  return s;
}

// Writes a temporary file and renames it over the record, so a reader sees the old text or the
// new, not half of one. The ".tmp" ending keeps it out of RecordNames.
bool WriteRecord(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool ReadRecord(const std::string& folder, const std::string& name, Record* rec) {
  // O_NOFOLLOW refuses a symbolic link in place of the record.
  int fd = open((folder + "/" + name + ".rec").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  std::string text;
  char buf[4096];
  ssize_t n;
  // Reading stops once 65536 bytes have been gathered, which bounds the memory an odd file can
  // take.
  while ((n = read(fd, buf, sizeof(buf))) > 0 && text.size() < 65536)
    text.append(buf, size_t(n));
  close(fd);
  std::vector<std::string> fields;
  size_t start = 0;
  // A field counts only once its zero byte is seen; an unterminated tail is dropped.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  // The tag and five values are required. The handle, field 6, is optional and reads as 0 when
  // absent.
  if (fields.size() < 6 || fields[0] != "VWR1")
    return false;
  rec->name = name;
  rec->pid = DWORD(strtoul(fields[1].c_str(), nullptr, 10));
  rec->tid = DWORD(strtoul(fields[2].c_str(), nullptr, 10));
  rec->messageOnly = fields[3] == "1";
  rec->cls = Utf8ToWide(fields[4]);
  rec->title = Utf8ToWide(fields[5]);
  rec->value = fields.size() > 6 ? strtoull(fields[6].c_str(), nullptr, 10) : 0;
  return true;
}

// The record goes first, since searches start from records and should not find one whose socket
// has just been removed.
void RemoveStale(const std::string& socketPath, const std::string& recordPath) {
  unlink(recordPath.c_str());
  unlink(socketPath.c_str());
}

// Equal sizes are checked first, which keeps std::equal inside the second string.
bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  std::wstring_view bv(b);
  return a.size() == bv.size() &&
         std::equal(a.begin(), a.end(), bv.begin(), [](wchar_t x, wchar_t y) { return towlower(x) == towlower(y); });
}

// Sorting gives FindRemoteWindow a fixed order in which to continue after an earlier hit. It is
// text order: "w-10-1" comes before "w-9-1".
std::vector<std::string> RecordNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".rec") == 0)
        names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// wParam and lParam cross as plain numbers, and a pointer in them would mean nothing in the other
// process. So system messages are refused, save WM_NULL and a sent WM_COPYDATA, whose block is
// carried along. Both client and listener apply this.
bool Deliverable(UINT msg, bool post) {
  return msg == WM_NULL || msg >= WM_USER || (msg == WM_COPYDATA && !post);
}

// Reports no failure: on an error or a passed deadline it just returns, and the caller learns of
// it from the missing reply. UINT64_MAX means no deadline.
void SendAll(int fd, const void* data, size_t size, uint64_t deadline) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline != UINT64_MAX && win::NowMs() >= deadline)
        return;
      pollfd pfd{fd, POLLOUT, 0};
      // Short waits, so that the deadline is looked at again even when the peer does not read.
      poll(&pfd, 1, 5);
      continue;
    }
    return;
  }
}

// Takes over fd and closes it. MSG_DONTWAIT keeps a client that does not read from holding up the
// listener or the window's thread; MSG_NOSIGNAL avoids SIGPIPE when it has gone.
void WriteReply(int fd, uint32_t status, LRESULT result) {
  Reply r{kMagic, status, int64_t(result)};
  send(fd, &r, sizeof(r), MSG_NOSIGNAL | MSG_DONTWAIT);
  close(fd);
}

// ---- server side -------------------------------------------------------------------------------------------

void Dispatch(int fd, HWND hwnd, const Request& req, std::vector<BYTE> data) {
  // fd belongs to this function now: each path closes it, at once or later through onReply.
  DWORD tid = 0;
  QueuePtr q;
  if (!WindowOwner(hwnd, &tid, &q)) {
    WriteReply(fd, kNoWindow, 0);
    return;
  }
  if (req.kind == kRect) {
    RECT rc{};
    bool ok = GetWindowRect(hwnd, &rc);
    RectReply r{{kMagic, ok ? kOk : kNoWindow, 0}, rc.left, rc.top, rc.right, rc.bottom};
    send(fd, &r, sizeof(r), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    return;
  }
  if (req.kind == kXWindow) {
    WriteReply(fd, kOk, LRESULT(win::PresentedXWindow(hwnd)));
    return;
  }
  if (!Deliverable(req.msg, req.kind == kPost)) {
    WriteReply(fd, kRefused, 0);
    return;
  }
  if (req.kind == kPost) {
    // Time and cursor position are taken here, in the receiving process, as the request does not
    // carry them.
    MSG m{hwnd, req.msg, WPARAM(req.wParam), LPARAM(req.lParam), DWORD(win::NowMs()), CursorPos()};
    WriteReply(fd, QueuePostedMessage(q, m) ? kOk : kNoWindow, 0);
    return;
  }
  if (req.flags & SMTO_ABORTIFHUNG) {
    bool hung;
    {
      // The lock covers just the query and is released before the reply is written.
      std::lock_guard lk(KernelLock());
      hung = q->IsHung();
    }
    if (hung) {
      WriteReply(fd, kHung, 0);
      return;
    }
  }
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hwnd;
  m->msg = req.msg;
  m->wParam = WPARAM(req.wParam);
  m->lParam = LPARAM(req.lParam);
  if (req.msg == WM_COPYDATA) {
    // The data is moved into the message before its address is taken below. The message then owns
    // the block that copy.lpData points to, so data must not be resized afterwards.
    m->data = std::move(data);
    m->copy.dwData = ULONG_PTR(req.dwData);
    m->copy.cbData = DWORD(m->data.size());
    m->copy.lpData = m->data.empty() ? nullptr : m->data.data();
    m->lParam = 1;  // the receiver is handed &copy
  }
  // The client's connection stays open until the window has served the message; its result is then
  // written and the connection closed.
  m->onReply = [fd](LRESULT r) { WriteReply(fd, kOk, r); };
  if (!QueueSentMessage(q, m)) {
    // Cleared first so that fd cannot be answered and closed a second time through the message.
    m->onReply = nullptr;
    WriteReply(fd, kNoWindow, 0);
  }
}

// Reads what has arrived; true when the connection is finished with (dispatched or dropped).
bool ReadConnection(Connection& c) {
  BYTE buf[65536];
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
      c.buf.insert(c.buf.end(), buf, buf + n);
      if (c.buf.size() >= sizeof(Request)) {
        Request req;
        memcpy(&req, c.buf.data(), sizeof(req));
        // Checked as soon as the header is complete, before cbData is used to compute a size or
        // more payload is gathered.
        if (req.magic != kMagic || req.cbData > kMaxData || req.kind < kSend || req.kind > kXWindow) {
          close(c.fd);
          return true;
        }
        size_t want = sizeof(Request) + req.cbData;
        // One request per connection: with cbData 100 the total is 48 + 100 = 148 bytes, and a
        // 149th drops the connection.
        if (c.buf.size() > want) {
          close(c.fd);
          return true;
        }
        if (c.buf.size() == want) {
          std::vector<BYTE> data(c.buf.begin() + sizeof(Request), c.buf.end());
          // Dispatch now owns the socket. Returning true makes the listener forget it without
          // closing it.
          Dispatch(c.fd, c.hwnd, req, std::move(data));
          return true;
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    // The request is still incomplete; what has arrived stays in c.buf for the next turn.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    close(c.fd);  // end of stream (a liveness probe) or an error
    return true;
  }
}

// Our windows whose parent in another process has gone go too, as a child goes with its parent.
void DestroyOrphans() {
  std::vector<std::pair<HWND, HWND>> watched;
  {
    // Works on a copy because RemoteIsWindow takes the same lock and makes a connection, which
    // must not happen while it is held.
    std::lock_guard lk(R().lock);
    watched.assign(R().foreignParents.begin(), R().foreignParents.end());
  }
  for (auto& [child, parent] : watched) {
    if (RemoteIsWindow(parent))
      continue;
    {
      // Forgotten before the destroy is handed over, so the next check does not ask for it again.
      std::lock_guard lk(R().lock);
      R().foreignParents.erase(child);
    }
    // A window must be destroyed by its own thread, and it may have gone by the time this runs,
    // hence the second IsWindow.
    RunOnWindowThread(child, [child = child] {
      if (IsWindow(child))
        DestroyWindow(child);
    });
  }
}

// Each turn rebuilds the poll list, accepts new clients, reads from the known ones and drops those
// that took too long. conns is local to this thread and needs no lock.
void ListenerMain() {
  Remote& r = R();
  std::vector<Connection> conns;
  auto lastOrphanCheck = std::chrono::steady_clock::now();
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<HWND> owners;
    {
      std::lock_guard lk(r.lock);
      // Closed here and not by the thread that unpublished the window, so that a descriptor number
      // cannot be reused while this thread is polling it.
      for (int fd : r.toClose)
        close(fd);
      r.toClose.clear();
      // Tested after toClose is emptied, so the sockets handed over at shutdown are closed before
      // the loop ends.
      if (r.stop)
        break;
      // Slot 0 is the wake pipe, then come the published windows, then the connections from
      // firstConn on. owners[i - 1] is therefore the window of slot i.
      fds.push_back(pollfd{r.wake[0], POLLIN, 0});
      for (auto& [h, p] : r.published) {
        fds.push_back(pollfd{p.fd, POLLIN, 0});
        owners.push_back(h);
      }
    }
    size_t firstConn = fds.size();
    for (auto& c : conns)
      fds.push_back(pollfd{c.fd, POLLIN, 0});
    // The timeout lets idle connections and orphans be checked about once a second even when
    // nothing arrives.
    poll(fds.data(), fds.size(), 1000);
    if (fds[0].revents) {
      char drain[64];
      // Several wake-ups may have piled up; one turn serves them all. The pipe does not block, so
      // reading ends when it is empty.
      while (read(r.wake[0], drain, sizeof(drain)) > 0) {
      }
    }
    for (size_t i = 1; i < firstConn; ++i) {
      if (!fds[i].revents)
        continue;
      // Takes the whole backlog; accept4 fails once none is left, as the listening socket does not
      // block.
      for (;;) {
        int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
          break;
        if (!PeerIsUs(fd)) {  // another user may not talk to our windows
          close(fd);
          continue;
        }
        conns.push_back(Connection{fd, owners[i - 1], win::NowMs(), {}});
      }
    }
    std::vector<Connection> keep;
    // Read after the accepts, so the unsigned difference from c.since below does not wrap for a
    // new connection.
    uint64_t now = win::NowMs();
    for (size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      size_t idx = firstConn + i;
      bool finished = false;
      // Connections accepted in this turn have no poll slot yet. With two windows and one older
      // client there are 4 slots; a new client would be slot 4 and waits for the next turn.
      if (idx < fds.size() && fds[idx].fd == c.fd && fds[idx].revents)
        finished = ReadConnection(c);
      if (!finished && now - c.since > kIdleConnectionMs) {
        close(c.fd);
        finished = true;
      }
      if (!finished)
        keep.push_back(std::move(c));
    }
    conns.swap(keep);
    auto turn = std::chrono::steady_clock::now();
    if (turn - lastOrphanCheck >= std::chrono::seconds(1)) {
      lastOrphanCheck = turn;
      DestroyOrphans();
    }
  }
  for (auto& c : conns)
    close(c.fd);
  std::lock_guard lk(r.lock);
  // Set under the lock that the destructor's wait uses, so the notification cannot be missed.
  r.exited = true;
  r.exitedCv.notify_all();
}

// The write does not block. If the pipe is full the byte is lost, but those already in it wake the
// listener just as well.
void Wake() {
  char b = 1;
  if (R().wake[1] >= 0)
    (void)!write(R().wake[1], &b, 1);
}

// Called for each published window but starts one thread at most, and none after stop has been
// set.
void StartListener() {  // under R().lock
  Remote& r = R();
  if (r.listener.joinable() || r.stop)
    return;
  if (r.wake[0] < 0 && pipe2(r.wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  r.listener = std::thread(ListenerMain);
}

// Stops the listener when the library is unloaded, and takes our windows out of the folder.
struct ListenerOwner {
  ~ListenerOwner() {
    Remote& r = R();
    // A unique_lock, because wait_for must release it: the listener needs the lock to see stop and
    // to set exited.
    std::unique_lock lk(r.lock);
    for (auto& [h, p] : r.published) {
      RemoveStale(p.socketPath, p.recordPath);
      r.toClose.push_back(p.fd);
    }
    r.published.clear();
    if (!r.listener.joinable())
      return;
    r.stop = true;
    Wake();
    // The predicate also covers a listener that finished before the wait began.
    bool done = r.exitedCv.wait_for(lk, std::chrono::milliseconds(kStopWaitMs), [&] { return r.exited; });
    lk.unlock();
    if (done)
      r.listener.join();
    else
      r.listener.detach();  // bounded wait: a listener that does not end is left to the process exit
  }
};
ListenerOwner g_listenerOwner;

// ---- client side -------------------------------------------------------------------------------------------

bool GetProxy(HWND h, Proxy* out) {
  // Hands out a copy, so callers can connect without holding the lock.
  std::lock_guard lk(R().lock);
  auto it = R().proxies.find(reinterpret_cast<uintptr_t>(h));
  if (it == R().proxies.end())
    return false;
  *out = it->second;
  return true;
}

// The same socket path gets the same handle, so handles can be compared. New ones step by 4:
// 0x40000000, then 0x40000004. Entries stay when a window dies; later calls notice because
// connecting fails.
HWND MakeProxy(const std::string& folder, const Record& rec) {
  std::string path = folder + "/" + rec.name + ".sock";
  std::lock_guard lk(R().lock);
  auto it = R().proxyByPath.find(path);
  uintptr_t v;
  if (it != R().proxyByPath.end()) {
    v = it->second;
  } else {
    v = R().nextProxy;
    R().nextProxy += 4;
    R().proxyByPath[path] = v;
  }
  // Refreshed even for a known path, so the thread and process match the record just read.
  R().proxies[v] = Proxy{path, folder + "/" + rec.name + ".rec", rec.pid, rec.tid};
  return reinterpret_cast<HWND>(v);
}

// Connects and closes without sending anything, which the listener takes as end of stream. As a
// side effect, files that nobody listens on are removed.
bool Alive(const Proxy& p) {
  bool stale = false;
  int fd = Connect(p.socketPath, &stale);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (stale)
    RemoveStale(p.socketPath, p.recordPath);
  return false;
}

// Gathers the fixed-size reply from as many reads as it takes. A stream that ends early or a wrong
// magic is a failure.
bool ReadReply(int fd, Reply* reply) {
  size_t got = 0;
  auto* p = reinterpret_cast<char*>(reply);
  while (got < sizeof(*reply)) {
    ssize_t n = recv(fd, p + got, sizeof(*reply) - got, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        continue;
      return false;
    }
    got += size_t(n);
  }
  return reply->magic == kMagic;
}

// One request over one connection: check, connect, send, wait, read. On failure *result stays 0
// and the last error says why.
BOOL Transact(HWND hwnd, uint32_t kind, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
              LRESULT* result) {
  *result = 0;
  if (!Deliverable(msg, kind == kPost)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Proxy p;
  if (!GetProxy(hwnd, &p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Request req{kMagic, kind, flags, msg, uint64_t(wParam), int64_t(lParam), 0, 0, 0};
  const BYTE* data = nullptr;
  // lParam points to a structure in this process, so its fields are copied into the request and
  // the block is sent after the header.
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!cds || cds->cbData > kMaxData) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    req.dwData = uint64_t(cds->dwData);
    // A null block is announced as 0 bytes, so the receiver does not wait for data that will not
    // come.
    req.cbData = cds->lpData ? cds->cbData : 0;
    req.lParam = 0;
    data = static_cast<const BYTE*>(cds->lpData);
  }
  bool stale = false;
  int fd = Connect(p.socketPath, &stale);
  if (fd < 0) {
    if (stale)
      RemoveStale(p.socketPath, p.recordPath);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Non-blocking, so that SendAll can give up at the deadline.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : win::NowMs() + timeoutMs;
  SendAll(fd, &req, sizeof(req), deadline);
  if (req.cbData)
    SendAll(fd, data, req.cbData, deadline);
  bool answered;
  // A post is acknowledged by the listener, so a plain short wait will do. A send waits for the
  // window itself, which may send something back first; SMTO_BLOCK turns off serving such messages
  // meanwhile.
  if (kind == kPost) {
    pollfd pfd{fd, POLLIN, 0};
    answered = poll(&pfd, 1, kPostReplyMs) > 0;
  } else {
    ReadableSocket readable(fd);
    answered = WaitServingSends(&readable, !(flags & SMTO_BLOCK), deadline);
  }
  if (!answered) {
    // Gives up the answer but does not recall the message: the receiver may still handle it, and
    // its reply then goes nowhere.
    close(fd);
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  // Blocking again, because ReadReply would treat EAGAIN as a failure.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Reply reply{};
  bool ok = ReadReply(fd, &reply);
  close(fd);
  if (!ok || reply.status == kNoWindow) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (reply.status == kHung) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  if (reply.status != kOk) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *result = LRESULT(reply.result);
  return TRUE;
}

// Finds the live window of process `pid` whose own handle is `value`.
HWND OpenWindowOfProcess(DWORD pid, uint64_t value) {
  std::string folder = WindowFolder();
  if (folder.empty())
    return nullptr;
  // The closing dash keeps process 12 from matching "w-123-1".
  std::string prefix = "w-" + std::to_string(pid) + "-";
  for (const std::string& n : RecordNames(folder)) {
    Record rec;
    if (n.compare(0, prefix.size(), prefix) != 0 || !ReadRecord(folder, n, &rec) || rec.pid != pid ||
        rec.value != value)
      continue;
    std::string socketPath = folder + "/" + n + ".sock";
    bool stale = false;
    int fd = Connect(socketPath, &stale, pid);  // the listener must be that very process, not a leftover
    if (fd < 0) {
      if (stale)
        RemoveStale(socketPath, folder + "/" + n + ".rec");
      continue;
    }
    close(fd);
    return MakeProxy(folder, rec);
  }
  return nullptr;
}

}  // namespace

// Zero timeout, so it does not block. A peer that hung up also counts as ready; ReadReply then
// reports the failure.
bool ReadableSocket::IsSignaled(DWORD) {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// A range test alone, 0x40000000 to 0x7FFFFFFF; it does not say that the window exists.
bool IsRemoteHandle(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd) >= kFirstProxy &&
                                        reinterpret_cast<uintptr_t>(hwnd) < kFirstProxy * 2; }

// Makes a window reachable from other processes. Any failure leaves it unpublished without an
// error, and publishing it twice does nothing.
void PublishWindow(HWND hwnd, const std::wstring& className, const std::wstring& title, bool messageOnly,
                   DWORD tid) {
  std::string folder = WindowFolder();
  if (folder.empty())
    return;
  Remote& r = R();
  std::lock_guard lk(r.lock);
  if (r.stop || r.published.count(hwnd))
    return;
  // seq keeps names unique within the process, e.g. w-4242-1 and then w-4242-2.
  std::string name = "w-" + std::to_string(getpid()) + "-" + std::to_string(++r.seq);
  Published p;
  p.socketPath = folder + "/" + name + ".sock";
  p.recordPath = folder + "/" + name + ".rec";
  p.cls = className;
  p.messageOnly = messageOnly;
  p.tid = tid;
  sockaddr_un addr;
  if (!FillAddress(p.socketPath, &addr))
    return;
  p.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (p.fd < 0)
    return;
  unlink(p.socketPath.c_str());  // a leftover of an earlier process that had our pid
  // The record is written last, so that whoever finds it can already connect to the socket.
  if (bind(p.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || chmod(p.socketPath.c_str(), 0600) != 0 ||
      listen(p.fd, 64) != 0 ||
      !WriteRecord(p.recordPath, RecordText(DWORD(getpid()), tid, messageOnly, className, title, hwnd))) {
    close(p.fd);
    RemoveStale(p.socketPath, p.recordPath);
    return;
  }
  // Entered in the map before the wake-up, so a listener that is already running finds the new
  // socket when it rebuilds its list.
  r.published[hwnd] = p;
  StartListener();
  Wake();
}

void RepublishTitle(HWND hwnd, const std::wstring& title) {
  std::lock_guard lk(R().lock);
  auto it = R().published.find(hwnd);
  if (it != R().published.end())
    WriteRecord(it->second.recordPath,
                RecordText(DWORD(getpid()), it->second.tid, it->second.messageOnly, it->second.cls, title, hwnd));
}

// The watch on a foreign parent ends even if the window was not published. The files go at once,
// while the socket is left for the listener to close.
void UnpublishWindow(HWND hwnd) {
  std::lock_guard lk(R().lock);
  R().foreignParents.erase(hwnd);
  auto it = R().published.find(hwnd);
  if (it == R().published.end())
    return;
  RemoveStale(it->second.socketPath, it->second.recordPath);
  R().toClose.push_back(it->second.fd);
  R().published.erase(it);
  Wake();
}

// Returns the first live match after `after` in sorted order, or from the start if that is null or
// unknown. A null class or title matches anything; windows of this process are skipped.
HWND FindRemoteWindow(const wchar_t* className, const wchar_t* title, bool messageOnly, HWND after) {
  std::string folder = WindowFolder();
  if (folder.empty())
    return nullptr;
  std::string afterPath;
  Proxy ap;
  if (after && GetProxy(after, &ap))
    afterPath = ap.socketPath;
  std::vector<std::string> names = RecordNames(folder);
  DWORD self = DWORD(getpid());
  for (const std::string& n : names) {
    std::string socketPath = folder + "/" + n + ".sock";
    if (!afterPath.empty() && socketPath <= afterPath)
      continue;
    Record rec;
    if (!ReadRecord(folder, n, &rec) || rec.pid == self || rec.messageOnly != messageOnly)
      continue;
    if (className && !SameNoCase(rec.cls, className))
      continue;
    if (title && !SameNoCase(rec.title, title))
      continue;
    Proxy probe{socketPath, folder + "/" + n + ".rec", rec.pid, rec.tid};
    // Signal 0 only tests whether the process exists. A crashed process leaves its files behind,
    // and they are removed here; a reused pid is caught by Alive below.
    if (kill(pid_t(rec.pid), 0) != 0 && errno == ESRCH) {
      RemoveStale(probe.socketPath, probe.recordPath);
      continue;
    }
    if (!Alive(probe))
      continue;
    return MakeProxy(folder, rec);
  }
  return nullptr;
}

// Makes a connection on each call, so the answer is current but not free.
bool RemoteIsWindow(HWND hwnd) {
  Proxy p;
  return GetProxy(hwnd, &p) && Alive(p);
}

// The ids come from the stored record; the connection only confirms that the window still has a
// listener.
DWORD RemoteThreadProcessId(HWND hwnd, DWORD* pid) {
  Proxy p;
  if (!GetProxy(hwnd, &p) || !Alive(p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (pid)
    *pid = p.pid;
  return p.tid;
}

BOOL RemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs, LRESULT* result) {
  return Transact(hwnd, kSend, msg, wParam, lParam, flags, timeoutMs, result);
}

// INFINITE applies to sending the request; the wait for its acknowledgement is limited by
// kPostReplyMs.
BOOL RemotePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT ignored;
  return Transact(hwnd, kPost, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &ignored);
}

// Asks the window's process a question its listener answers (kRect, kXWindow); `reply` starts with a Reply.
bool Ask(HWND hwnd, uint32_t kind, void* reply, size_t size) {
  Proxy p;
  if (!GetProxy(hwnd, &p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool stale = false;
  // Unlike Transact, this also requires the listener to be the recorded process.
  int fd = Connect(p.socketPath, &stale, p.pid);
  if (fd < 0) {
    if (stale)
      RemoveStale(p.socketPath, p.recordPath);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Request req{kMagic, kind, 0, 0, 0, 0, 0, 0, 0};
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  uint64_t deadline = win::NowMs() + kAskReplyMs;
  SendAll(fd, &req, sizeof(req), deadline);
  size_t got = 0;
  auto* dst = static_cast<char*>(reply);
  while (got < size) {
    uint64_t now = win::NowMs();
    pollfd pfd{fd, POLLIN, 0};
    // now is below the deadline when the difference is taken, so it is positive and at most
    // kAskReplyMs, which fits an int.
    if (now >= deadline || poll(&pfd, 1, int(deadline - now)) <= 0)
      break;
    ssize_t n = recv(fd, dst + got, size - got, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      break;
    got += size_t(n);
  }
  close(fd);
  Reply head;
  // The callers zero their reply, so the head can be read even if nothing arrived.
  memcpy(&head, reply, sizeof(head));
  if (got != size || head.magic != kMagic || head.status != kOk) {
    SetLastError(got == size ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT);
    return false;
  }
  return true;
}

void WatchForeignParent(HWND child, HWND parent) {
  std::lock_guard lk(R().lock);
  if (R().published.count(child))  // the listener that watches runs for published windows
    R().foreignParents[child] = parent;
}

BOOL RemoteWindowRect(HWND hwnd, RECT* rect) {
  RectReply reply{};
  if (!Ask(hwnd, kRect, &reply, sizeof(reply)))
    return FALSE;
  *rect = RECT{reply.left, reply.top, reply.right, reply.bottom};
  return TRUE;
}

// 0 also stands for a question that failed.
unsigned long RemotePresentedXWindow(HWND hwnd) {
  Reply reply{};
  return Ask(hwnd, kXWindow, &reply, sizeof(reply)) ? static_cast<unsigned long>(reply.result) : 0;
}

}  // namespace win::detail

namespace win {

HWND WindowOfProcess(DWORD pid, uintptr_t value) {
  // Refused because records without a handle read as 0 and would otherwise match.
  if (!value) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Our own windows are not looked up in the folder; the handle is returned as it is if it names a
  // local window.
  if (pid == DWORD(getpid())) {
    HWND h = reinterpret_cast<HWND>(value);
    if (detail::IsLocalWindowHandle(h))
      return h;
  } else if (HWND h = detail::OpenWindowOfProcess(pid, value)) {
    return h;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

}  // namespace win
