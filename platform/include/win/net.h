#pragma once
// WinSock as the network code reads it, on BSD sockets.
//
// A SOCKET is the POSIX descriptor itself (an int), so INVALID_SOCKET is -1 and the plain POSIX calls (socket,
// connect, recv, recvfrom, sendto, bind, listen, accept, shutdown, getsockname, getpeername) take it as they
// stand. What WinSock does differently is offered here:
//  - WSAGetLastError() reads the calling thread's errno and maps it to the WSAE* code at call time, so it must be
//    read before anything else touches errno (as on Windows, where any later call may change the last error).
//    A non-blocking connect in progress (EINPROGRESS) reads as WSAEWOULDBLOCK, as WinSock reports it.
//    WSASetLastError() stores the code in errno (as the matching errno value where there is one).
//  - win::Send never raises SIGPIPE (MSG_NOSIGNAL); a peer that has gone gives WSAECONNRESET. WSAStartup also
//    ignores SIGPIPE when its action is still the default, so a plain send() does not kill the process either.
//  - win::SetSockOpt / win::GetSockOpt take SO_RCVTIMEO / SO_SNDTIMEO as a DWORD of milliseconds and give
//    SO_ERROR as a WSAE* code; other options pass through (SO_LINGER takes POSIX's struct linger).
//  - win::SocketSet / win::SelectSockets: WinSock's select over sets of at most 64 sockets, built on poll().
//  - win::GetHostByName: gethostbyname with a per-thread result, IPv4 only.
// Differences kept from POSIX: an accepted socket does not inherit non-blocking mode (set it with ioctlsocket),
// SO_RCVBUF / SO_SNDBUF read back as the kernel reports them (twice the value set), and a blocking recv that runs
// out of its SO_RCVTIMEO reads as WSAEWOULDBLOCK (WinSock: WSAETIMEDOUT). A send after the local SD_SEND reads
// as WSAECONNRESET (WinSock: WSAESHUTDOWN).
// Nothing here needs WSAStartup; it is counted only so WSACleanup can report a call without one.
#include <win/types.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr* PSOCKADDR;
typedef struct sockaddr* LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct sockaddr_in* PSOCKADDR_IN;
typedef struct sockaddr_in* LPSOCKADDR_IN;
typedef struct hostent HOSTENT;
typedef struct hostent* LPHOSTENT;
typedef struct in_addr IN_ADDR;

// WinSock error codes (WSAGetLastError).
#define WSABASEERR 10000
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEDESTADDRREQ 10039L
#define WSAEMSGSIZE 10040L
#define WSAEPROTOTYPE 10041L
#define WSAENOPROTOOPT 10042L
#define WSAEPROTONOSUPPORT 10043L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEPFNOSUPPORT 10046L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAENETRESET 10052L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAELOOP 10062L
#define WSAENAMETOOLONG 10063L
#define WSAEHOSTDOWN 10064L
#define WSAEHOSTUNREACH 10065L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSASYSCALLFAILURE 10107L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L
#define WSA_NOT_ENOUGH_MEMORY 8L

// Requested version in the low byte (major) and high byte (minor). Versions 1.0 to 2.2 are accepted; a higher
// request is given 2.2. Returns 0, or WSAVERNOTSUPPORTED for a major version of 0.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// SOCKET_ERROR with WSANOTINITIALISED when there was no WSAStartup left to end.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);

// Closes a socket; a descriptor that is not a socket is left open and gives WSAENOTSOCK.
int closesocket(SOCKET s);
// FIONBIO (*argp != 0: non-blocking) and FIONREAD (bytes that one recv would give). SOCKET_ERROR with
// WSAENOTSOCK for a descriptor that is not a socket, WSAEINVAL for another command.
int ioctlsocket(SOCKET s, long cmd, u_long* argp);

