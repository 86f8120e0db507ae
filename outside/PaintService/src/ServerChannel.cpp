/*
 * Runs the service's end of a channel inside the host process. InitServerByCommandLine finds the
 * socket path among the arguments, connects, gets callbacks from the registered factory and starts
 * a reader thread. That thread posts what it receives to the serving thread, where the callbacks
 * run. Sends are guarded by sendLock_, but the surface has no lock, so resizes and uploads belong
 * on the serving thread. When the connection ends, a last posted task calls OnClose, asks the
 * message loop to quit and deletes the channel.
 */
#include <PaintService/PaintService.h>
#include <win/process.h>
#include <win/text.h>
#include <win/window.h>

#include <errno.h>
#include <stdlib.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Registry.h"
#include "Transport.h"

using namespace paintservice;

namespace {

constexpr int kMaxSide = 16384;
// At 4 bytes a pixel this is 256 MiB. It also limits sizes whose sides are allowed: 8192 x 8192
// just passes, 16384 x 16384 does not.
constexpr size_t kMaxPixels = 64u << 20;

std::mutex g_serversLock;
std::map<int, ServerChannelFactory> g_servers;

}  // namespace

namespace paintservice {
// A type registered with a null factory counts as unknown.
bool ServerFactory(int type, ServerChannelFactory* factory) {
  std::lock_guard<std::mutex> guard(g_serversLock);
  auto it = g_servers.find(type);
  if (it == g_servers.end() || !it->second)
    return false;
  *factory = it->second;
  return true;
}
}  // namespace paintservice

// A second call for a type replaces its factory; connections already made keep their copied
// callbacks.
bool CreateServerChannel(const char* /*name*/, int type, ServerChannelFactory factory) {
  std::lock_guard<std::mutex> guard(g_serversLock);
  g_servers[type] = factory;
  return true;
}

void DestroyServerChannel(int type) {
  std::lock_guard<std::mutex> guard(g_serversLock);
  g_servers.erase(type);
}

// One connection to a client. Made and deleted on the serving thread; its reader thread only receives.
class ServerChannel {
 public:
  explicit ServerChannel(int sock) : sock_(sock) {}
  ~ServerChannel();

  void Start(const FlashHostCallbacks& cb);
  bool SendBytes(uint32_t id, const uint8_t* fields, size_t size, int fd = -1);
  bool ResizeSurface(int width, int height);
  bool UploadRect(HPKBITMAP bitmap, const RECT* rect);

 private:
  void Run();
  void Closed();

  int sock_;
  FlashHostCallbacks cb_{};
  OwnerThreadPost post_;
  std::thread reader_;
  std::mutex sendLock_;
  uint8_t* map_ = nullptr;
  size_t mapSize_ = 0;
  int width_ = 0, height_ = 0;
};

// The shutdown wakes a reader blocked in RecvFrame, so the join can finish. The socket is closed
// only after that, or the reader might use a descriptor number that has been given out again.
ServerChannel::~ServerChannel() {
  post_.Close();
  shutdown(sock_, SHUT_RDWR);
  if (reader_.joinable())
    reader_.join();
  close(sock_);
  if (map_)
    munmap(map_, mapSize_);
}

void ServerChannel::Start(const FlashHostCallbacks& cb) {
  cb_ = cb;
  reader_ = std::thread([this] { Run(); });
}

void ServerChannel::Run() {
  for (;;) {
    Frame frame;
    if (RecvFrame(sock_, &frame) != 1)
      break;
    if (frame.fd >= 0)
      close(frame.fd);  // nothing the client sends carries a descriptor
    // The task runs after this loop has moved on, so it shares ownership of the frame whose bytes
    // it reads.
    auto shared = std::make_shared<Frame>(std::move(frame));
    post_.Post([this, shared] {
      CRenderReader reader(shared->fields.data(), shared->fields.size());
      if (shared->id == kFrameResize) {
        SIZE size{};
        ReadSerialize(&reader, &size);
        if (!reader.Failed() && cb_.OnResize)
          cb_.OnResize(cb_.owner, size.cx, size.cy);
      } else if (shared->id == kFrameFlag) {
        // The client's drawing flag: nothing here depends on it.
      } else if (cb_.OnMessage) {
        cb_.OnMessage(cb_.owner, shared->id, &reader);
      }
    });
  }
  // Posted after the received frames, so that OnClose follows their callbacks.
  post_.Post([this] { Closed(); });
}

void ServerChannel::Closed() {
  if (cb_.OnClose)
    cb_.OnClose(cb_.owner);
  PostQuitMessage(0);
  // Deleting here is safe: the reader has posted its last task and is ending.
  delete this;
}

