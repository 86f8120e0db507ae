// The server side of local servers (win/localserver.h): one listener thread per registered class accepts
// connections of our own user and cuts frames; each frame is posted to a hidden window of the registering
// thread, which serves it there (so calls run in order on that thread, from its message loop) and writes the
// answer. A connection that ends or sends a bad frame is closed there too, and its objects are released.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <win/localserver.h>
#include <win/private.h>
#include <win/text.h>
#include <win/window.h>

#include "com/LocalServerWire.h"

namespace win::detail {

// Offers class factories to other processes over one Unix socket per class. CoRegisterClassObject
// builds a Registration step by step and starts its listener last. The listener turns received
// bytes into Jobs, ServerWindowProc takes them over on the registering thread, and Serve decodes
// the call, runs it and writes the reply. Objects given to a client stay in its Connection's table
// under numeric ids, one reference each, and g_objects counts them over all connections.
// CoRevokeClassObject detaches the window before Dispose stops the listener and frees the rest.
std::string LocalServerSocketPath(REFCLSID clsid, bool make);
bool LocalServerPeer(int fd, DWORD* pid);

namespace {

constexpr UINT kServeMessage = WM_USER + 0x3C01;
// Limit for the counts read from a frame, checked before vectors are sized by them.
constexpr uint32_t kMaxArgs = 64;

// Shared by the listener and the window's thread. The shared pointer keeps it alive while Jobs
// that name it are still queued, even after the listener has dropped it from its list.
struct Connection {
  int fd = -1;
  DWORD pid = 0;
  std::atomic<bool> closed{false};
  std::atomic<bool> broken{false};  // a bad frame was seen: no more answers, the listener ends it
  std::vector<BYTE> in;             // listener thread only
  std::mutex objectsLock;
  std::map<uint32_t, IDispatch*> objects;
  // Ids start at 1 because a create reply uses 0 for "no object".
  uint32_t next = 1;
};
using ConnectionPtr = std::shared_ptr<Connection>;

struct Job {
  ConnectionPtr connection;
  std::vector<BYTE> frame;
  bool close = false;
};

// Each member starts in an empty state that Dispose recognises, so a registration that failed
// halfway can be disposed of as well.
struct Registration {
  DWORD cookie = 0;
  IClassFactory* factory = nullptr;
  HWND window = nullptr;
  int listenFd = -1;
  std::string path;
  // Pipe that interrupts the listener's poll: Dispose writes to end 1 and the listener polls end
  // 0.
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread listener;
  std::vector<ConnectionPtr> connections;  // listener thread; the revoker once it has ended
};

// Guards the registration map and the cookie counter, not the registrations themselves.
std::mutex g_lock;
std::map<DWORD, std::shared_ptr<Registration>> g_registrations;
DWORD g_nextCookie = 1;
std::atomic<LONG> g_objects{0};
thread_local DWORD t_caller = 0;

void CloseConnection(const ConnectionPtr& c) {
  // The exchange lets only the first caller through, so a second close neither releases objects
  // twice nor closes a descriptor number that may have been reused.
  if (c->closed.exchange(true))
    return;
  std::map<uint32_t, IDispatch*> objects;
  {
    std::lock_guard lk(c->objectsLock);
    // The table is emptied under the lock, but Release runs outside it because an object's
    // destructor can run arbitrary code.
    objects.swap(c->objects);
  }
  for (auto& [id, d] : objects) {
    d->Release();
    g_objects.fetch_sub(1);
  }
  close(c->fd);
}

// Gives the client a new id backed by its own reference. An object exported twice gets two ids,
// and each has to be released.
uint32_t Export(const ConnectionPtr& c, IDispatch* d) {
  d->AddRef();
  std::lock_guard lk(c->objectsLock);
  uint32_t id = c->next++;
  c->objects[id] = d;
  g_objects.fetch_add(1);
  return id;
}

// The returned pointer is borrowed: the reference stays with the table and the caller must not
// release it.
IDispatch* Lookup(const ConnectionPtr& c, uint32_t id) {
  std::lock_guard lk(c->objectsLock);
  auto it = c->objects.find(id);
  return it == c->objects.end() ? nullptr : it->second;
}

// Serves one call; false when the frame is bad (the connection is then ended).
bool Serve(Registration* reg, const ConnectionPtr& c, const std::vector<BYTE>& frame) {
  wire::Reader r(frame.data(), frame.size());
  wire::Writer w;
  uint32_t op = r.U32();
  auto exportObject = [&c](IDispatch* d) { return Export(c, d); };
  if (op == wire::kCreate) {
    GUID riid{};
    r.Bytes(&riid, sizeof(riid));
    // A frame must hold exactly the expected fields; too few bytes or any left over make it bad.
    // The other operations apply the same rule.
    if (!r.ok() || !r.AtEnd())
      return false;
    IUnknown* unk = nullptr;
    HRESULT hr = reg->factory->CreateInstance(nullptr, riid, reinterpret_cast<void**>(&unk));
    IDispatch* d = nullptr;
    if (SUCCEEDED(hr) && unk) {
      // Clients reach objects through IDispatch only, so an object without it fails to be created,
      // whatever interface was asked for.
      hr = unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
      unk->Release();
    } else if (SUCCEEDED(hr)) {
      hr = E_UNEXPECTED;
    }
    w.I32(hr);
    // Export takes a reference of its own; the one from QueryInterface is given back right after.
    w.U32(SUCCEEDED(hr) && d ? Export(c, d) : 0);
    if (d)
      d->Release();
  } else if (op == wire::kRelease) {
    uint32_t id = r.U32();
    if (!r.ok() || !r.AtEnd())
      return false;
    IDispatch* d = nullptr;
    {
      std::lock_guard lk(c->objectsLock);
      auto it = c->objects.find(id);
      if (it != c->objects.end()) {
        d = it->second;
        // Removed under the lock and released after it, so a repeated release of the same id finds
        // nothing and gets E_INVALIDARG.
        c->objects.erase(it);
      }
    }
    if (d) {
      d->Release();
      g_objects.fetch_sub(1);
    }
    w.I32(d ? S_OK : E_INVALIDARG);
  } else if (op == wire::kQuery) {
    uint32_t id = r.U32();
    GUID iid{};
    r.Bytes(&iid, sizeof(iid));
    if (!r.ok() || !r.AtEnd())
      return false;
    IDispatch* d = Lookup(c, id);
    IUnknown* unk = nullptr;
    // Only the result code travels. The interface pointer is released at once, and the client goes
    // on using the id it has.
    HRESULT hr = d ? d->QueryInterface(iid, reinterpret_cast<void**>(&unk)) : RPC_E_DISCONNECTED;
    if (unk)
      unk->Release();
    w.I32(hr);
  } else if (op == wire::kNames) {
    uint32_t id = r.U32();
    uint32_t count = r.U32();
    if (!r.ok() || count > kMaxArgs)
      return false;
    std::vector<std::wstring> names(count);
    for (auto& n : names)
      if (!r.Text(&n))
        return false;
    if (!r.AtEnd())
      return false;
    std::vector<LPOLESTR> ptrs;
    for (auto& n : names)
      ptrs.push_back(n.data());
    // Prefilled, so the reply carries one id for each name even when the object is gone.
    std::vector<DISPID> ids(count, DISPID_UNKNOWN);
    IDispatch* d = Lookup(c, id);
    HRESULT hr = d ? d->GetIDsOfNames(IID_NULL, ptrs.data(), count, 0, ids.data()) : RPC_E_DISCONNECTED;
    w.I32(hr);
    for (DISPID i : ids)
      w.I32(i);
  } else if (op == wire::kInvoke) {
    uint32_t id = r.U32();
    DISPID member = r.I32();
    WORD flags = r.U16();
    uint32_t count = r.U32();
    if (!r.ok() || count > kMaxArgs)
      return false;
    // The values as sent; a by-reference argument points into its slot of `store`.
    std::vector<VARIANT> store(count), args(count);
    // The type as sent, with its VT_BYREF bit; it decides how args is built and which values go
    // back.
    std::vector<VARTYPE> sent(count, VT_EMPTY);
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < count; ++i)
      VariantInit(&args[i]);
    for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
      hr = wire::GetVariant(r, &store[i], &sent[i], nullptr);
    uint32_t named = r.U32();
    std::vector<DISPID> namedIds;
    for (uint32_t i = 0; i < named && i < kMaxArgs; ++i)
      namedIds.push_back(r.I32());
    // Named arguments are part of the total, so there cannot be more of them than arguments.
    bool frameOk = r.ok() && r.AtEnd() && named <= count;
    if (hr == E_INVALIDARG || !frameOk) {
      for (auto& v : store)
        VariantClear(&v);
      return false;
    }
    VARIANT result;
    VariantInit(&result);
    UINT argErr = 0;
    if (SUCCEEDED(hr)) {
      for (uint32_t i = 0; i < count; ++i) {
        // A by-reference VARIANT points to the whole slot, so the callee may change its type as
        // well as its value.
        if (sent[i] == (VT_VARIANT | VT_BYREF)) {
          args[i].vt = VT_VARIANT | VT_BYREF;
          args[i].pvarVal = &store[i];
        } else if (sent[i] & VT_BYREF) {
          args[i].vt = sent[i];
          // The values of a VARIANT share one union, so this address serves for other types too.
          // For VT_I4 | VT_BYREF the callee writes into the slot's lVal, which is sent back below.
          args[i].byref = &store[i].lVal;
        } else {
          // A shallow copy: strings and objects still belong to store, so only store is cleared at
          // the end.
          args[i] = store[i];
        }
      }
      DISPPARAMS params{count ? args.data() : nullptr, named ? namedIds.data() : nullptr, count, named};
      IDispatch* d = Lookup(c, id);
      EXCEPINFO excep{};
      // Saved and restored because the callee may pump messages and so serve another client's call
      // inside this one.
      DWORD outer = t_caller;
      t_caller = c->pid;
      hr = d ? d->Invoke(member, IID_NULL, 0, flags, &params, &result, &excep, &argErr) : RPC_E_DISCONNECTED;
      t_caller = outer;
      // The exception texts are not part of the reply, but the callee allocated them and they have
      // to be freed here.
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
    }
    // Reply order: result code, argument error, return value, then the by-reference arguments in
    // index order. By-value arguments are left out, so the reader must know which ones it sent by
    // reference.
    w.I32(hr);
    w.U32(argErr);
    if (FAILED(wire::PutVariant(w, result, exportObject))) {
      VariantClear(&result);
      VariantInit(&result);
      wire::PutVariant(w, result, exportObject);
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!(sent[i] & VT_BYREF))
        continue;
      // An out value of a kind that does not travel goes back empty.
      if (FAILED(wire::PutVariant(w, store[i], exportObject))) {
        VARIANT empty;
        VariantInit(&empty);
        wire::PutVariant(w, empty, exportObject);
      }
    }
    VariantClear(&result);
    for (auto& v : store)
      VariantClear(&v);
  } else {
    return false;
  }
  // The call may have pumped messages and closed this connection meanwhile; its descriptor must
  // then not be written to.
  if (!c->closed && !c->broken)
    wire::WriteFrame(c->fd, w);
  return true;
}

