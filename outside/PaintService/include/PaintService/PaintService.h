#pragma once
// libPaintService.so ("PaintService.dll"): render channels between a client in the UI process and a service in a
// host process: typed messages both ways, a shared bitmap that the service fills and the client draws, window
// input sent to the service.
//
// Transport: one SOCK_SEQPACKET socket in a fresh 0700 folder of the user's private runtime base; the client
// listens, starts the host (argument vector, never a shell) and accepts only a peer of its own uid
// (SO_PEERCRED). Frames are [u32 length of what follows][u32 id][fields], numbers 32-bit little-endian, strings
// a u32 count of UTF-16 units and UTF-16LE. A frame is at most 1 MiB and a string at most 65,536 units; a
// malformed frame closes its connection. The shared bitmap is a memfd the service passes with SCM_RIGHTS.
//
// Threads: each side has one reader thread; every callback runs on the thread that created the stub (client)
// or called InitServerByCommandLine (service), through that thread's message queue, so that thread must run a
// message loop. Send may be called from that thread.
//
// A host that ends is started again after a pause that grows (0.1 s doubling up to 5 s); OnConnected then fires
// again, so the client resends its state. Messages sent while no host is connected are dropped (false).
#include <PaintKit32/PaintKit.h>
#include <win/types.h>

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <deque>
#include <vector>

// Message identifiers the channel itself reads (the rest are its users').
#define FLASHMSG_WINDOWMESSAGE 0x1024u
#define FLASHMSG_PAINTED 0x102Au

// Collects one message's bytes (identifier first).
class CRenderWriter {
 public:
  void PutU32(uint32_t v);
  void PutString(const wchar_t* s);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // True after a string past the limit: such a message is not sent.
  bool Failed() const { return failed_; }

 private:
  std::vector<uint8_t> bytes_;
  bool failed_ = false;
};

// Reads one received message's fields in order. Strings it hands out stay valid while the reader lives (until
// OnMessage returns). A read past the end, or a string longer than the limit, fails and fails again after.
class CRenderReader {
 public:
  CRenderReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool GetU32(uint32_t* v);
  bool GetString(const wchar_t** s);
  bool AtEnd() const { return pos_ == size_; }
  bool Failed() const { return failed_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
  std::deque<std::wstring> strings_;  // a deque: pointers handed out stay put
};

inline constexpr size_t kRenderMaxFrame = 1u << 20;
inline constexpr uint32_t kRenderMaxStringUnits = 65536;

bool WriteSerialize(CRenderWriter* writer, int value);
bool WriteSerialize(CRenderWriter* writer, unsigned int value);
bool WriteSerialize(CRenderWriter* writer, long value);
bool WriteSerialize(CRenderWriter* writer, SIZE value);
bool WriteSerialize(CRenderWriter* writer, const wchar_t* value);
bool ReadSerialize(CRenderReader* reader, int* value);
bool ReadSerialize(CRenderReader* reader, unsigned int* value);
bool ReadSerialize(CRenderReader* reader, long* value);
bool ReadSerialize(CRenderReader* reader, unsigned long* value);
bool ReadSerialize(CRenderReader* reader, SIZE* value);
bool ReadSerialize(CRenderReader* reader, const wchar_t** value);

// A message: its first virtual operation writes it, identifier first. Send writes it before returning.
class CRenderMessage {
 public:
  virtual void Write(CRenderWriter* writer) const = 0;
  virtual ~CRenderMessage() = default;
};

// ---- client ----------------------------------------------------------------------------------------------------

struct FlashStubCallbacks {
  void* owner;
  bool (*OnConnected)(void* owner);
  bool (*OnNotify)(void* owner);
  bool (*OnInvalidate)(void* owner, int value);
  bool (*OnMessage)(void* owner, unsigned int id, CRenderReader* reader);
  bool (*OnReserved)(void* owner);
  bool (*GetSize)(void* owner, SIZE* size);
  bool (*IsTransparent)(void* owner);
};

class ClientStub;

bool CreateClientChannel(const char* name, int type);
void DestroyClientChannel(int type);
// Starts `hostExe` (looked up in our program's folder) with "/load=<serviceModule>" and the channel's argument.
// Null when the channel type is unknown or the socket cannot be made. The callbacks block is copied.
ClientStub* CreateClientStub(int type,
                             const FlashStubCallbacks* callbacks,
                             void* reserved,
                             const wchar_t* serviceModule,
                             const wchar_t* hostExe,
                             void* reserved2);
// Ends the stub: its reader stops (bounded wait), its host is told by the socket's close. Null is ignored.
void DestroyClientStub(ClientStub* stub);

bool ClientStubSend(ClientStub* stub, const CRenderMessage* message);
// The shared bitmap as the service last uploaded it (a bitmap of the stub's, valid until the next call or the
// next surface change); false and 0 when there is no surface.
bool ClientStubGetBitmap(ClientStub* stub, HPKBITMAP* bitmap);
bool ClientStubPostWindowMessage(ClientStub* stub, unsigned long message, unsigned int wParam, long lParam);
bool ClientStubSetFlag(ClientStub* stub, int flag);
int ClientStubGetFlag(ClientStub* stub);
bool ClientStubResize(ClientStub* stub, int width, int height);
// The current host's process id (0 when none), for tests and logs.
unsigned long ClientStubHostProcessId(ClientStub* stub);

// ---- service ---------------------------------------------------------------------------------------------------

class ServerChannel;

struct FlashHostCallbacks {
  void* owner;
  bool (*OnClose)(void* owner);
  bool (*OnMessage)(void* owner, unsigned int id, CRenderReader* reader);
  bool (*OnResize)(void* owner, int width, int height);
};

// Gets a new connection and returns its callbacks (copied; a null result closes the connection).
typedef const FlashHostCallbacks* (*ServerChannelFactory)(ServerChannel* channel);

bool CreateServerChannel(const char* name, int type, ServerChannelFactory factory);
void DestroyServerChannel(int type);
// True when `commandLine` names a channel of `type` to serve and the connection is made; the connection's
// callbacks then run on this thread, and when it closes, after OnClose, WM_QUIT is posted to this thread.
bool InitServerByCommandLine(int type, const wchar_t* commandLine);

bool ServerChannelNotifyCreateFailed(ServerChannel* channel);
bool ServerChannelSend(ServerChannel* channel, const CRenderMessage* message);
bool ServerChannelResizeSurface(ServerChannel* channel, int width, int height);
// Copies `rect` of `bitmap` (cut to both the bitmap and the surface) into the shared surface.
bool ServerChannelUploadRect(ServerChannel* channel, HPKBITMAP bitmap, const RECT* rect);
