// Local servers: classes served by another process of the user (the test server com_server).
#include <gtest/gtest.h>
#include <linux/securebits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <win/localserver.h>
#include <win/private.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/window.h>

#include "testing/TestHome.h"

namespace {

using namespace std::chrono_literals;

// The fixture registers the test server under this class id, and SocketPath builds the name of the
// server's socket from the same value.
const CLSID kClass = {0x6A0C1D52, 0x3F7B, 0x4E0A, {0x9C, 0x1E, 0x5B, 0x7D, 0x2A, 0x9E, 0x4F, 0x10}};
// The dispids are passed straight to Invoke. 99 is not among them, so ValuesCrossBothWays uses it
// as a member that does not exist.
enum : DISPID { kEcho = 1, kAdd = 2, kChild = 3, kCaller = 4, kPid = 5, kReport = 6 };

// Each test starts with the class registered and COM initialised. References made by Create are
// kept in held_, so a test that stops at a failed ASSERT still gives them back.
class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server ends 200 ms after its last object, 50 ms after it stopped taking new ones.
    setenv("VOCORA_LOCAL_SERVER_IDLE_MS", "200", 1);
    // The last argument, 1, makes setenv replace a value the environment already has, so the
    // timing does not depend on the caller's shell.
    setenv("VOCORA_LOCAL_SERVER_PAUSE_MS", "50", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::wstring key = L"CLSID\\" + win::GuidToString(kClass) + L"\\LocalServer32";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    std::string dir = vocora::testing::ProgramDir();
    // The quotes keep the program path one word even when its folder contains a space.
    std::wstring command = L"\"" + std::wstring(dir.begin(), dir.end()) + L"/com_server\"";
    // The size is given in bytes and includes the ending zero, hence size() + 1 characters times
    // the width of one.
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   DWORD((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
  void TearDown() override {
    // The references have to go before CoUninitialize, while COM is still up for this thread.
    for (IDispatch* d : held_)
      d->Release();
    CoUninitialize();
  }
  // The fixture owns the returned reference. A test gives it back early with Drop and never with a
  // plain Release, because TearDown would release the same pointer a second time.
  IDispatch* Create(DWORD context = CLSCTX_LOCAL_SERVER) {
    IDispatch* d = nullptr;
    HRESULT hr = CoCreateInstance(kClass, nullptr, context, IID_IDispatch, reinterpret_cast<void**>(&d));
    EXPECT_EQ(hr, S_OK);
    if (d)
      held_.push_back(d);
    return d;
  }
  // The pointer leaves held_ before the release, so TearDown does not touch it again. It must come
  // from Create and must not have been dropped already.
  void Drop(IDispatch* d) {
    held_.erase(std::find(held_.begin(), held_.end(), d));
    d->Release();
  }
  std::vector<IDispatch*> held_;
};

// Calls a member with arguments in call order; the result goes to *out when given.
HRESULT Call(IDispatch* d, DISPID id, std::vector<VARIANT> args, VARIANT* out = nullptr) {
  std::reverse(args.begin(), args.end());  // rgvarg holds the last argument first
  // For Add(40, 2, ref) the reversed array reads ref, 2, 40. The vector holds shallow copies of
  // the VARIANTs, so strings and references inside them still belong to the caller.
  DISPPARAMS p{args.empty() ? nullptr : args.data(), nullptr, UINT(args.size()), 0};
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, &result, nullptr, nullptr);
  // With `out` the caller takes over the result and has to clear it; otherwise it is cleared here,
  // so that a returned string or object does not leak.
  if (out)
    *out = result;
  else
    VariantClear(&result);
  return hr;
}

// An answer of another type becomes -1, which cannot be mistaken for a process id.
LONG IntCall(IDispatch* d, DISPID id) {
  VARIANT v;
  EXPECT_EQ(Call(d, id, {}, &v), S_OK);
  return v.vt == VT_I4 ? v.lVal : -1;
}

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// A process has ended (gone, or left for its parent to collect).
bool Ended(pid_t pid) {
  // 1000 rounds of 10 ms give the process about 10 s to end.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may itself contain spaces or a ")", so the last
    // one is searched. In "123 (com_server) Z 1" the state letter is two characters after it.
    size_t close = text.rfind(')');
    // A file that cannot be read means the process is gone. State Z is a process that has ended
    // but whose parent has not collected it yet, which counts as ended too.
    if (!stat || close == std::string::npos || text.compare(close + 2, 1, "Z") == 0)
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Counts the lines of a text file in the test home, which the tests take as one per server start.
// A missing file gives 0.
int Starts() {
  std::ifstream f(vocora::testing::TestHome() + "/com_server-starts.txt");
  int n = 0;
  std::string line;
  while (std::getline(f, line))
    ++n;
  return n;
}

std::string SocketPath() {
  return win::PlatformStateFolder() + "/com/" + win::WideToUtf8(win::GuidToString(kClass)) + ".sock";
}

// Connects without going through COM, so a test can send bytes that the client code would not
// produce. The caller closes the descriptor; -1 means the connection failed.
int ConnectRaw(const std::string& path = SocketPath()) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the server does with what we sent: 0 it closed the connection without an answer, 1 it answered,
// 2 nothing within 5 s.
int Outcome(int fd) {
  pollfd p{fd, POLLIN, 0};
  // poll reports a hang-up even though only POLLIN is asked for, so a closed connection returns at
  // once and does not use up the 5 s.
  if (poll(&p, 1, 5000) <= 0)
    return 2;
  char b;
  // One byte is enough to know that an answer came. End of stream (0) and a reset connection (-1)
  // both count as closed.
  return recv(fd, &b, 1, 0) > 0 ? 1 : 0;
}

// Follows one server process through its life by comparing the pid it reports. Two objects must
// share a process, the first release must not end it, and the last one must.
TEST_F(LocalServer, ActivationStartsTheServerOnceAndItEndsAfterTheLastObject) {
  IDispatch* first = Create();
  ASSERT_NE(first, nullptr);
  LONG pid = IntCall(first, kPid);
  EXPECT_EQ(IntCall(first, kCaller), LONG(getpid())) << "the server knows who calls";
  IDispatch* second = Create(CLSCTX_ALL);  // no in-process server: the local one serves
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(IntCall(second, kPid), pid) << "a second client shares the running server";
  EXPECT_EQ(Starts(), 1);
  Drop(first);
  EXPECT_EQ(IntCall(second, kPid), pid) << "it stays while an object lives";
  Drop(second);
  // The wait also matters for the next step: a server still in its idle time might serve the third
  // object, and its pid would then not differ.
  EXPECT_TRUE(Ended(pid_t(pid))) << "it ends after the last release";
  IDispatch* third = Create();
  ASSERT_NE(third, nullptr);
  EXPECT_NE(IntCall(third, kPid), pid) << "the next client starts a new one";
  EXPECT_EQ(Starts(), 2);

  IDispatch* none = nullptr;
  // Only a LocalServer32 key was registered for the class, so a request limited to in-process
  // servers finds nothing.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&none)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IClassFactory, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE)
      << "objects of another process come as IDispatch only";
}

// Sends each kind of value to the server and back: strings, an out number, an object handed out,
// member names. It ends with the values and members that must be refused.
TEST_F(LocalServer, ValuesCrossBothWays) {
  IDispatch* d = Create();
  ASSERT_NE(d, nullptr);
  std::wstring big;
  // 512 * 1024 units of two bytes make 1 MiB. Every seventh character is an "a" and the others run
  // from 0x4E00 to at most 0x55CF, so no surrogates occur and the length in units is exact.
  for (size_t i = 0; big.size() < 512 * 1024; ++i)  // 1 MiB as UTF-16
    big.push_back(i % 7 ? wchar_t(0x4E00 + i % 2000) : L'a');
  struct {
    const char* what;
    std::wstring text;
  } texts[] = {{"empty", L""}, {"Chinese", L"中文歌词 ♪ 𝄞"}, {"1 MiB", big}, {"NUL inside", std::wstring(L"a\0b", 3)}};
  for (auto& t : texts) {
    SCOPED_TRACE(t.what);
    VARIANT arg;
    arg.vt = VT_BSTR;
    // The length is passed explicitly because one of the texts has a NUL in the middle, where a
    // function that looks for the end would stop.
    arg.bstrVal = SysAllocStringLen(t.text.data(), UINT(t.text.size()));
    VARIANT out;
    ASSERT_EQ(Call(d, kEcho, {arg}, &out), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    // A null BSTR is a valid empty string with length 0, so the empty case may come back either
    // way.
    EXPECT_EQ(std::wstring(out.bstrVal ? out.bstrVal : L"", SysStringLen(out.bstrVal)), t.text);
    VariantClear(&out);
    VariantClear(&arg);
  }

  LONG sum = 0;
  VARIANT ref;
  // With VT_BYREF the VARIANT carries the address of `sum`, so the 42 has to be written through to
  // this variable. The member's own return value arrives separately in `ok`.
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &sum;
  VARIANT ok;
  ASSERT_EQ(Call(d, kAdd, {I4(40), I4(2), ref}, &ok), S_OK);
  EXPECT_EQ(sum, 42) << "an out value comes back";
  EXPECT_EQ(ok.vt, VT_BOOL);
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);

  IDispatch* child = nullptr;
  VARIANT objRef;
  objRef.vt = VT_DISPATCH | VT_BYREF;
  objRef.ppdispVal = &child;
  ASSERT_EQ(Call(d, kChild, {objRef}), S_OK);
  ASSERT_NE(child, nullptr) << "an object handed out becomes a proxy";
  EXPECT_EQ(IntCall(child, kPid), IntCall(d, kPid));
  // This reference did not come from Create and is not in held_, so it is released here.
  child->Release();

  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Add"), const_cast<LPOLESTR>(L"Nope")};
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
  EXPECT_EQ(ids[0], kAdd);
  // One unknown name makes the whole call fail, and the slot of that name is set to
  // DISPID_UNKNOWN.
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  VARIANT mine;
  mine.vt = VT_DISPATCH;
  mine.pdispVal = d;  // the client's objects do not travel
  VARIANT real;
  real.vt = VT_R8;
  real.dblVal = 1.5;
  EXPECT_EQ(Call(d, kEcho, {mine}), DISP_E_BADVARTYPE);
  EXPECT_EQ(Call(d, kEcho, {real}), DISP_E_BADVARTYPE);
  EXPECT_EQ(Call(d, 99, {}), DISP_E_MEMBERNOTFOUND);
  // A VT_I4 can travel, as Add showed, so this call reaches the server, and the refusal comes from
  // Echo wanting a string. The object and the double above are refused for their type alone.
  EXPECT_EQ(Call(d, kEcho, {I4(1)}), DISP_E_TYPEMISMATCH) << "the server's own answer";
}

TEST_F(LocalServer, KilledServerGivesDisconnected) {
  IDispatch* d = Create();
  ASSERT_NE(d, nullptr);
  LONG pid = IntCall(d, kPid);
  ASSERT_GT(pid, 0);
  kill(pid_t(pid), SIGKILL);
  // Waiting for the end makes sure the next call cannot still reach a process that is about to
  // die.
  ASSERT_TRUE(Ended(pid_t(pid)));
  EXPECT_EQ(Call(d, kPid, {}), RPC_E_DISCONNECTED);
  EXPECT_EQ(Call(d, kPid, {}), RPC_E_DISCONNECTED) << "and stays so";
}

TEST_F(LocalServer, BadFrameClosesOnlyItsConnection) {
  IDispatch* d = Create();
  ASSERT_NE(d, nullptr);
  LONG pid = IntCall(d, kPid);
  // A frame starts with the length of the rest in four bytes, lowest first, followed by a
  // four-byte operation. 01 00 00 01 is 0x01000001, one more than 16 MiB. In the last case the
  // length 16 covers the numbers 2, 1, 1 and 9, and the 9 announces a text of which no byte
  // follows.
  struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"a length over 16 MiB", {0x01, 0x00, 0x00, 0x01}},
      {"an unknown operation", {4, 0, 0, 0, 99, 0, 0, 0}},
      {"a create without its interface id", {4, 0, 0, 0, 1, 0, 0, 0}},
      {"names with a cut text", {16, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}},
  };
  // `d` is held throughout, which keeps the server alive between the raw connections, and its pid
  // shows after each case that the same process still answers.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = ConnectRaw();
    ASSERT_GE(fd, 0);
    send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    EXPECT_EQ(Outcome(fd), 0) << "closed without an answer";
    close(fd);
    EXPECT_EQ(IntCall(d, kPid), pid) << "the other connection goes on";
  }
}

