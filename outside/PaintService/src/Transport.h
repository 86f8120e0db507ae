#pragma once
// Frames on a SOCK_SEQPACKET socket, and delivery of received frames to the owner thread's message queue.
#include <win/window.h>

#include <stdint.h>

#include <functional>
#include <mutex>
#include <vector>

namespace paintservice {

// Channel-internal frame ids, outside every message id in use.
inline constexpr uint32_t kFrameSurface = 0xFFFF0001u;       // w, h; the memfd rides along
inline constexpr uint32_t kFrameResize = 0xFFFF0002u;        // w, h
inline constexpr uint32_t kFrameCreateFailed = 0xFFFF0003u;  // none
inline constexpr uint32_t kFrameFlag = 0xFFFF0004u;          // int

struct Frame {
  uint32_t id = 0;
  std::vector<uint8_t> fields;
  int fd = -1;  // owned by the frame's receiver
};

// Sends [length][id][fields] in one datagram, with `fd` passed alongside when >= 0. False on failure or when
// the frame is larger than the limit.
bool SendFrame(int sock, uint32_t id, const uint8_t* fields, size_t size, int fd = -1);
// Receives one frame. 1: a frame; 0: the peer closed; -1: malformed or failed (the caller closes).
int RecvFrame(int sock, Frame* frame);
// Asks for a send buffer that holds the largest frame (the system may grant less: wmem_max caps it).
void AllowLargestFrame(int sock);
// True when the socket's peer runs under our uid.
bool PeerIsOurUser(int sock);

// Runs posted tasks on the thread that made it, through a message-only window. Post may be called from any
// thread; tasks posted after Close are dropped.
class OwnerThreadPost {
 public:
  OwnerThreadPost();
  ~OwnerThreadPost();
  void Post(std::function<void()> task);
  // On the owner thread: stops delivery and drops what is queued.
  void Close();

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void RunQueued();

  HWND hwnd_ = nullptr;
  std::mutex lock_;
  std::vector<std::function<void()>> tasks_;
  bool closed_ = false;
  bool wakePending_ = false;
};

}  // namespace paintservice
