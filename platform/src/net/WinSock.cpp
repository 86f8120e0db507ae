// Start-up, last error, descriptor calls and socket options of the WinSock layer.
#include <win/net.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>

namespace {

// Gives callers WinSock's return values and error codes on top of POSIX sockets. The thread's
// errno is the only store of the last error: WSASetLastError turns a WSA code into an errno and
// WSAGetLastError turns it back, so failures of system calls and those raised here through Fail
// are read the same way. The option calls also convert time-outs and pending errors between the
// two systems' forms.
struct ErrnoCode {
  int err;
  int wsa;
};

// The first entry for a WSA code is the errno that WSASetLastError stores for it.
constexpr ErrnoCode kErrnoCodes[] = {
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    // A non-blocking connect in progress: WinSock says WSAEWOULDBLOCK.
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EBADF, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // Sending after the peer has gone: WinSock reports the reset.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EINTR, WSAEINTR},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
};

// WSA codes without an errno of their own live in errno above every POSIX value.
constexpr int kPrivateErrnoBase = 0x10000;

std::atomic<int> g_startups{0};

bool IsSocket(SOCKET s) {
  struct stat st;
  if (s < 0 || fstat(s, &st) != 0)
    return false;
  return S_ISSOCK(st.st_mode);
}

int Fail(int wsa) {
  WSASetLastError(wsa);
  return SOCKET_ERROR;
}

}  // namespace

// Tries the private range before the table, so a code that WSASetLastError stored without an errno
// of its own comes back unchanged. A positive errno found in neither becomes WSASYSCALLFAILURE.
int win::WsaErrorFromErrno(int err) {
  if (err == 0)
    return 0;
  if (err >= kPrivateErrnoBase)
    return err - kPrivateErrnoBase;
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.err == err)
      return e.wsa;
  return WSASYSCALLFAILURE;
}

// errno is per thread, and a later failing library call overwrites it, so the code must be read
// right after the failure.
int WSAGetLastError() { return win::WsaErrorFromErrno(errno); }

void WSASetLastError(int iError) {
  if (iError == 0) {
    errno = 0;
    return;
  }
  for (const ErrnoCode& e : kErrnoCodes) {
    if (e.wsa == iError) {
      errno = e.err;
      return;
    }
  }
  // A code that the table lacks survives the round trip: 10093 is stored as 65536 + 10093 = 75629,
  // and WsaErrorFromErrno subtracts the base again.
  errno = kPrivateErrnoBase + iError;
}

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  const WORD kHighest = MAKEWORD(2, 2);
  BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
  if (major == 0)
    return WSAVERNOTSUPPORTED;
  // The major version is the low byte. A request for 1.1 is granted as it is, 2.3 or 3.0 is
  // lowered to 2.2, and major 0 was refused above without being counted.
  WORD given = (major > 2 || (major == 2 && minor > 2)) ? kHighest : wVersionRequested;
  if (lpWSAData) {
    memset(lpWSAData, 0, sizeof(*lpWSAData));
    lpWSAData->wVersion = given;
    lpWSAData->wHighVersion = kHighest;
    strcpy(lpWSAData->szDescription, "WinSock 2.0");
    strcpy(lpWSAData->szSystemStatus, "Running");
    lpWSAData->iMaxSockets = 0;
    lpWSAData->iMaxUdpDg = 0;
  }
  // A write to a peer that has gone must fail, not end the process, as on Windows. A handler of the
  // program's own is left alone.
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == SIG_DFL)
    signal(SIGPIPE, SIG_IGN);
  g_startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int n = g_startups.load();
  // A failed exchange reloads n, so the test runs again and the count cannot drop below zero: of
  // two calls racing on a count of 1, one succeeds and the other gets WSANOTINITIALISED.
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0)
    return Fail(WSANOTINITIALISED);
  return 0;
}

int closesocket(SOCKET s) {
  if (!IsSocket(s))
    return Fail(WSAENOTSOCK);
  // Linux frees the descriptor even when close() is interrupted: never close it twice.
  if (close(s) != 0 && errno != EINTR)
    return SOCKET_ERROR;
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  if (!IsSocket(s))
    return Fail(WSAENOTSOCK);
  if (!argp)
    return Fail(WSAEFAULT);
  if (cmd == static_cast<long>(FIONBIO)) {
    int flags = fcntl(s, F_GETFL);
    if (flags < 0)
      return SOCKET_ERROR;
    // Changes one bit of the flags just read; writing O_NONBLOCK alone would clear the other
    // status flags.
    flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
  }
  if (cmd == static_cast<long>(FIONREAD)) {
    int avail = 0;
    if (ioctl(s, FIONREAD, &avail) != 0)
      return SOCKET_ERROR;
    *argp = static_cast<u_long>(avail < 0 ? 0 : avail);
    return 0;
  }
  return Fail(WSAEINVAL);
}

int win::Send(SOCKET s, const char* buf, int len, int flags) {
  if (len < 0)
    return Fail(WSAEINVAL);
  // MSG_NOSIGNAL makes a write to a gone peer fail with EPIPE, read back as WSAECONNRESET,
  // whatever the SIGPIPE setting. The count returned may be less than len.
  ssize_t n = send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

namespace {
bool IsTimeoutOption(int level, int optname) {
  return level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO);
}
}  // namespace

int win::SetSockOpt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  if (optlen < 0 || (optlen > 0 && !optval))
    return Fail(WSAEFAULT);
  if (IsTimeoutOption(level, optname)) {
    if (optlen < static_cast<int>(sizeof(DWORD)))
      return Fail(WSAEFAULT);
    // WinSock passes these time-outs as a DWORD of milliseconds, the system wants a timeval: 2500
    // becomes 2 s and 500000 us. Zero stays zero, which means no time limit on both sides.
    DWORD ms;
    memcpy(&ms, optval, sizeof(ms));
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return setsockopt(s, level, optname, &tv, sizeof(tv)) == 0 ? 0 : SOCKET_ERROR;
  }
  return setsockopt(s, level, optname, optval, static_cast<socklen_t>(optlen)) == 0 ? 0 : SOCKET_ERROR;
}

int win::GetSockOpt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  if (!optlen || *optlen < 0 || !optval)
    return Fail(WSAEFAULT);
  if (IsTimeoutOption(level, optname)) {
    if (*optlen < static_cast<int>(sizeof(DWORD)))
      return Fail(WSAEFAULT);
    timeval tv{};
    socklen_t len = sizeof(tv);
    if (getsockopt(s, level, optname, &tv, &len) != 0)
      return SOCKET_ERROR;
    // The reverse of SetSockOpt: 2 s and 500000 us give 2500. Microseconds below a whole
    // millisecond are dropped, and a result too large for a DWORD is capped, not wrapped.
    uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
    DWORD out = ms > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(ms);
    memcpy(optval, &out, sizeof(out));
    *optlen = sizeof(out);
    return 0;
  }
  socklen_t len = static_cast<socklen_t>(*optlen);
  if (getsockopt(s, level, optname, optval, &len) != 0)
    return SOCKET_ERROR;
  *optlen = static_cast<int>(len);
  // The pending error arrives as an errno in the caller's buffer and is rewritten in place as a
  // WSA code, 0 staying 0. The length test keeps a shorter result from being read as an int.
  if (level == SOL_SOCKET && optname == SO_ERROR && len >= sizeof(int)) {
    int err;
    memcpy(&err, optval, sizeof(err));
    err = WsaErrorFromErrno(err);
    memcpy(optval, &err, sizeof(err));
  }
  return 0;
}