TEST_F(LocalServer, ProcessOfAnotherUserIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to become another user";
  IDispatch* d = Create();
  ASSERT_NE(d, nullptr);
  LONG pid = IntCall(d, kPid);
  // Worked out before the fork, so the child uses the parent's path whatever user it has become.
  std::string path = SocketPath();
  // A create request as a client would send it.
  std::vector<BYTE> frame{20, 0, 0, 0, 1, 0, 0, 0};
  // The announced 20 bytes are the operation (4) and the interface id (16), so the request is
  // complete and a refusal cannot be due to its form.
  frame.insert(frame.end(), reinterpret_cast<const BYTE*>(&IID_IDispatch),
               reinterpret_cast<const BYTE*>(&IID_IDispatch) + sizeof(GUID));
  pid_t child = fork();
  // The child leaves only through _exit. A normal return would run the rest of the test and its
  // teardown a second time, on copies of the parent's proxies.
  if (child == 0) {
    // Another uid that keeps root's access to files: only the server's own check can refuse it.
    if (prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0 || seteuid(65534) != 0)
      _exit(3);
    int fd = ConnectRaw(path);
    if (fd < 0)
      _exit(2);
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    _exit(Outcome(fd) == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal ended the child, in which case there is no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0: refused unanswered, 1: answered, 2: could not connect, 3: setup";
  EXPECT_EQ(IntCall(d, kPid), pid);
}

// Runs the test server with `args`; its exit code (-1 when it did not end within 10 s).
int RunServer(const std::wstring& args) {
  // A result of -2 means the process could not be started, which keeps it apart from the -1 of a
  // time-out.
  std::string dir = vocora::testing::ProgramDir();
  std::wstring line = L"\"" + std::wstring(dir.begin(), dir.end()) + L"/com_server\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // With no application name the program is taken from the quoted start of the line.
  // CreateProcessW may write into that buffer, so it gets the string's own storage and not a
  // constant.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -2;
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return int(code);
}

// Looks only for the LocalServer32 key of the class and does not read the command in it.
bool Registered() {
  HKEY k = nullptr;
  std::wstring key = L"CLSID\\" + win::GuidToString(kClass) + L"\\LocalServer32";
  bool there = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
  if (k)
    RegCloseKey(k);
  return there;
}

TEST_F(LocalServer, RegistrationSwitchesAndAnUnusedStart) {
  // Removes what SetUp registered, so that the first case can only pass if the server wrote the
  // key itself.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + win::GuidToString(kClass)).c_str());
  struct {
    const wchar_t* args;
    bool registered;
  } cases[] = {{L"/RegServer", true},
               {L"-UNREGSERVER", false},
               {L"/regserverperuser", true},
               {L"-UnregServerPerUser", false},
               {L"/RegServer", true}};
  // The cases vary the leading sign and the letter case of the switches. Their order matters: each
  // undoes the one before, and the last leaves the class registered for the Create below.
  for (auto& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.args));
    EXPECT_EQ(RunServer(c.args), 0) << "a registration run ends by itself";
    EXPECT_EQ(Registered(), c.registered);
  }
  IDispatch* d = Create();
  ASSERT_NE(d, nullptr) << "the class as the server registered it";
  LONG pid = IntCall(d, kPid);
  Drop(d);
  ASSERT_TRUE(Ended(pid_t(pid)));
  EXPECT_EQ(RunServer(L"-Embedding"), 0) << "a start that no client uses ends after the idle time";
}

