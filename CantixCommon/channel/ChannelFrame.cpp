/*
 * Moves length-prefixed texts, with descriptors if wanted, over Unix stream sockets. ReadFrame
 * takes the 4-byte length, checks it, then reads that many bytes into a new block; both steps go
 * through ReadExact, which applies the deadline and checks the sender and descriptors of each
 * piece. A failure partway leaves the stream inside a frame, and nothing here finds the next
 * boundary, so the socket is of no use for further frames. No lock is taken, so two threads must
 * not write to one socket at once.
 */
#include "channel/ChannelFrame.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <win/clock.h>
#include <win/com.h>

namespace melodex::channel {
namespace {

constexpr size_t kMaxFdsPerFrame = 8;

void SetFailure(DWORD error) {
  ::SetLastError(error);
}

// Waits until `fd` is readable or the deadline passes; follows the installed clock.
bool WaitReadable(int fd, uint64_t deadlineMs) {
  // Without a deadline there is no poll; recvmsg itself blocks until data or the end of the stream
  // arrives.
  if (deadlineMs == UINT64_MAX)
    return true;
  for (;;) {
    // The clock is read afresh each round, since a poll that runs out or is interrupted only leads
    // back here. With 90000 ms left on a real clock, the first poll lasts up to 60000 ms and the
    // next about 30000.
    win::Clock& clock = win::GetClock();
    const uint64_t now = clock.NowMs();
    if (now >= deadlineMs) {
      SetFailure(ERROR_TIMEOUT);
      return false;
    }
    // A manual clock moves without telling us: look again often.
    const int wait = clock.IsReal() ? int(std::min<uint64_t>(deadlineMs - now, 60000)) : 5;
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, wait);
    if (rc > 0)
      return true;
    if (rc < 0 && errno != EINTR) {
      SetFailure(ERROR_BROKEN_PIPE);
      return false;
    }
  }
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds)
    close(fd);
  fds.clear();
}

// Reads exactly `size` bytes, checking the writer of every piece when `peer` is given.
bool ReadExact(int fd, char* buffer, size_t size, const Peer* peer, std::vector<int>* fds, uint64_t deadlineMs) {
  // A stream socket may hand over fewer bytes than asked for, so pieces are added up until `size`
  // is reached.
  size_t done = 0;
  while (done < size) {
    if (!WaitReadable(fd, deadlineMs))
      return false;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxFdsPerFrame)];
    iovec iov{buffer + done, size - done};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR)
      continue;
    std::vector<int> got;
    bool fromPeer = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET)
        continue;
      if (c->cmsg_type == SCM_RIGHTS) {
        // cmsg_len counts the header too; with 4-byte ints, two descriptors leave 8 bytes after
        // it, which gives 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int received;
          memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          got.push_back(received);
        }
      } else if (c->cmsg_type == SCM_CREDENTIALS && peer) {
        ucred cred;
        memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        fromPeer = cred.pid == peer->pid && cred.uid == peer->uid;
      }
    }
    // Descriptors are collected before this test so that a refused piece can close its own. A
    // count of 0 is the end of the stream, and MSG_CTRUNC means control data was cut off. Those
    // from earlier pieces are already in `fds` and stay the receiver's to close, even when the
    // read fails.
    if (n <= 0 || (msg.msg_flags & MSG_CTRUNC) || (peer && !fromPeer) || (!got.empty() && !fds)) {
      CloseAll(got);
      SetFailure(n <= 0 ? ERROR_BROKEN_PIPE : ERROR_ACCESS_DENIED);
      return false;
    }
    if (fds)
      fds->insert(fds->end(), got.begin(), got.end());
    done += size_t(n);
  }
  return true;
}

}  // namespace

bool WriteFrame(int fd, const char* text, size_t size, const int* fds, size_t fdCount) {
  if ((size && !text) || size >= kMaxFrameLength || fdCount > kMaxFdsPerFrame) {
    SetFailure(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint32_t length = uint32_t(size + 1);
  std::string frame(4 + size + 1, '\0');
  // Lowest byte first: "call" has size 4, so length is 5, the prefix is 05 00 00 00 and the frame
  // takes 9 bytes.
  for (int i = 0; i < 4; ++i)
    frame[size_t(i)] = char((length >> (8 * i)) & 0xFF);
  if (size)
    memcpy(&frame[4], text, size);
  size_t done = 0;
  while (done < frame.size()) {
    iovec iov{&frame[done], frame.size() - done};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerFrame)];
    // Only the first send carries the descriptors; repeating them after a partial send would
    // deliver duplicates. An interrupted send leaves `done` at 0, so the retry attaches them
    // again.
    if (done == 0 && fdCount) {
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
      memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
    }
    const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      SetFailure(ERROR_BROKEN_PIPE);
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool ReadFrame(int fd, char** out, const Peer* peer, std::vector<int>* fds, uint64_t deadlineMs) {
  if (!out) {
    SetFailure(ERROR_INVALID_PARAMETER);
    return false;
  }
  *out = nullptr;
  unsigned char head[4];
  // The deadline is a point in time, not a span, so the prefix and the text share it.
  if (!ReadExact(fd, reinterpret_cast<char*>(head), 4, peer, fds, deadlineMs))
    return false;
  const uint32_t length =
      uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  if (length == 0 || length > kMaxFrameLength) {
    SetFailure(ERROR_INVALID_DATA);
    return false;
  }
  // One byte more than the frame: a text without its terminator still ends inside the block.
  char* text = static_cast<char*>(CoTaskMemAlloc(length + 1));
  if (!text) {
    SetFailure(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // The block is freed here and *out is still null, so the receiver has something to free only on
  // success.
  if (!ReadExact(fd, text, length, peer, fds, deadlineMs)) {
    CoTaskMemFree(text);
    return false;
  }
  text[length] = '\0';
  *out = text;
  return true;
}

bool MakeSocketPair(int* ours, int* theirs) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    SetFailure(ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
  const int on = 1;
  // Set before either end is handed out, so that the first bytes written already carry
  // credentials; without them a read with `peer` is refused.
  if (setsockopt(pair[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
    close(pair[0]);
    close(pair[1]);
    SetFailure(ERROR_GEN_FAILURE);
    return false;
  }
  *ours = pair[0];
  *theirs = pair[1];
  return true;
}

bool PeerOfSocketIs(int fd, pid_t pid, uid_t uid) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
    return false;
  int domain = 0, type = 0;
  socklen_t len = sizeof(domain);
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX)
    return false;
  len = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return false;
  // For a socketpair these are the credentials of the process that created it, and passing an end
  // to another process does not change them.
  ucred cred{};
  len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  return cred.pid == pid && cred.uid == uid;
}

}  // namespace melodex::channel