// The IP helper's adapter list.
#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define MIB_IF_TYPE_PPP 23
#define MIB_IF_TYPE_LOOPBACK 24
#define IF_TYPE_IEEE80211 71
typedef struct {
  char String[4 * 4];
} IP_ADDRESS_STRING, *PIP_ADDRESS_STRING, IP_MASK_STRING, *PIP_MASK_STRING;
typedef struct _IP_ADDR_STRING {
  struct _IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
} IP_ADDR_STRING, *PIP_ADDR_STRING;
typedef struct _IP_ADAPTER_INFO {
  struct _IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  int64_t LeaseObtained;
  int64_t LeaseExpires;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;

// Lists the network interfaces in the system's order, one record each, linked through Next inside the caller's
// buffer; the loopback interface is left out, as Windows leaves it out. AdapterName and Description are the
// interface name ("eth0"); Address is the hardware address; Type is MIB_IF_TYPE_ETHERNET, IF_TYPE_IEEE80211
// (wireless), MIB_IF_TYPE_PPP or MIB_IF_TYPE_OTHER; IpAddressList holds the first IPv4 address ("0.0.0.0" when none), further ones follow Next.
// Returns ERROR_SUCCESS; ERROR_BUFFER_OVERFLOW with the needed size in *pOutBufLen when the buffer is short (or
// null); ERROR_NO_DATA when there is no interface; ERROR_INVALID_PARAMETER for a null size.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen);

namespace win {

// WinSock's fd_set: a count and up to 64 sockets, in the order they were added.
constexpr unsigned kSocketSetSize = 64;
struct SocketSet {
  unsigned fd_count = 0;
  SOCKET fd_array[kSocketSetSize];
};

void SockZero(SocketSet* set);
// Adds `s` unless it is already there; a socket beyond the 64th is ignored, as WinSock does.
void SockSet(SOCKET s, SocketSet* set);
// Removes `s`, keeping the order of the others.
void SockClr(SOCKET s, SocketSet* set);
bool SockIsSet(SOCKET s, const SocketSet* set);

// WinSock's select, on poll() (no limit on descriptor values). Any set may be null; `nfds` is ignored.
// On return each given set holds only its ready sockets; the result is the count of ready entries over all
// three sets, 0 on time-out, or SOCKET_ERROR with:
//  - WSAEINVAL when all three sets are empty (or null), or the time-out is negative;
//  - WSAENOTSOCK when a set holds a descriptor that is not open (the sets are then left as they were).
// Readiness:
//  - read: data or a pending connection, the end of the stream, or a pending error (recv/accept reports it);
//  - write: room to send on a socket with no pending error; so a failed non-blocking connect is never writable;
//  - except: out-of-band data, or a pending socket error: a failed non-blocking connect shows here, as on
//    Windows (SO_ERROR still gives the reason afterwards). Unlike WinSock, a connection reset by the peer shows
//    here as well as in the read set.
// A null `timeout` waits without end; a zero one only looks. The time-out follows win::GetClock().
int SelectSockets(int nfds, SocketSet* readfds, SocketSet* writefds, SocketSet* exceptfds, const timeval* timeout);

// send() that never raises SIGPIPE.
int Send(SOCKET s, const char* buf, int len, int flags);

// setsockopt / getsockopt with WinSock's option forms (see the top of this file) and int lengths.
int SetSockOpt(SOCKET s, int level, int optname, const char* optval, int optlen);
int GetSockOpt(SOCKET s, int level, int optname, char* optval, int* optlen);

// gethostbyname: the IPv4 addresses of `name` (a host name with or without a dot, "localhost", or a numeric
// address; null or "" means this computer's name). The result belongs to the calling thread and stays valid
// until its next call; another thread's calls do not touch it. h_aliases is empty. Null on failure with
// WSAHOST_NOT_FOUND (no such name), WSATRY_AGAIN (the name server did not answer), WSANO_RECOVERY or WSANO_DATA
// (the name has no IPv4 address).
hostent* GetHostByName(const char* name);

// The WSAE* code for a POSIX errno value (0 for 0).
int WsaErrorFromErrno(int err);

}  // namespace win
