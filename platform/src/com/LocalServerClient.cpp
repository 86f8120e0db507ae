// The client side of local servers (win/localserver.h): finding or starting the server, the class-factory and
// object proxies, and calls that wait for their answer while serving the messages sent to the caller's windows.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <win/localserver.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/sync.h>

#include "com/LocalServerWire.h"
#include "window/WindowInternal.h"

namespace win::detail {

std::string LocalServerSocketPath(REFCLSID clsid, bool make);
std::wstring ClassServerValue(REFCLSID clsid, const wchar_t* kind);  // ComServer.cpp
bool LocalServerPeer(int fd, DWORD* pid);

namespace {

// With the 10 ms pause between attempts, a server that is starting gets at most about 1000
// connection attempts.
constexpr int kStartWaitMs = 10000;

struct DualProxies {
  std::mutex lock;
  std::vector<std::pair<IID, win::DualProxyMaker>> makers;
};
DualProxies& Duals() {
  static auto* d = new DualProxies;  // read until the process ends
  return *d;
}

// Returns the first maker registered for `iid`, so a second registration of the same interface has
// no effect. The lock covers the search alone; the caller runs the maker after it is released.
win::DualProxyMaker DualMaker(REFIID iid) {
  std::lock_guard lk(Duals().lock);
  for (auto& [id, make] : Duals().makers)
    if (id == iid)
      return make;
  return nullptr;
}

// One connection to a server; every proxy made through it shares it. Calls on it are one at a time.
class Channel {
 public:
  // Takes over `fd`, which is closed once the last factory or object proxy sharing this channel is
  // gone.
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel() { close(fd_); }
  // Sends `request` and waits for the answer; RPC_E_DISCONNECTED once the server has gone.
  HRESULT Call(const wire::Writer& request, std::vector<BYTE>* answer) {
    // Held from the request to its answer, because frames carry no call number: an answer belongs
    // to a request only by its place in the stream.
    std::lock_guard lk(lock_);
    if (dead_)
      return RPC_E_DISCONNECTED;
    if (wire::WriteFrame(fd_, request)) {
      ReadableSocket readable(fd_);
      // ReadFrame blocks without serving messages, so this wait has to come before it.
      WaitServingSends(&readable, true, UINT64_MAX);
      if (wire::ReadFrame(fd_, answer))
        return S_OK;
    }
    // A failed write or read can stop in the middle of a frame, after which the next length could
    // not be found. The connection is given up for good, and later calls from the proxies that
    // share it fail at once.
    dead_ = true;
    return RPC_E_DISCONNECTED;
  }

