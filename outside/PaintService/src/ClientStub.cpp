/*
 * Runs the client's end of a render channel: it keeps a host process going, receives its frames
 * and hands out copies of the shared surface. A reader thread loops through starting the host,
 * accepting its connection and serving it until it ends, then clears up and waits before the next
 * try. A received frame is either mapped as the new surface or posted to the owner thread as a
 * callback, while sends go straight from the calling thread to the current connection. The threads
 * share the connection under sendLock_ and the surface under surfLock_.
 */
#include <PaintService/PaintService.h>
#include <win/private.h>
#include <win/sync.h>
#include <win/process.h>
#include <win/text.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Registry.h"
#include "Transport.h"

using namespace paintservice;

namespace {

constexpr int kAcceptTimeoutMs = 10000;
constexpr int kFirstPauseMs = 100;
constexpr int kLongestPauseMs = 5000;
// A connection that lasted this long starts the pauses again from the first.
constexpr int kSteadyMs = 30000;

std::mutex g_typesLock;
std::map<int, std::string> g_clientTypes;

}  // namespace

namespace paintservice {
bool ClientTypeKnown(int type) {
  std::lock_guard<std::mutex> guard(g_typesLock);
  return g_clientTypes.count(type) != 0;
}
}  // namespace paintservice

bool CreateClientChannel(const char* name, int type) {
  std::lock_guard<std::mutex> guard(g_typesLock);
  g_clientTypes[type] = name ? name : "";
  return true;
}

// Stubs already made keep running, because the type is checked only when a stub is created.
void DestroyClientChannel(int type) {
  std::lock_guard<std::mutex> guard(g_typesLock);
  g_clientTypes.erase(type);
}

class ClientStub {
 public:
  ClientStub(int type, const FlashStubCallbacks& cb, std::wstring module, std::wstring host)
      : type_(type), cb_(cb), module_(std::move(module)), host_(std::move(host)) {}
  ~ClientStub();

  bool Open();
  bool SendBytes(uint32_t id, const uint8_t* fields, size_t size);
  bool GetBitmap(HPKBITMAP* bitmap);
  DWORD HostPid() const { return hostPid_.load(); }

  std::atomic<int> flag{0};

 private:
  void Run();
  bool SpawnHost();
  void EndHost();
  int Accept();
  // Waits `ms` or until stopped; false when stopped.
  bool Pause(int ms);
  void Serve(int conn);
  void Deliver(Frame frame);
  void DropSurface();

  int type_;
  FlashStubCallbacks cb_;
  std::wstring module_, host_;
  std::string dir_, path_;
  int listenFd_ = -1;
  // Pipe that wakes the reader out of poll. The byte the destructor writes is never read, so each
  // later poll on it returns at once too.
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread reader_;
  OwnerThreadPost post_;

  // Held through a whole send, so that the reader cannot close the connection halfway.
  std::mutex sendLock_;
  int conn_ = -1;

  // Used by the reader thread while it runs, and by the destructor only after the join.
  HANDLE hostProcess_ = nullptr;
  std::atomic<DWORD> hostPid_{0};

  std::mutex surfLock_;
  uint8_t* map_ = nullptr;
  size_t mapSize_ = 0;
  int width_ = 0, height_ = 0;
  HPKBITMAP bitmap_ = 0;  // owner thread only
};

// Has the socket listening before the reader starts, so a host can connect as soon as it is
// launched. On failure, what was already made is left to the destructor.
bool ClientStub::Open() {
  dir_ = win::MakeFreshPrivateFolder("paint-");
  if (dir_.empty())
    return false;
  path_ = dir_ + "/channel";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its final zero must both fit, so a path as long as sun_path is already too long.
  if (path_.size() >= sizeof(addr.sun_path))
    return false;
  memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listenFd_, 4) != 0)
    return false;
  if (pipe2(wake_, O_CLOEXEC) != 0)
    return false;
  reader_ = std::thread([this] { Run(); });
  return true;
}