// A dual interface of the test server's objects and its typed proxy, made from the members' dispids.
struct IEchoDual : public IDispatch {
  STDMETHOD(Echo)(BSTR text, BSTR* out) = 0;
  STDMETHOD(Pid)(LONG* out) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IEchoDual, "{0E2B7C51-6D3A-4F28-A1B9-3C5E7D9F1A24}");
// Registered with the same maker but answered by no server object.
constexpr GUID kUnanswered = win::GuidFromLiteral("{5B1E9A07-2C4D-4E8F-B6A3-7D9C1E2F3A45}");

// Turns the typed methods into Invoke calls on the remote object. It holds one reference to
// `remote` for its whole life and counts its own references separately.
class EchoDualProxy : public IEchoDual {
 public:
  explicit EchoDualProxy(IDispatch* remote) : remote_(remote) { remote_->AddRef(); }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    // kUnanswered is accepted here, so when the test sees it refused, the refusal cannot come from
    // this class.
    if (riid == IID_IUnknown || riid == IID_IEchoDual || riid == kUnanswered) {
      *ppv = static_cast<IEchoDual*>(this);
      AddRef();
      return S_OK;
    }
    // Everything else goes to the remote object, IDispatch included, so asking for IDispatch
    // leaves the typed proxy behind.
    return remote_->QueryInterface(riid, ppv);
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    // The count is copied first, because the member no longer exists after `delete this`.
    ULONG left = --refs_;
    if (!left) {
      remote_->Release();
      delete this;
    }
    return left;
  }
  STDMETHOD(GetTypeInfoCount)(UINT* n) override { return remote_->GetTypeInfoCount(n); }
  STDMETHOD(GetTypeInfo)(UINT i, LCID l, ITypeInfo** t) override { return remote_->GetTypeInfo(i, l, t); }
  STDMETHOD(GetIDsOfNames)(REFIID r, LPOLESTR* names, UINT n, LCID l, DISPID* ids) override {
    return remote_->GetIDsOfNames(r, names, n, l, ids);
  }
  STDMETHOD(Invoke)
  (DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override {
    return remote_->Invoke(id, r, l, f, p, v, e, a);
  }
  STDMETHOD(Echo)(BSTR text, BSTR* out) override {
    VARIANT arg;
    arg.vt = VT_BSTR;
    // The string is only borrowed for the call, so `arg` is not cleared. The returned string
    // passes to the caller, who frees it.
    arg.bstrVal = text;
    VARIANT v;
    HRESULT hr = Call(remote_, kEcho, {arg}, &v);
    *out = v.vt == VT_BSTR ? v.bstrVal : nullptr;
    return hr;
  }
  STDMETHOD(Pid)(LONG* out) override {
    *out = IntCall(remote_, kPid);
    return S_OK;
  }

 private:
  // Private, so that the object can end only through Release.
  virtual ~EchoDualProxy() = default;
  IDispatch* remote_;
  ULONG refs_ = 1;
};