 private:
  int fd_;
  std::recursive_mutex lock_;  // a call made while serving a send on the same thread waits behind none
  bool dead_ = false;
};
using ChannelPtr = std::shared_ptr<Channel>;

// A proxy's IUnknown: it answers IUnknown and `iid`, and is deleted at its last Release.
template <class I>
class Proxy : public I {
 public:
  explicit Proxy(const IID& iid) : iid_(iid) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != iid_)
      return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return refs_.fetch_add(1) + 1; }
  STDMETHOD_(ULONG, Release)() override {
    // `left` is a local copy because refs_ cannot be read after the delete. ~Proxy is virtual, so
    // the delete also runs the derived destructor, which RemoteObject needs to tell the server.
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  virtual ~Proxy() = default;

 private:
  IID iid_;
  // The creator holds the first reference. LocalClassObject and CreateInstance query the new
  // proxy, which can raise the count to 2, then release their own: 1 is left for the caller, or 0
  // and a deleted proxy when the query failed.
  std::atomic<ULONG> refs_{1};
};

// Stands for one server object, named by `id_` on the shared channel. A request is the operation,
// the id and the fields in a fixed order that the server must read the same way. GetIDsOfNames and
// Invoke report an answer that ends early as RPC_E_DISCONNECTED.
class RemoteObject : public Proxy<IDispatch> {
 public:
  RemoteObject(ChannelPtr channel, uint32_t id) : Proxy(IID_IDispatch), channel_(std::move(channel)), id_(id) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    HRESULT hr = Proxy::QueryInterface(riid, ppv);
    if (hr != E_NOINTERFACE)
      return hr;
    win::DualProxyMaker make = DualMaker(riid);
    // The maker is looked up first, so an interface without a typed proxy costs no round trip.
    if (!make || !ServerAnswers(riid))
      return E_NOINTERFACE;
    IUnknown* typed = make(this);
    if (!typed)
      return E_OUTOFMEMORY;
    // The query adds the caller's reference; the Release then drops the one that came from `make`.
    hr = typed->QueryInterface(riid, ppv);
    typed->Release();
    return hr;
  }

  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
    if (!pctinfo)
      return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo)
      *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids)
      return E_POINTER;
    wire::Writer w;
    w.U32(wire::kNames);
    w.U32(id_);
    w.U32(count);
    // The explicit wstring selects the overload that takes the text up to its terminator.
    // Text(BSTR) would ask SysStringLen, and a plain name has no length prefix. A null name
    // travels as empty text.
    for (UINT i = 0; i < count; ++i)
      w.Text(std::wstring(names[i] ? names[i] : L""));
    std::vector<BYTE> answer;
    HRESULT hr = channel_->Call(w, &answer);
    if (FAILED(hr))
      return hr;
    wire::Reader r(answer.data(), answer.size());
    // The ids are stored even when the result is a failure. Those missing from a short answer
    // become 0, and ok() then turns the return value into RPC_E_DISCONNECTED.
    hr = r.I32();
    for (UINT i = 0; i < count; ++i)
      ids[i] = r.I32();
    return r.ok() ? hr : RPC_E_DISCONNECTED;
  }
  // Whether the server's object answers QueryInterface for `iid`.
  bool ServerAnswers(REFIID iid) {
    wire::Writer w;
    w.U32(wire::kQuery);
    w.U32(id_);
    w.Bytes(&iid, sizeof(iid));
    std::vector<BYTE> answer;
    if (FAILED(channel_->Call(w, &answer)))
      return false;
    wire::Reader r(answer.data(), answer.size());
    // A cut answer reads as 0, which equals S_OK, so ok() has to be tested too.
    return r.I32() == S_OK && r.ok();
  }
  STDMETHOD(Invoke)
  (DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT* argErr) override {
    if (!params || (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
      return E_INVALIDARG;
    wire::Writer w;
    w.U32(wire::kInvoke);
    w.U32(id_);
    w.I32(member);
    w.U16(flags);
    w.U32(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
      // There is no exporter, so a non-null object argument fails here, before anything is sent.
      // `i` is the position in rgvarg, where automation keeps the arguments in reverse order.
      HRESULT hr = wire::PutVariant(w, params->rgvarg[i], nullptr);
      if (FAILED(hr)) {
        if (argErr)
          *argErr = i;
        return hr;
      }
    }
    w.U32(params->cNamedArgs);
    for (UINT i = 0; i < params->cNamedArgs; ++i)
      w.I32(params->rgdispidNamedArgs[i]);
    std::vector<BYTE> answer;
    HRESULT hr = channel_->Call(w, &answer);
    if (FAILED(hr))
      return hr;
    ChannelPtr channel = channel_;
    // The proxies made for returned objects hold the same channel, so they stay connected after
    // this one is released.
    wire::ImportObject import = [channel](uint32_t id) -> IDispatch* { return new RemoteObject(channel, id); };
    wire::Reader r(answer.data(), answer.size());
    hr = r.I32();
    UINT err = r.U32();
    if (argErr)
      *argErr = err;
    VARIANT value;
    VARTYPE sent = 0;
    if (FAILED(wire::GetVariant(r, &value, &sent, import)))
      return RPC_E_DISCONNECTED;
    // The value moves to the caller, who must clear it. Without a `result` it is freed here, or a
    // returned string or proxy would leak.
    if (result)
      *result = value;
    else
      VariantClear(&value);
    // Out values follow the result in rgvarg order, one for each by-reference argument and without
    // an index, so both sides must skip the same ones. For a VT_I4, a by-reference VT_BOOL and a
    // by-reference VT_BSTR, two values are read, for positions 1 and 2.
    for (UINT i = 0; i < params->cArgs; ++i) {
      VARIANT& arg = params->rgvarg[i];
      if (!(arg.vt & VT_BYREF))
        continue;
      if (FAILED(wire::GetVariant(r, &value, &sent, import)))
        return RPC_E_DISCONNECTED;
      Store(arg, value);
    }
    return hr;
  }

 private:
  ~RemoteObject() override {
    // channel_ is destroyed only after this body, so the message can still go out. The last
    // Release of a proxy is therefore a round trip that waits for the server.
    wire::Writer w;
    w.U32(wire::kRelease);
    w.U32(id_);
    std::vector<BYTE> answer;
    channel_->Call(w, &answer);  // a server that has gone has freed it already
  }

  // Puts an out value where the caller's by-reference argument points (the value there before stays the
  // caller's, as for an [out] argument).
  static void Store(VARIANT& arg, VARIANT& value) {
    VARTYPE base = VARTYPE(arg.vt & ~VT_BYREF);
    // A VARIANT target takes whatever kind came back; the typed targets below need exactly their
    // own kind.
    if (base == VT_VARIANT) {
      *arg.pvarVal = value;
      return;
    }
    if (value.vt != base) {  // the server left nothing of that kind
      VariantClear(&value);
      return;
    }
    switch (base) {
      case VT_I4:
      case VT_INT:
      case VT_UI4:
        *arg.plVal = value.lVal;
        break;
      case VT_BOOL:
        *arg.pboolVal = value.boolVal;
        break;
      case VT_BSTR:
        *arg.pbstrVal = value.bstrVal;
        break;
      case VT_DISPATCH:
        *arg.ppdispVal = value.pdispVal;
        break;
      default:
        VariantClear(&value);
        break;
    }
  }

  ChannelPtr channel_;
  uint32_t id_;
};

class RemoteFactory : public Proxy<IClassFactory> {
 public:
  explicit RemoteFactory(ChannelPtr channel) : Proxy(IID_IClassFactory), channel_(std::move(channel)) {}

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    if (riid != IID_IUnknown && riid != IID_IDispatch && !DualMaker(riid))
      return E_NOINTERFACE;  // objects of another process are reached through IDispatch or a typed proxy
    wire::Writer w;
    w.U32(wire::kCreate);
    w.Bytes(&riid, sizeof(riid));
    std::vector<BYTE> answer;
    HRESULT hr = channel_->Call(w, &answer);
    if (FAILED(hr))
      return hr;
    wire::Reader r(answer.data(), answer.size());
    hr = r.I32();
    uint32_t id = r.U32();
    if (!r.ok())
      return RPC_E_DISCONNECTED;
    if (FAILED(hr))
      return hr;
    // Id 0 means a null object, so there is nothing to make a proxy for.
    if (!id)
      return E_UNEXPECTED;
    auto* object = new RemoteObject(channel_, id);
    hr = object->QueryInterface(riid, ppv);
    // If the query failed, this deletes the proxy, whose destructor releases the server's object.
    object->Release();
    return hr;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }

 private:
  ChannelPtr channel_;
};