// Stops the reader before releasing what it uses: the flag and the pipe byte get it out of poll,
// and the join lets it finish its own clean-up.
ClientStub::~ClientStub() {
  post_.Close();
  stop_ = true;
  if (wake_[1] >= 0) {
    char c = 1;
    (void)!write(wake_[1], &c, 1);
  }
  if (reader_.joinable())
    reader_.join();
  EndHost();
  for (int fd : {listenFd_, wake_[0], wake_[1]})
    if (fd >= 0)
      close(fd);
  DropSurface();
  if (bitmap_)
    DeleteBitmap(bitmap_);
  // The socket file goes first, since rmdir removes only an empty folder.
  if (!path_.empty())
    unlink(path_.c_str());
  if (!dir_.empty())
    rmdir(dir_.c_str());
}

// Only a poll that ran its full time gives 0, so a wake byte ends the wait with false.
bool ClientStub::Pause(int ms) {
  pollfd p{wake_[0], POLLIN, 0};
  return poll(&p, 1, ms) == 0 && !stop_;
}

bool ClientStub::SpawnHost() {
  // For type 3 the last argument reads /paintchannel=3, followed by the socket path.
  // CreateProcessW gets no program name, so it takes the first quoted part, and it needs a
  // writable buffer, hence line.data().
  std::wstring line = L"\"" + host_ + L"\" \"/load=" + module_ + L"\" \"" + kChannelArg + std::to_wstring(type_) +
                      L"," + win::Utf8ToWide(path_) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread)
    CloseHandle(pi.hThread);
  hostProcess_ = pi.hProcess;
  hostPid_ = pi.dwProcessId;
  return true;
}

void ClientStub::EndHost() {
  if (!hostProcess_)
    return;
  // A host whose channel is gone has nothing left to do; one that has not ended by now is ended.
  DWORD code = 0;
  if (GetExitCodeProcess(hostProcess_, &code) && code == STILL_ACTIVE)
    TerminateProcess(hostProcess_, 1);
  CloseHandle(hostProcess_);
  hostProcess_ = nullptr;
  hostPid_ = 0;
}

// Gives -1 when 10 seconds pass without a caller, poll fails or the stub is stopping.
int ClientStub::Accept() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(p, 2, kAcceptTimeoutMs);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || stop_ || (p[1].revents & POLLIN))
      return -1;
    int conn = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0)
      continue;
    if (PeerIsOurUser(conn)) {
      AllowLargestFrame(conn);
      return conn;
    }
    close(conn);  // somebody else's process: refused, keep waiting for our host
  }
}

void ClientStub::Run() {
  // 0 lets the first host start at once. Tries that keep failing then wait 100, 200, 400, 800,
  // 1600, 3200 and from there on 5000 ms, as 6400 is cut to the limit.
  int pause = 0;
  while (!stop_) {
    if (pause && !Pause(pause))
      break;
    pause = pause ? std::min(pause * 2, kLongestPauseMs) : kFirstPauseMs;
    if (!SpawnHost())
      continue;
    int conn = Accept();
    if (conn < 0) {
      EndHost();
      continue;
    }
    auto started = std::chrono::steady_clock::now();
    {
      // Set before OnConnected is posted, so that the callback can already send its state.
      std::lock_guard<std::mutex> guard(sendLock_);
      conn_ = conn;
    }
    post_.Post([this] {
      if (cb_.OnConnected)
        cb_.OnConnected(cb_.owner);
    });
    Serve(conn);
    {
      // Cleared before the close, or a late send could reach a descriptor number that has been
      // given out again.
      std::lock_guard<std::mutex> guard(sendLock_);
      conn_ = -1;
    }
    close(conn);
    DropSurface();
    EndHost();
    // If the waits had grown to 3200 ms and the host then served for a minute, the next one starts
    // after 100 ms.
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kSteadyMs))
      pause = kFirstPauseMs;
  }
}