// The new object already counts one reference, which goes to the caller.
IUnknown* MakeEchoDual(IDispatch* remote) {
  return static_cast<IEchoDual*>(new EchoDualProxy(remote));
}

TEST_F(LocalServer, TypedProxyOfADualInterface) {
  // Both makers have to be registered before the activation, which asks for IEchoDual directly.
  win::RegisterDualProxy(IID_IEchoDual, MakeEchoDual);
  win::RegisterDualProxy(kUnanswered, MakeEchoDual);
  IEchoDual* typed = nullptr;
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IEchoDual, reinterpret_cast<void**>(&typed)),
            S_OK);
  ASSERT_NE(typed, nullptr);
  BSTR in = SysAllocString(L"双接口");
  BSTR out = nullptr;
  EXPECT_EQ(typed->Echo(in, &out), S_OK);
  EXPECT_EQ(std::wstring(out ? out : L""), L"双接口");
  SysFreeString(in);
  SysFreeString(out);
  LONG pid = 0;
  typed->Pid(&pid);
  EXPECT_GT(pid, 0);
  IDispatch* plain = nullptr;
  ASSERT_EQ(typed->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&plain)), S_OK);
  EXPECT_EQ(IntCall(plain, kPid), pid) << "the same object through IDispatch";

  IEchoDual* again = nullptr;
  EXPECT_EQ(plain->QueryInterface(IID_IEchoDual, reinterpret_cast<void**>(&again)), S_OK) << "from IDispatch too";
  if (again)
    again->Release();
  void* none = nullptr;
  EXPECT_EQ(plain->QueryInterface(kUnanswered, &none), E_NOINTERFACE) << "the server's object does not answer it";
  // No maker is registered for this id, and the result is the same as for an id that has one but
  // that the server's object does not answer.
  EXPECT_EQ(plain->QueryInterface(win::GuidFromLiteral("{11111111-2222-3333-4444-555555555555}"), &none),
            E_NOINTERFACE);
  plain->Release();
  typed->Release();
}