// A connection to the class's server, checked to be of our user; -1 when nobody of ours listens.
int ConnectToServer(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero: with the 108 bytes of sun_path on Linux,
  // 107 is the longest that fits.
  if (path.empty() || path.size() >= sizeof(addr.sun_path))
    return -1;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  DWORD pid = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || !LocalServerPeer(fd, &pid)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Tries a running server first and starts the registered command only when none answers; the
// registry value is required in both cases. The factory answers IUnknown and IClassFactory, and
// for another `riid` its release closes the connection again.
HRESULT LocalClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  std::wstring command = ClassServerValue(rclsid, L"LocalServer32");
  if (command.empty())
    return REGDB_E_CLASSNOTREG;
  std::string path = LocalServerSocketPath(rclsid, true);
  if (path.empty())
    return E_ACCESSDENIED;
  int fd = ConnectToServer(path);
  if (fd < 0) {
    // -Embedding is the switch with which COM starts a local server. CreateProcessW may write to
    // its command line, hence the buffer of our own.
    std::wstring line = command + L" -Embedding";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return CO_E_SERVER_EXEC_FAILURE;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    // Ends on a connection, at the time limit or when the process has exited, so a server that
    // fails at once does not cost the full ten seconds.
    while ((fd = ConnectToServer(path)) < 0 && std::chrono::steady_clock::now() < until &&
           WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd < 0)
      fd = ConnectToServer(path);  // it may have registered just before it ended
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (fd < 0)
      return CO_E_SERVER_EXEC_FAILURE;
  }
  auto* factory = new RemoteFactory(std::make_shared<Channel>(fd));
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

}  // namespace win::detail

namespace win {

void RegisterDualProxy(REFIID iid, DualProxyMaker make) {
  std::lock_guard lk(detail::Duals().lock);
  detail::Duals().makers.emplace_back(iid, make);
}

}  // namespace win