LRESULT CALLBACK ServerWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kServeMessage)
    return DefWindowProcW(hwnd, msg, wp, lp);
  std::unique_ptr<Job> job(reinterpret_cast<Job*>(lp));
  // Null once the class is revoked. Queued calls are then dropped, while close jobs still run
  // because they do not need the registration.
  auto* reg = reinterpret_cast<Registration*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (job->close) {
    CloseConnection(job->connection);
  } else if (reg && !job->connection->closed && !job->connection->broken && !Serve(reg, job->connection, job->frame)) {
    // A bad frame: the listener sees the end and closes the connection here.
    job->connection->broken = true;
    // Shut down, not closed: the listener still polls this descriptor. It reads the end of the
    // stream and posts the close job.
    shutdown(job->connection->fd, SHUT_RDWR);
  }
  return 0;
}

// Disposes of a job that will not reach the window. A close job still has to do its work, or the
// client's objects would stay referenced.
void DropJob(WPARAM, LPARAM lp) {
  std::unique_ptr<Job> job(reinterpret_cast<Job*>(lp));
  if (job->close)
    CloseConnection(job->connection);
}

// Ownership of the job passes to the message; if it cannot be posted, the job is disposed of here.
void Post(Registration* reg, const ConnectionPtr& c, std::vector<BYTE> frame, bool close) {
  auto* job = new Job{c, std::move(frame), close};
  if (!win::PostMessageOwning(reg->window, kServeMessage, 0, reinterpret_cast<LPARAM>(job), DropJob))
    DropJob(0, reinterpret_cast<LPARAM>(job));
}