// The receiver of the server's report: answers 1001 by sending 1003 with its text to the server's window, whose
// handle the report carries (no answer when the text is empty).
std::wstring g_answer;
// The window procedure has no parameter for test data, so the test passes the pid and the answer
// in globals and reads the number of reports back.
LONG g_serverPid = 0;
int g_reports = 0;
LRESULT CALLBACK ReceiverProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_COPYDATA)
    return DefWindowProcW(hwnd, msg, wp, lp);
  auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
  if (cds->dwData != 1001)
    return 0;
  ++g_reports;
  std::wstring text = win::FromUtf16LE(cds->lpData, cds->cbData);
  // The report's text is the window handle as a decimal number. It is looked up together with the
  // server's pid, since the window belongs to that process.
  HWND back = win::WindowOfProcess(DWORD(g_serverPid), uintptr_t(wcstoull(text.c_str(), nullptr, 10)));
  if (back && !g_answer.empty()) {
    // The ending zero is part of the data: the answer "1" is sent as two UTF-16 units, 4 bytes.
    std::string bytes = win::ToUtf16LE(g_answer + L'\0');
    COPYDATASTRUCT answer{1003, DWORD(bytes.size()), bytes.data()};
    // SendMessageW returns only once the other window has handled the message. So `bytes` lives
    // long enough, and the server has the answer before its own report returns.
    SendMessageW(back, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&answer));
  }
  return 1;
}

