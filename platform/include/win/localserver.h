#pragma once
// Local servers: classes served by another process of the same user.
//
// A server registers a class factory with CoRegisterClassObject(CLSCTX_LOCAL_SERVER) on a thread that runs a
// message loop; the factory listens on a socket named after the class in the "com" folder of the platform's
// state folder (0700 and ours, or nothing is registered). CoGetClassObject / CoCreateInstance with
// CLSCTX_LOCAL_SERVER, or CLSCTX_ALL for a class that has no in-process server, read the class's
// HKEY_CLASSES_ROOT\CLSID\{clsid}\LocalServer32 command line, connect to that socket and, when nobody listens
// there, start "<LocalServer32> -Embedding" and wait up to 10 s for it to register.
//
// Both ends check the other's uid (SO_PEERCRED) before a call travels: a process of another user is refused and
// the server sees nothing of it. Objects travel as IDispatch: the client gets a proxy that answers IUnknown and
// IDispatch (GetIDsOfNames, Invoke), whose calls are served on the registering thread, in order, with
// win::CallerProcessId() giving the calling process meanwhile. Arguments and results: VT_EMPTY, VT_I4, VT_INT,
// VT_UI4, VT_BOOL, VT_BSTR (UTF-16 on the wire), VT_DISPATCH from the server (a new proxy; its last Release frees
// the server's object) and a null VT_DISPATCH from the client; by-reference values of those and of VT_VARIANT
// come back with what the server left in them (an out BSTR or interface then belongs to the caller; the value
// that was there before is not freed). Other kinds give DISP_E_BADVARTYPE. Every frame is bounded (16 MiB): a
// bad or oversized frame closes that connection only, and its objects are released. A client whose server has
// gone gets RPC_E_DISCONNECTED. A client thread that waits for an answer serves the messages sent to its own
// windows meanwhile (so the server may send to the client's windows before it answers); a call it made from there
// to the same server would wait for the server's thread, which is busy with the first: a receiver answers such
// a message without calling back.
#include <win/com.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
#define CO_E_OBJISREG ((HRESULT)0x800401FBL)
#define CO_E_SERVER_EXEC_FAILURE ((HRESULT)0x80080005L)
#define RPC_E_DISCONNECTED ((HRESULT)0x80010108L)

// Registers `pUnk` (an IClassFactory) for `rclsid`. CO_E_OBJISREG when a live server of ours already serves
// the class; E_INVALIDARG without CLSCTX_LOCAL_SERVER or without a factory; E_FAIL when the socket cannot be
// made safely. The thread must run a message loop for the calls to be served.
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
// Stops listening and closes the class's connections, releasing the objects their clients held.
HRESULT CoRevokeClassObject(DWORD dwRegister);

namespace win {

// The executable server of a class library, run by the server's main thread. Run() reads the command line: a
// registration switch ("RegServer", "UnregServer", "RegServerPerUser", "UnregServerPerUser" after "-" or "/",
// without case) runs the registrar and ends with its answer; anything else registers the class factories, runs
// the message loop, and ends once no object has lived (the module's own count, Lock/Unlock, and the objects
// clients hold) for the idle time: the factories are revoked first, so no new client reaches it, and the loop
// quits after a further pause. The idle time is 5000 ms and the pause 1000 ms, unless
// $VOCORA_LOCAL_SERVER_IDLE_MS / $VOCORA_LOCAL_SERVER_PAUSE_MS or SetTimes say otherwise; both follow win/clock.h.
class ExeServerModule {
 public:
  struct Class {
    CLSID clsid;
    IClassFactory* factory;  // held by the caller for the module's life
  };
  // add: register (true) or remove (false); perUser as the switch said.
  using Registrar = std::function<HRESULT(bool add, bool perUser)>;

  ExeServerModule(std::vector<Class> classes, Registrar registrar);
  HRESULT Run(LPCWSTR commandLine);
  LONG Lock() { return ++locks_; }
  LONG Unlock() { return --locks_; }
  void SetTimes(DWORD idleMs, DWORD pauseMs);

 private:
  std::vector<Class> classes_;
  Registrar registrar_;
  std::atomic<LONG> locks_{0};
  DWORD idleMs_ = 5000;
  DWORD pauseMs_ = 1000;
};

// Typed proxies for dual interfaces: objects of another process answer QueryInterface (and CoCreateInstance) for
// a dual interface `iid` whose owner registered a maker here, when the server's object answers it too. `make`
// wraps the object's IDispatch proxy (taking a reference of its own) in an object of that interface whose
// members call Invoke with their dispids; it answers QueryInterface for IUnknown itself and hands other
// interfaces to the proxy. Register before the first use; the registry is read by any thread.
using DualProxyMaker = IUnknown* (*)(IDispatch* remote);
void RegisterDualProxy(REFIID iid, DualProxyMaker make);

// The process whose call the current thread is serving (0 outside a served call).
DWORD CallerProcessId();
// Objects of this process that clients of its local servers hold now.
LONG LocalServerObjectCount();
}  // namespace win
