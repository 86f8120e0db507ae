/*
 * Moves length-prefixed frames, each with at most one file descriptor, over a socket, and runs
 * tasks on the thread that owns a message-only window. SendFrame and RecvFrame must agree on the
 * layout: a little-endian length, the id, then the raw fields. Tasks posted from other threads
 * collect under a lock, one window message wakes the owner, and its message loop runs the whole
 * batch.
 */
#include "Transport.h"

#include <PaintService/PaintService.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace paintservice {

namespace {

constexpr UINT kWakeMessage = WM_APP + 0x52;
constexpr wchar_t kClassName[] = L"PaintServiceOwnerPost";

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
  // The cast keeps the top byte unsigned; p[3] alone would promote to int, and shifting 0xFF by 24
  // would reach its sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool SendFrame(int sock, uint32_t id, const uint8_t* fields, size_t size, int fd) {
  if (sock < 0 || size > kRenderMaxFrame - 8)
    return false;
  std::vector<uint8_t> buf(8 + size);
  // The length counts the id and fields but not itself: 8 bytes of fields make a 16-byte datagram
  // with length 12, which RecvFrame compares with the received size minus 4.
  PutU32(buf.data(), static_cast<uint32_t>(4 + size));
  PutU32(buf.data() + 4, id);
  if (size)
    memcpy(buf.data() + 8, fields, size);
  iovec iov{buf.data(), buf.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    memset(control, 0, sizeof(control));
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  ssize_t n;
  do {
    n = sendmsg(sock, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(buf.size());
}

int RecvFrame(int sock, Frame* frame) {
  // One byte more than the limit, so an oversized datagram shows as truncated.
  std::vector<uint8_t> buf(kRenderMaxFrame + 1);
  iovec iov{buf.data(), buf.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n == 0)
    return 0;
  int fd = -1;
  // Descriptors are collected before the frame is validated, because they are already open in this
  // process and a rejected frame must close them too. The first is kept and extras are closed.
  for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
      continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got;
      memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (fd < 0)
        fd = got;
      else
        close(got);
    }
  }
  bool ok = n >= 8 && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && static_cast<size_t>(n) <= kRenderMaxFrame &&
            GetU32(buf.data()) == static_cast<uint32_t>(n - 4);
  if (!ok) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  frame->id = GetU32(buf.data() + 4);
  frame->fields.assign(buf.begin() + 8, buf.begin() + n);
  frame->fd = fd;
  return 1;
}

void AllowLargestFrame(int sock) {
  int size = static_cast<int>(2 * kRenderMaxFrame);
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

bool PeerIsOurUser(int sock) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
    return false;
  return cred.uid == geteuid();
}

OwnerThreadPost::OwnerThreadPost() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &OwnerThreadPost::WndProc;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
  });
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (hwnd_)
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

OwnerThreadPost::~OwnerThreadPost() {
  Close();
}

void OwnerThreadPost::Close() {
  HWND hwnd;
  // Declared outside the lock's scope so dropped tasks are destroyed after unlocking; a captured
  // object's destructor can then call Post without deadlocking.
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_)
      return;
    closed_ = true;
    dropped.swap(tasks_);
    hwnd = hwnd_;
  }
  if (hwnd) {
    // With the pointer cleared first, WndProc ignores a wake message that arrives during
    // destruction.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

void OwnerThreadPost::Post(std::function<void()> task) {
  HWND wake = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_ || !hwnd_)
      return;
    tasks_.push_back(std::move(task));
    // Only the first task of a batch sends a message: three posts before the owner wakes give one
    // wake-up that runs all three.
    if (!wakePending_) {
      wakePending_ = true;
      wake = hwnd_;
    }
  }
  if (wake)
    PostMessageW(wake, kWakeMessage, 0, 0);
}

void OwnerThreadPost::RunQueued() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks.swap(tasks_);
    // Cleared under the same lock as the swap, so a task posted from here on, even by a running
    // task, sends a new wake.
    wakePending_ = false;
  }
  for (auto& task : tasks) {
    {
      // An earlier task may have called Close, which must stop the rest of the batch. The lock is
      // released again before the task runs, so the task can call Post.
      std::lock_guard<std::mutex> guard(lock_);
      if (closed_)
        return;
    }
    task();
  }
}

LRESULT CALLBACK OwnerThreadPost::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kWakeMessage) {
    if (auto* self = reinterpret_cast<OwnerThreadPost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      self->RunQueued();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace paintservice