// Cuts complete frames out of what arrived; false when the connection is finished with.
bool Receive(Registration* reg, const ConnectionPtr& c) {
  BYTE buf[65536];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    if (n <= 0)
      return false;
    c->in.insert(c->in.end(), buf, buf + n);
    while (c->in.size() >= 4) {
      // The length is little-endian and does not count its own four bytes: 05 01 00 00 means 261,
      // so 265 bytes must be there before the frame is cut.
      uint32_t len = uint32_t(c->in[0]) | uint32_t(c->in[1]) << 8 | uint32_t(c->in[2]) << 16 | uint32_t(c->in[3]) << 24;
      // Tested before waiting for the rest, so a huge length cannot make the buffer grow without
      // end.
      if (len > wire::kMaxFrame)
        return false;
      if (c->in.size() < 4 + size_t(len))
        break;
      std::vector<BYTE> frame(c->in.begin() + 4, c->in.begin() + 4 + len);
      c->in.erase(c->in.begin(), c->in.begin() + 4 + len);
      Post(reg, c, std::move(frame), false);
    }
  }
}

void ListenerMain(Registration* reg) {
  while (!reg->stop) {
    // Slot 0 is the wake pipe, slot 1 the listening socket, and connection i has slot 2 + i.
    std::vector<pollfd> fds{{reg->wake[0], POLLIN, 0}, {reg->listenFd, POLLIN, 0}};
    for (auto& c : reg->connections)
      fds.push_back(pollfd{c->fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
      break;
    if (reg->stop)
      break;
    if (fds[1].revents & POLLIN) {
      // The socket is non-blocking, so this takes all waiting clients and ends when accept4 has no
      // more.
      for (;;) {
        int fd = accept4(reg->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
          break;
        DWORD pid = 0;
        if (!LocalServerPeer(fd, &pid)) {  // another user's process: not a byte of it is read
          close(fd);
          continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->pid = pid;
        reg->connections.push_back(c);
      }
    }
    std::vector<ConnectionPtr> keep;
    for (size_t i = 0; i < reg->connections.size(); ++i) {
      const ConnectionPtr& c = reg->connections[i];
      size_t slot = 2 + i;
      bool alive = true;
      // Clients accepted in this pass have no slot in fds yet; they are kept and polled in the
      // next one.
      if (slot < fds.size() && fds[slot].fd == c->fd && fds[slot].revents)
        alive = Receive(reg, c);
      if (alive) {
        keep.push_back(c);
      } else {
        shutdown(c->fd, SHUT_RDWR);
        // Posted behind the calls already queued, so those come first. The descriptor stays open
        // until then and its number cannot go to another connection.
        Post(reg, c, {}, true);
      }
    }
    reg->connections.swap(keep);
  }
}

ATOM ServerWindowClass() {
  static ATOM atom = [] {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = ServerWindowProc;
    wc.lpszClassName = L"VocoraLocalServer";
    return RegisterClassExW(&wc);
  }();
  return atom;
}

// Takes down a complete or half-built registration. The listener is joined first, because it uses
// the descriptors, the window handle and the connection list without a lock.
void Dispose(const std::shared_ptr<Registration>& reg) {
  if (reg->listener.joinable()) {
    reg->stop = true;
    char b = 1;
    (void)!write(reg->wake[1], &b, 1);
    reg->listener.join();  // it only polls with a bounded wait
  }
  for (int fd : {reg->wake[0], reg->wake[1], reg->listenFd})
    if (fd >= 0)
      close(fd);
  if (!reg->path.empty())
    unlink(reg->path.c_str());
  if (reg->window && !DestroyWindow(reg->window))
    PostMessageW(reg->window, WM_CLOSE, 0, 0);  // another thread revoked: its own thread ends it
  for (auto& c : reg->connections) {
    shutdown(c->fd, SHUT_RDWR);
    CloseConnection(c);
  }
  reg->connections.clear();
  if (reg->factory)
    reg->factory->Release();
}

}  // namespace

// Checks the process at the other end of the socket by its effective user. It is used both for
// accepted clients and for the server found by the probe in CoRegisterClassObject.
bool LocalServerPeer(int fd, DWORD* pid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
    return false;
  *pid = DWORD(cred.pid);
  return true;
}

// The socket of a class in the "com" folder of the state folder; empty when that folder is not ours alone.
std::string LocalServerSocketPath(REFCLSID clsid, bool make) {
  std::string base = win::PlatformStateFolder();
  if (base.empty())
    return {};
  std::string folder = base + "/com";
  // The result is ignored because the folder usually exists already; the check below decides
  // whether it may be used.
  if (make)
    mkdir(folder.c_str(), 0700);
  if (!win::IsPrivateFolder(folder))
    return {};
  return folder + "/" + win::WideToUtf8(win::GuidToString(clsid)) + ".sock";
}

}  // namespace win::detail

using namespace win::detail;

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD, LPDWORD lpdwRegister) {
  if (!lpdwRegister)
    return E_POINTER;
  *lpdwRegister = 0;
  if (!pUnk || !(dwClsContext & CLSCTX_LOCAL_SERVER))
    return E_INVALIDARG;
  auto reg = std::make_shared<Registration>();
  if (FAILED(pUnk->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&reg->factory))))
    return E_INVALIDARG;
  std::string path = LocalServerSocketPath(rclsid, true);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path has to hold the terminator too, so a path of exactly its size is already too long.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    Dispose(reg);
    return E_FAIL;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A live server of ours keeps the class; a socket nobody listens on is a leftover.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  DWORD pid = 0;
  bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              LocalServerPeer(probe, &pid);
  if (probe >= 0)
    close(probe);
  if (live) {
    Dispose(reg);
    return CO_E_OBJISREG;
  }
  // bind fails on an existing file name, so the leftover has to go first.
  unlink(path.c_str());
  reg->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (reg->listenFd < 0 || bind(reg->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Dispose(reg);
    return E_FAIL;
  }
  // Set only after bind succeeded: Dispose unlinks this path, and an earlier failure must not
  // remove a file this registration did not create.
  reg->path = path;
  // The mode is narrowed before listen, so no client can connect while the file still has its
  // default permissions.
  if (chmod(path.c_str(), 0600) != 0 || listen(reg->listenFd, 64) != 0 ||
      pipe2(reg->wake, O_CLOEXEC | O_NONBLOCK) != 0 || !ServerWindowClass()) {
    Dispose(reg);
    return E_FAIL;
  }
  reg->window =
      CreateWindowExW(0, L"VocoraLocalServer", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!reg->window) {
    Dispose(reg);
    return E_FAIL;
  }
  // A plain pointer without a reference; the map's shared pointer keeps the registration alive
  // until revocation sets this back to 0.
  SetWindowLongPtrW(reg->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reg.get()));
  {
    std::lock_guard lk(g_lock);
    reg->cookie = g_nextCookie++;
    g_registrations[reg->cookie] = reg;
  }
  // Started last, since it uses the socket, the pipe and the window from its first pass on.
  reg->listener = std::thread(ListenerMain, reg.get());
  *lpdwRegister = reg->cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  std::shared_ptr<Registration> reg;
  {
    std::lock_guard lk(g_lock);
    auto it = g_registrations.find(dwRegister);
    if (it == g_registrations.end())
      return E_INVALIDARG;
    reg = it->second;
    g_registrations.erase(it);
  }
  // Done before Dispose, so that calls still queued for the window do not reach a registration
  // that is being torn down.
  if (reg->window)
    SetWindowLongPtrW(reg->window, GWLP_USERDATA, 0);
  Dispose(reg);
  return S_OK;
}

namespace win {

DWORD CallerProcessId() {
  // Set only while Serve runs an Invoke on this thread; at other times, during object creation
  // too, it is 0.
  return t_caller;
}

LONG LocalServerObjectCount() {
  return g_objects.load();
}

}  // namespace win