bool ServerChannel::SendBytes(uint32_t id, const uint8_t* fields, size_t size, int fd) {
  std::lock_guard<std::mutex> guard(sendLock_);
  return SendFrame(sock_, id, fields, size, fd);
}

bool ServerChannel::ResizeSurface(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      static_cast<size_t>(width) * height > kMaxPixels)
    return false;
  size_t bytes = static_cast<size_t>(width) * height * 4;
  int fd = memfd_create("paint-surface", MFD_CLOEXEC);
  if (fd < 0)
    return false;
  void* map = MAP_FAILED;
  // ftruncate fills the new file with zeros and the old drawing is not carried over, so the
  // service has to upload its picture again.
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
    map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return false;
  }
  CRenderWriter writer;
  WriteSerialize(&writer, SIZE{width, height});
  bool sent = SendBytes(kFrameSurface, writer.Bytes().data(), writer.Bytes().size(), fd);
  // The client receives its own descriptor for the same memory, and the mapping here stays valid
  // without one.
  close(fd);
  if (map_)
    munmap(map_, mapSize_);
  map_ = static_cast<uint8_t*>(map);
  mapSize_ = bytes;
  width_ = width;
  height_ = height;
  return sent;
}

bool ServerChannel::UploadRect(HPKBITMAP bitmap, const RECT* rect) {
  SIZE bsize{};
  if (!map_ || !rect || !GetBitmapSize(bitmap, &bsize))
    return false;
  // With a 256 x 64 surface and a 200 x 100 bitmap, a rect of left 10, top -5, right 300, bottom
  // 50 becomes 10, 0, 200, 50. A rect with nothing left after the cut gives false.
  RECT r{std::max<LONG>(rect->left, 0), std::max<LONG>(rect->top, 0),
         std::min<LONG>({rect->right, static_cast<LONG>(width_), bsize.cx}),
         std::min<LONG>({rect->bottom, static_cast<LONG>(height_), bsize.cy})};
  if (r.left >= r.right || r.top >= r.bottom)
    return false;
  PKLOCKEDBITS bits{};
  if (!LockBitmapBits(bitmap, &r, &bits))
    return false;
  // The lock was taken on r, so pBits is its top left pixel and only the surface side adds r.top
  // and r.left. In the example above, row 0 lands at byte (0 * 256 + 10) * 4 = 40.
  for (LONG y = 0; y < r.bottom - r.top; ++y)
    memcpy(map_ + (static_cast<size_t>(r.top + y) * width_ + r.left) * 4,
           bits.pBits + static_cast<size_t>(y) * bits.nPitch, static_cast<size_t>(r.right - r.left) * 4);
  UnlockBitmapBits(bitmap);
  return true;
}

bool InitServerByCommandLine(int type, const wchar_t* commandLine) {
  ServerChannelFactory factory = nullptr;
  if (!commandLine || !ServerFactory(type, &factory))
    return false;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine, &argc);
  if (!argv)
    return false;
  // The comma is part of the match: without it, type 1 would also accept an argument meant for
  // type 12. If several arguments match, the last one is used.
  std::wstring want = std::wstring(kChannelArg) + std::to_wstring(type) + L",";
  std::string path;
  for (int i = 0; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg.compare(0, want.size(), want) == 0)
      path = win::WideToUtf8(arg.substr(want.size()));
  }
  free(argv);  // one block (LocalFree)
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path))
    return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (sock < 0)
    return false;
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || !PeerIsOurUser(sock)) {
    close(sock);
    return false;
  }
  AllowLargestFrame(sock);
  auto* channel = new ServerChannel(sock);
  // The factory gets the channel before its reader runs, so it can already send, while no callback
  // can come until Start.
  const FlashHostCallbacks* cb = factory(channel);
  if (!cb) {
    delete channel;
    return false;
  }
  channel->Start(*cb);
  return true;
}

bool ServerChannelNotifyCreateFailed(ServerChannel* channel) {
  return channel && channel->SendBytes(kFrameCreateFailed, nullptr, 0);
}

bool ServerChannelSend(ServerChannel* channel, const CRenderMessage* message) {
  if (!channel || !message)
    return false;
  CRenderWriter writer;
  message->Write(&writer);
  const auto& bytes = writer.Bytes();
  // A message must hold at least its four-byte id, which goes to SendBytes apart from the fields.
  if (bytes.size() < 4 || writer.Failed())
    return false;
  uint32_t id = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return channel->SendBytes(id, bytes.data() + 4, bytes.size() - 4);
}

bool ServerChannelResizeSurface(ServerChannel* channel, int width, int height) {
  return channel && channel->ResizeSurface(width, height);
}

bool ServerChannelUploadRect(ServerChannel* channel, HPKBITMAP bitmap, const RECT* rect) {
  return channel && channel->UploadRect(bitmap, rect);
}