void ClientStub::Serve(int conn) {
  while (!stop_) {
    pollfd p[3] = {{conn, POLLIN, 0}, {wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    int n = poll(p, 3, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || stop_ || (p[1].revents & POLLIN))
      return;
    if (p[2].revents & POLLIN) {
      // One host per stub: any further caller is turned away at once.
      int extra = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (extra >= 0)
        close(extra);
    }
    // Hang-ups and errors must go on to RecvFrame too: poll keeps reporting them, so skipping them
    // would make this loop spin.
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    Frame frame;
    if (RecvFrame(conn, &frame) != 1)
      return;
    if (frame.id == kFrameSurface) {
      CRenderReader r(frame.fields.data(), frame.fields.size());
      SIZE size{};
      ReadSerialize(&r, &size);
      // Four bytes a pixel without row padding: 640 x 480 gives 1,228,800. A negative side counts
      // as 0 and fails the bytes > 0 test.
      size_t bytes = static_cast<size_t>(std::max<LONG>(size.cx, 0)) * std::max<LONG>(size.cy, 0) * 4;
      struct stat st {};
      // The file must hold all the bytes the size claims, since touching mapped pages past its end
      // raises SIGBUS.
      bool ok = !r.Failed() && frame.fd >= 0 && bytes > 0 && fstat(frame.fd, &st) == 0 &&
                static_cast<size_t>(st.st_size) >= bytes;
      // The mapping outlives the descriptor, which is closed next whether or not this worked.
      void* map = ok ? mmap(nullptr, bytes, PROT_READ, MAP_SHARED, frame.fd, 0) : MAP_FAILED;
      if (frame.fd >= 0)
        close(frame.fd);
      if (map == MAP_FAILED)
        return;
      // DropSurface takes surfLock_ itself and the mutex is not recursive, so this must come
      // before the guard below.
      DropSurface();
      std::lock_guard<std::mutex> guard(surfLock_);
      map_ = static_cast<uint8_t*>(map);
      mapSize_ = bytes;
      width_ = size.cx;
      height_ = size.cy;
      continue;
    }
    if (frame.fd >= 0) {
      close(frame.fd);
      frame.fd = -1;
    }
    Deliver(std::move(frame));
  }
}

// The shared pointer keeps the frame's bytes alive until the posted task has run, because
// CRenderReader only points into them.
void ClientStub::Deliver(Frame frame) {
  auto shared = std::make_shared<Frame>(std::move(frame));
  post_.Post([this, shared] {
    if (shared->id == FLASHMSG_PAINTED) {
      if (cb_.OnInvalidate)
        cb_.OnInvalidate(cb_.owner, 0);
    } else if (shared->id == kFrameCreateFailed) {
      if (cb_.OnNotify)
        cb_.OnNotify(cb_.owner);
    } else if (cb_.OnMessage) {
      CRenderReader reader(shared->fields.data(), shared->fields.size());
      cb_.OnMessage(cb_.owner, shared->id, &reader);
    }
  });
}

// Leaves bitmap_ alone: that belongs to the owner thread, and this also runs on the reader.
void ClientStub::DropSurface() {
  std::lock_guard<std::mutex> guard(surfLock_);
  if (map_)
    munmap(map_, mapSize_);
  map_ = nullptr;
  mapSize_ = 0;
  width_ = height_ = 0;
}

bool ClientStub::SendBytes(uint32_t id, const uint8_t* fields, size_t size) {
  std::lock_guard<std::mutex> guard(sendLock_);
  return conn_ >= 0 && SendFrame(conn_, id, fields, size);
}

// Copies the surface into a bitmap kept between calls. The lock is held throughout, as the reader
// could otherwise unmap the memory during the copy.
bool ClientStub::GetBitmap(HPKBITMAP* bitmap) {
  *bitmap = 0;
  std::lock_guard<std::mutex> guard(surfLock_);
  if (!map_)
    return false;
  SIZE have{};
  if (bitmap_ && (!GetBitmapSize(bitmap_, &have) || have.cx != width_ || have.cy != height_)) {
    DeleteBitmap(bitmap_);
    bitmap_ = 0;
  }
  if (!bitmap_)
    bitmap_ = CreateSystemBitmap(width_, height_);
  PKLOCKEDBITS bits{};
  if (!bitmap_ || !LockBitmapBits(bitmap_, nullptr, &bits))
    return false;
  // Surface rows are packed at width_ * 4 bytes while the bitmap has its own pitch, so each row is
  // copied separately.
  for (int y = 0; y < height_; ++y)
    memcpy(bits.pBits + static_cast<size_t>(y) * bits.nPitch, map_ + static_cast<size_t>(y) * width_ * 4,
           static_cast<size_t>(width_) * 4);
  UnlockBitmapBits(bitmap_);
  *bitmap = bitmap_;
  return true;
}

ClientStub* CreateClientStub(int type,
                             const FlashStubCallbacks* callbacks,
                             void* /*reserved*/,
                             const wchar_t* serviceModule,
                             const wchar_t* hostExe,
                             void* /*reserved2*/) {
  if (!callbacks || !serviceModule || !hostExe || !ClientTypeKnown(type))
    return nullptr;
  // If Open fails, the stub is destroyed on return, which frees whatever part of it was made.
  auto stub = std::make_unique<ClientStub>(type, *callbacks, serviceModule, hostExe);
  if (!stub->Open())
    return nullptr;
  return stub.release();
}

void DestroyClientStub(ClientStub* stub) {
  delete stub;
}

bool ClientStubSend(ClientStub* stub, const CRenderMessage* message) {
  if (!stub || !message)
    return false;
  CRenderWriter writer;
  message->Write(&writer);
  const auto& bytes = writer.Bytes();
  if (bytes.size() < 4 || writer.Failed())
    return false;
  // The first four bytes are the id, lowest first: 2A 10 00 00 gives 0x102A. They are split off
  // because SendBytes takes the id apart from the fields.
  uint32_t id = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return stub->SendBytes(id, bytes.data() + 4, bytes.size() - 4);
}

bool ClientStubGetBitmap(ClientStub* stub, HPKBITMAP* bitmap) {
  if (!bitmap)
    return false;
  *bitmap = 0;
  return stub && stub->GetBitmap(bitmap);
}

// The fields are three 32-bit numbers, 12 bytes in all, so only the low 32 bits of lParam travel.
bool ClientStubPostWindowMessage(ClientStub* stub, unsigned long message, unsigned int wParam, long lParam) {
  if (!stub)
    return false;
  CRenderWriter writer;
  WriteSerialize(&writer, static_cast<unsigned int>(message));
  WriteSerialize(&writer, wParam);
  WriteSerialize(&writer, lParam);
  return stub->SendBytes(FLASHMSG_WINDOWMESSAGE, writer.Bytes().data(), writer.Bytes().size());
}

// Keeps the flag even when no host is connected, and returns true whether or not the frame was
// sent.
bool ClientStubSetFlag(ClientStub* stub, int flag) {
  if (!stub)
    return false;
  stub->flag = flag;
  CRenderWriter writer;
  WriteSerialize(&writer, flag);
  stub->SendBytes(kFrameFlag, writer.Bytes().data(), writer.Bytes().size());
  return true;
}

int ClientStubGetFlag(ClientStub* stub) {
  return stub ? stub->flag.load() : 0;
}

// Only asks for a size: ClientStubGetBitmap goes on copying the old surface until the service
// sends a new one.
bool ClientStubResize(ClientStub* stub, int width, int height) {
  if (!stub)
    return false;
  CRenderWriter writer;
  WriteSerialize(&writer, SIZE{width, height});
  return stub->SendBytes(kFrameResize, writer.Bytes().data(), writer.Bytes().size());
}

unsigned long ClientStubHostProcessId(ClientStub* stub) {
  return stub ? stub->HostPid() : 0;
}