// The calls run nested: we wait in Invoke, the server sends its report to our window, and the
// window procedure sends the answer back before either call ends.
TEST_F(LocalServer, ServerReportsIntoTheWaitingCallerWhoAnswersBack) {
  IDispatch* d = Create();
  ASSERT_NE(d, nullptr);
  g_serverPid = IntCall(d, kPid);
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = ReceiverProc;
  wc.lpszClassName = L"VocoraReportReceiver";
  RegisterClassExW(&wc);
  HWND receiver =
      CreateWindowExW(0, L"VocoraReportReceiver", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(receiver, nullptr);
  struct {
    std::wstring answer;
    LONG seen;
  } cases[] = {{L"1", 1}, {L"0", 0}, {L"", -1}};
  // The value the server returns shows what it received: 1 or 0 from the text, and -1 when the
  // empty text made the receiver stay silent.
  for (auto& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.answer));
    g_answer = c.answer;
    g_reports = 0;
    VARIANT out;
    ASSERT_EQ(Call(d, kReport, {I4(LONG(reinterpret_cast<uintptr_t>(receiver)))}, &out), S_OK);
    EXPECT_EQ(g_reports, 1) << "served while we waited for the call's answer";
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, c.seen) << "the server got our answer before its report returned";
  }
  DestroyWindow(receiver);
}

}  // namespace
