// WinSock's socket sets and select, on poll() so that descriptors above FD_SETSIZE work.
#include <win/clock.h>
#include <win/net.h>

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace win {

void SockZero(SocketSet* set) { set->fd_count = 0; }

void SockSet(SOCKET s, SocketSet* set) {
  if (SockIsSet(s, set) || set->fd_count >= kSocketSetSize)
    return;
  set->fd_array[set->fd_count++] = s;
}

void SockClr(SOCKET s, SocketSet* set) {
  unsigned n = std::min(set->fd_count, kSocketSetSize);
  SOCKET* end = std::remove(set->fd_array, set->fd_array + n, s);
  set->fd_count = static_cast<unsigned>(end - set->fd_array);
}

bool SockIsSet(SOCKET s, const SocketSet* set) {
  unsigned n = std::min(set->fd_count, kSocketSetSize);
  return std::find(set->fd_array, set->fd_array + n, s) != set->fd_array + n;
}

namespace {

unsigned Count(const SocketSet* set) { return set ? std::min(set->fd_count, kSocketSetSize) : 0; }

// Polls until something is ready or the deadline of the installed clock passes. Returns poll's count (0 on
// time-out) or -1 with errno set.
int PollUntil(std::vector<pollfd>& fds, uint64_t deadlineMs) {
  for (;;) {
    Clock& clock = GetClock();
    uint64_t now = clock.NowMs();
    int wait;
    if (deadlineMs != UINT64_MAX && now >= deadlineMs)
      wait = 0;
    else if (!clock.IsReal())
      wait = 1;  // a manual clock moves without telling: look again often
    else if (deadlineMs == UINT64_MAX)
      wait = -1;
    else
      wait = static_cast<int>(std::min<uint64_t>(deadlineMs - now, INT_MAX));
    int r = poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno == EINTR)
      continue;
    if (r != 0 || wait == 0)
      return r;
  }
}

// Keeps the sockets of `set` for which `ready` holds, in order; returns how many stayed.
template <class Ready>
unsigned Keep(SocketSet* set, Ready ready) {
  if (!set)
    return 0;
  unsigned n = Count(set), kept = 0;
  for (unsigned i = 0; i < n; ++i)
    if (ready(set->fd_array[i]))
      set->fd_array[kept++] = set->fd_array[i];
  set->fd_count = kept;
  return kept;
}

}  // namespace

int SelectSockets(int nfds, SocketSet* readfds, SocketSet* writefds, SocketSet* exceptfds, const timeval* timeout) {
  if (Count(readfds) + Count(writefds) + Count(exceptfds) == 0) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  uint64_t deadline = UINT64_MAX;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
      WSASetLastError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    // Round up: a wait below a millisecond must still wait, not spin.
    uint64_t ms = static_cast<uint64_t>(timeout->tv_sec) * 1000 + (static_cast<uint64_t>(timeout->tv_usec) + 999) / 1000;
    deadline = GetClock().NowMs() + ms;
  }

  std::vector<pollfd> fds;
  fds.reserve(3 * kSocketSetSize);
  auto add = [&](SocketSet* set, short events) {
    for (unsigned i = 0; i < Count(set); ++i) {
      SOCKET s = set->fd_array[i];
      auto it = std::find_if(fds.begin(), fds.end(), [s](const pollfd& p) { return p.fd == s; });
      if (it == fds.end())
        fds.push_back(pollfd{s, events, 0});
      else
        it->events |= events;
    }
  };
  add(readfds, POLLIN);
  add(writefds, POLLOUT);
  add(exceptfds, POLLPRI);
  for (const pollfd& p : fds) {
    if (p.fd < 0) {
      WSASetLastError(WSAENOTSOCK);
      return SOCKET_ERROR;
    }
  }

  int r = PollUntil(fds, deadline);
  if (r < 0)
    return SOCKET_ERROR;
  for (const pollfd& p : fds) {
    if (p.revents & POLLNVAL) {
      WSASetLastError(WSAENOTSOCK);
      return SOCKET_ERROR;
    }
  }
  auto revents = [&](SOCKET s) -> short {
    for (const pollfd& p : fds)
      if (p.fd == s)
        return p.revents;
    return 0;
  };
  unsigned total = 0;
  total += Keep(readfds, [&](SOCKET s) { return (revents(s) & (POLLIN | POLLHUP | POLLERR)) != 0; });
  total += Keep(writefds, [&](SOCKET s) {
    short e = revents(s);
    return (e & POLLOUT) && !(e & (POLLERR | POLLHUP));
  });
  total += Keep(exceptfds, [&](SOCKET s) { return (revents(s) & (POLLPRI | POLLERR)) != 0; });
  return static_cast<int>(total);
}

}  // namespace win
