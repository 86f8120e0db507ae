#pragma once
// Frames of the call channel: a 4-byte little-endian length (the text's length + 1), then the text and its zero
// byte. Both sides read and write them on Unix stream sockets; the caller side checks who wrote every byte.
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace melodex::channel {

// The largest length field taken or written (text + terminator).
inline constexpr uint32_t kMaxFrameLength = 16u << 20;

struct Peer {
  pid_t pid;
  uid_t uid;
};

// The descriptor a channel handle value stands for, and back.
inline int FdOf(void* handle) {
  return int(reinterpret_cast<intptr_t>(handle));
}
inline void* HandleOf(int fd) {
  return reinterpret_cast<void*>(intptr_t(fd));
}

// Writes one frame (MSG_NOSIGNAL: a gone peer is a FALSE, not a signal); `fds` ride with its first byte.
// A text whose frame would exceed kMaxFrameLength is refused before anything is written.
bool WriteFrame(int fd, const char* text, size_t size, const int* fds = nullptr, size_t fdCount = 0);
inline bool WriteFrame(int fd, const std::string& text) {
  return WriteFrame(fd, text.data(), text.size());
}

// Reads one frame into CoTaskMemAlloc memory (*out, zero-terminated, freed by the receiver). A length of 0 or
// above kMaxFrameLength fails with ERROR_INVALID_DATA before anything is allocated. With `peer`, every piece
// read must carry that process's credentials (the socket has SO_PASSCRED). Descriptors that arrive go to `fds`
// (close-on-exec); without `fds` they are closed and the read fails. `deadlineMs` (win::GetClock, UINT64_MAX:
// none) bounds the whole read (ERROR_TIMEOUT).
bool ReadFrame(int fd,
               char** out,
               const Peer* peer = nullptr,
               std::vector<int>* fds = nullptr,
               uint64_t deadlineMs = UINT64_MAX);

// A connected pair of Unix stream sockets, close-on-exec; `ours` gets SO_PASSCRED so ReadFrame can check its peer.
bool MakeSocketPair(int* ours, int* theirs);
// True when `fd` is a Unix stream socket whose peer (SO_PEERCRED) is `pid` running as `uid`.
bool PeerOfSocketIs(int fd, pid_t pid, uid_t uid);

}  // namespace melodex::channel
