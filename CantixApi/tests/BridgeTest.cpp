/*
 * Drives the bridge from end to end: creation of both classes from the library file, commands and
 * command lines on their way to a recording sink, the window's coming and going, and the refusal
 * of bad blocks and of other users. Where a second process is needed, RunPeer starts this program
 * again with a mode in the environment, and the peer case at the end acts on it. The cases look
 * for the same window name, so one that expects no window depends on the earlier ones having taken
 * theirs down.
 */
#include <CantixApi/CBinDataIO.h>
#include <CantixCommon/ZLFileApi.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <testing/TestHome.h>
#include <unistd.h>
#include <win/oleauto.h>
#include <win/text.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BridgeTestSupport.h"
#include "CantixApiModule.h"

namespace {

using bridgetest::AdvisedServer;
using bridgetest::RecordingSink;
using bridgetest::UiThread;

std::wstring BridgeFile() {
  return win::Utf8ToWide(vocora::testing::ProgramDir() + "/CantixApi.dll");
}

// The creation result is dropped, so a failure shows only as an empty pointer. Attach takes over
// the reference that creation returned without adding another.
template <class I>
CComPtr<I> Make(REFCLSID clsid) {
  I* made = nullptr;
  ZL::CreateObjectFromFile(BridgeFile().c_str(), nullptr, clsid, win::uuidof<I>(), reinterpret_cast<void**>(&made));
  CComPtr<I> held;
  held.Attach(made);
  return held;
}

HWND BridgeWindow() {
  return FindWindowW(kCantixBridgeWindowName, kCantixBridgeWindowName);
}

// Runs the peer case below in a second process of this program.
int RunPeer(const char* mode) {
  // The second process inherits the variable. It is removed afterwards because the peer case also
  // belongs to this program's own list and must skip itself there.
  setenv("VOCORA_BRIDGE_PEER", mode, 1);
  const int code = vocora::testing::RunOwnCase("CantixApiBridgePeer.SecondProcess");
  unsetenv("VOCORA_BRIDGE_PEER");
  return code;
}

// The kind is passed apart from the block, so that a case can let dwData and the block's own kind
// disagree.
LRESULT SendBlock(HWND hwnd, ULONG_PTR kind, const std::vector<BYTE>& block) {
  COPYDATASTRUCT cds{kind, DWORD(block.size()), const_cast<BYTE*>(block.data())};
  return SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

// The result of Write is not checked: on failure the block would stay empty, but the texts used
// here are far below the unit limit.
std::vector<BYTE> ValidBlock(CBinDataIO::Kind kind, int id, const std::wstring& text) {
  std::vector<BYTE> block;
  CBinDataIO(kind, id, text).Write(block);
  return block;
}

std::vector<std::pair<std::string, std::vector<BYTE>>> MalformedBlocks() {
  // The starting point for each sample: 16 header bytes and 6 units of 2 bytes, 28 bytes in all.
  // Each sample then breaks one thing, so a wrongly accepted block points to the check that let it
  // through.
  std::vector<BYTE> good = ValidBlock(CBinDataIO::kXmlCmd, 3, L"<cmd/>");
  std::vector<BYTE> version = good, kind = good, longer = good, shorter = good;
  // Header fields are little-endian, so byte 0 is the low byte of the version, changed from 1 to
  // 2, and byte 4 that of the kind, changed from 2 to 7.
  version[0] = 2;
  kind[4] = 7;
  // The count still says 6 units, so 29 bytes is one too many and 26 bytes is one unit short. The
  // last sample ends after 8 bytes, before the identifier and the count.
  longer.push_back(0);
  shorter.resize(shorter.size() - 2);
  return {{"version 2", version},
          {"kind 7", kind},
          {"a byte too many", longer},
          {"a unit short", shorter},
          {"header only, half", std::vector<BYTE>(good.begin(), good.begin() + 8)}};
}

}  // namespace

TEST(CantixApiClasses, BothClassesComeFromTheFileAndTheirCountsReturnToZero) {
  // Later counts are compared with this one and not with 0, so objects that are alive for other
  // reasons do not disturb the case.
  const long before = cantixapi::LiveObjects();
  ICantixApiCli* cli = nullptr;
  ICCantixApiSvr* svr = nullptr;
  ASSERT_EQ(ZL::CreateObjectFromFile(BridgeFile().c_str(), nullptr, CLSID_CantixApiCli, IID_ICantixApiCli,
                                     reinterpret_cast<void**>(&cli)),
            S_OK);
  ASSERT_EQ(ZL::CreateObjectFromFile(BridgeFile().c_str(), nullptr, CLSID_CantixApiSvr, IID_ICCantixApiSvr,
                                     reinterpret_cast<void**>(&svr)),
            S_OK);
  EXPECT_EQ(cantixapi::LiveObjects(), before + 2);
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(svr->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(IID__ICCantixApiSvrEvents, &point), S_OK);
  // Starts as a non-null value to show that the failing call itself sets it to null.
  IConnectionPoint* other = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(container->FindConnectionPoint(IID_IHBHost, &other), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(other, nullptr);
  // The server is held three times here, through svr, container and point, so the releases leave
  // 2, then 1, and the last one below 0.
  EXPECT_EQ(point->Release(), 2u) << "the point's references are the server's";
  EXPECT_EQ(container->Release(), 1u);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(cli->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  EXPECT_EQ(dispatch->Release(), 1u);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(cli->QueryInterface(IID_ICCantixApiSvr, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cli->Release(), 0u);
  EXPECT_EQ(svr->Release(), 0u);
  EXPECT_EQ(cantixapi::LiveObjects(), before);

  const GUID unknown = win::GuidFromLiteral("{0BADC0DE-0000-4000-8000-000000000001}");
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(ZL::CreateObjectFromFile(BridgeFile().c_str(), nullptr, unknown, IID_IUnknown, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // The factory has already made a server when the interface turns out to be wrong; its own
  // release must delete it again, which the count below confirms.
  EXPECT_EQ(ZL::CreateObjectFromFile(BridgeFile().c_str(), nullptr, CLSID_CantixApiSvr, IID_ICantixApiCli, &object),
            E_NOINTERFACE);
  EXPECT_EQ(cantixapi::LiveObjects(), before);
}

TEST(CantixApiBridge, WithoutABridgeWindowCommandsAndCommandLinesFail) {
  // A window left by an earlier case or by another process of the user would make the sends
  // succeed, so the case stops here if there is one.
  ASSERT_EQ(BridgeWindow(), nullptr);
  CComPtr<ICantixApiCli> cli = Make<ICantixApiCli>(CLSID_CantixApiCli);
  CComPtr<ICCantixApiSvr> svr = Make<ICCantixApiSvr>(CLSID_CantixApiSvr);
  ASSERT_TRUE(cli && svr);
  EXPECT_EQ(cli->FakeAsyncXmlCmd(1, CComBSTR(L"<cmd/>")), E_FAIL);
  EXPECT_EQ(cli->FakeAsyncXmlCmd(1, nullptr), E_FAIL);
  EXPECT_EQ(svr->RollbackCmdLine(CComBSTR(L"x /add mid=1")), E_FAIL);
  // Non-null on purpose: the unimplemented call still has to clear its result.
  BSTR result = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(cli->WebPerform(CComBSTR(L"a"), &result), E_NOTIMPL);
  EXPECT_EQ(result, nullptr);
}

// A page sends from its own thread; the client hears every command on its UI thread, in order and whole.
TEST(CantixApiBridge, HundredLongCommandsReachTheSinkInOrderOnTheUiThread) {
  UiThread ui;
  CComPtr<ICCantixApiSvr> svr = Make<ICCantixApiSvr>(CLSID_CantixApiSvr);
  // Declared after the thread and the server, so it is destroyed before them.
  AdvisedServer advised(ui, svr);
  ASSERT_TRUE(advised.advised());
  ASSERT_NE(BridgeWindow(), nullptr);
  CComPtr<ICantixApiCli> cli = Make<ICantixApiCli>(CLSID_CantixApiCli);
  std::vector<std::wstring> sent;
  for (int i = 0; i < 100; ++i) {
    std::wstring text = L"{\"cmd\":\"\u70b9\u6b4c\",\"n\":" + std::to_wstring(i) + L",\"data\":\"";
    // Even and odd commands carry different fillings: a character outside the basic plane with an
    // accent, a quote and a backslash, or four Chinese characters. Together the hundred blocks
    // stay under 10 MB, well inside the sender's limits of 4096 blocks and 64 MiB.
    while (text.size() < 32760)
      text += i % 2 ? L"\u5531\u4e00\u9996\u6b4c" : L"\U0001F3A4\u00e9\"\\";
    text += L"\"}";
    sent.push_back(text);
    ASSERT_EQ(cli->FakeAsyncXmlCmd(i, CComBSTR(text)), S_OK) << i;
  }
  // The commands are delivered from another thread, so the case has to wait for them before it
  // looks.
  std::vector<RecordingSink::Event> events = advised.sink()->WaitFor(100);
  ASSERT_EQ(events.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(events[i].cmdLine);
    EXPECT_EQ(events[i].identifier, i);
    EXPECT_EQ(events[i].thread, ui.Id()) << i;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of more than 32000
    // characters.
    EXPECT_TRUE(events[i].text == sent[i]) << "command " << i << " changed on the way";
  }
}

TEST(CantixApiBridge, ACommandLineFromASecondProcessArrivesByteExact) {
  UiThread ui;
  CComPtr<ICCantixApiSvr> svr = Make<ICCantixApiSvr>(CLSID_CantixApiSvr);
  AdvisedServer advised(ui, svr);
  ASSERT_TRUE(advised.advised());
  ASSERT_EQ(RunPeer("rollback"), 0);
  // No wait is needed: RollbackCmdLine returns only after the window has answered, and the second
  // process has ended by now.
  std::vector<RecordingSink::Event> events = advised.sink()->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].cmdLine);
  EXPECT_EQ(events[0].text, L"x /add mid=1");
  // Quotes, a Chinese character and one that takes two UTF-16 units, so damage by quoting or by a
  // conversion on the way would show.
  EXPECT_EQ(events[1].text, L"\"/vocoraprotocol\" \u5531 \U0001F3A4");
  EXPECT_EQ(events[0].thread, ui.Id());
}

// A second start makes a server object only to hand its command line over: it must not take the window.
TEST(CantixApiBridge, AServerNeverAdvisedPublishesNoWindowAndTheLastUnadviseTakesItAway) {
  CComPtr<ICCantixApiSvr> svr = Make<ICCantixApiSvr>(CLSID_CantixApiSvr);
  CComQIPtr<IConnectionPointContainer> container(static_cast<IUnknown*>(svr.p));
  CComPtr<IConnectionPoint> point;
  // Fetching the connection point must not bring the window up; only Advise does.
  ASSERT_EQ(container->FindConnectionPoint(IID__ICCantixApiSvrEvents, &point), S_OK);
  EXPECT_EQ(BridgeWindow(), nullptr);
  // Asked from a second process as well, since that is where another start of the program would
  // look.
  EXPECT_EQ(RunPeer("no-window"), 0);
  {
    UiThread ui;
    AdvisedServer advised(ui, svr);
    ASSERT_TRUE(advised.advised());
    EXPECT_EQ(RunPeer("window"), 0);
    advised.Unadvise();
    // Checked without a wait: on the window's own thread, and outside an event, WindowDown
    // destroys the window before Unadvise returns.
    EXPECT_EQ(BridgeWindow(), nullptr);
    EXPECT_EQ(RunPeer("no-window"), 0);
  }
}

TEST(CantixApiBridge, MalformedBlocksAreAnsweredFalseAndFireNothing) {
  UiThread ui;
  CComPtr<ICCantixApiSvr> svr = Make<ICCantixApiSvr>(CLSID_CantixApiSvr);
  AdvisedServer advised(ui, svr);
  ASSERT_TRUE(advised.advised());
  HWND hwnd = BridgeWindow();
  ASSERT_NE(hwnd, nullptr);
  for (const auto& [what, block] : MalformedBlocks())
    EXPECT_EQ(SendBlock(hwnd, CBinDataIO::kXmlCmd, block), FALSE) << what;
  // The block itself is well formed with kind 2 but is sent with dwData 1, so only the comparison
  // of the two can refuse it.
  EXPECT_EQ(SendBlock(hwnd, CBinDataIO::kCmdLine, ValidBlock(CBinDataIO::kXmlCmd, 3, L"x")), FALSE)
      << "dwData must name the block's kind";
  // No header at all: a null pointer with size 0 must get the same answer as a damaged block.
  COPYDATASTRUCT empty{CBinDataIO::kXmlCmd, 0, nullptr};
  EXPECT_EQ(SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), FALSE);
  // Each send above returned only after the window had answered, so an event wrongly fired would
  // already be recorded.
  EXPECT_EQ(advised.sink()->Events().size(), 0u);
  // The same from another process of the user, then a good block that does arrive.
  EXPECT_EQ(RunPeer("malformed"), 0);
  std::vector<RecordingSink::Event> events = advised.sink()->Events();
  // The one event is the good block the second process sends last; its bad ones must have added
  // nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].identifier, 9);
  EXPECT_EQ(events[0].text, L"<good/>");
  EXPECT_EQ(SendMessageW(hwnd, WM_NULL, 0, 0), 0) << "the liveness probe gets the default answer";
}

TEST(CantixApiBridge, ASinkUnadvisedDuringTheFireIsSkipped) {
  UiThread ui;
  CComPtr<ICCantixApiSvr> svr = Make<ICCantixApiSvr>(CLSID_CantixApiSvr);
  AdvisedServer first(ui, svr);
  AdvisedServer second(ui, svr);
  ASSERT_TRUE(first.advised() && second.advised());
  // Removes the second sink while the first is still being called, so the firing loop has to
  // notice the removal before it reaches the second.
  first.sink()->during = [&] { second.Unadvise(); };
  ASSERT_EQ(SendBlock(BridgeWindow(), CBinDataIO::kCmdLine, ValidBlock(CBinDataIO::kCmdLine, 0, L"/exit")), TRUE);
  EXPECT_EQ(first.sink()->Events().size(), 1u);
  EXPECT_EQ(second.sink()->Events().size(), 0u);
  // The removal left one sink, so Unadvise did not take the window down.
  EXPECT_NE(BridgeWindow(), nullptr) << "one sink is still there";
  // The hook refers to second, which is destroyed before first, so it must not stay set beyond
  // this point.
  first.sink()->during = nullptr;
}

namespace {

// The socket of this process's bridge window in the platform's folder of published windows.
std::string BridgeSocketPath() {
  const std::string folder = std::string(getenv("XDG_RUNTIME_DIR")) + "/vocora-platform/windows";
  const std::string pid = std::to_string(getpid());
  const std::string name = win::WideToUtf8(kCantixBridgeWindowName);
  DIR* d = opendir(folder.c_str());
  if (!d)
    return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    std::string file = e->d_name;
    // The length test comes first: for an entry such as "." the subtraction would wrap round to a
    // huge position and compare would throw.
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".rec") != 0)
      continue;
    std::ifstream in(folder + "/" + file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string record = text.str();
    // The process id is searched with a zero byte on each side, so that 123 does not match a
    // record of 1234. The explicit length of 1 is needed because a string built from the bare
    // literal would be empty.
    if (record.find(std::string("\0", 1) + pid + std::string("\0", 1)) != std::string::npos &&
        record.find(name) != std::string::npos)
      found = folder + "/" + file.substr(0, file.size() - 4) + ".sock";
  }
  closedir(d);
  return found;
}

// One send request as the platform's peers write it (its cross-process window tests speak the same), with a
// WM_COPYDATA block. The same-user case below shows that the bytes are right.
std::vector<char> RawCopyDataRequest(const std::vector<BYTE>& block, ULONG_PTR kind) {
  // The fields fill 48 bytes without padding (four of 4, four of 8, two of 4), so the struct can
  // be copied as it stands. With the 30-byte block for "x /exit" the request is 78 bytes long.
  struct Request {
    uint32_t magic, kind, flags, msg;
    uint64_t wParam;
    int64_t lParam;
    uint64_t dwData;
    uint32_t cbData, reserved;
  } req{0x314D5756, 1, 0, WM_COPYDATA, 0, 0, kind, uint32_t(block.size()), 0};
  std::vector<char> bytes(sizeof(req) + block.size());
  memcpy(bytes.data(), &req, sizeof(req));
  memcpy(bytes.data() + sizeof(req), block.data(), block.size());
  return bytes;
}

// A child that connects to the socket and sends the request, as uid 65534 when `otherUser` (the paths stay
// reachable through the file-system uid, as for a process that found its way to the socket). Exit code: 0 the
// connection was closed without an answer, 1 answered TRUE, 2 answered otherwise, 3 could not become the user,
// 4 could not connect, 6 no answer in time.
int SendFromChild(const std::string& socketPath, const std::vector<char>& request, bool otherUser) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the copy below includes the
  // terminating zero.
  if (socketPath.size() >= sizeof(addr.sun_path))
    return -1;
  memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    if (otherUser) {
      // Done before connecting, as the kernel records the peer's user at that moment. The saved
      // uid stays 0, which is what permits the setfsuid(0) that follows; the effective uid remains
      // 65534.
      if (setresuid(65534, 65534, 0) != 0)
        _exit(3);
      setfsuid(0);
      if (geteuid() != 65534)
        _exit(3);
    }
    // From here on the child leaves only through _exit, which skips the exit handlers and static
    // destructors it inherited from the test process.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      _exit(4);
    size_t done = 0;
    while (done < request.size()) {
      // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would kill
      // the child and the refusal would be reported as -1 and not as 0. A partial send goes round
      // the loop again.
      ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        _exit(0);  // closed on us: refused
      done += size_t(n);
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0)
      _exit(6);
    char reply[16];
    size_t got = 0;
    // A stream may deliver the 16 bytes in pieces. An end before the last one counts as closed
    // without an answer.
    while (got < sizeof(reply)) {
      ssize_t n = recv(fd, reply + got, sizeof(reply) - got, 0);
      if (n <= 0)
        _exit(0);
      got += size_t(n);
    }
    uint32_t status;
    int64_t result;
    // In the reply the status lies at byte 4 and the 64-bit result at byte 8; only status 0 with
    // result 1 counts as TRUE.
    memcpy(&status, reply + 4, 4);
    memcpy(&result, reply + 8, 8);
    _exit(status == 0 && result == 1 ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which is none of its own exit codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(CantixApiBridge, ABlockFromAnotherUsersProcessIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "starting a process of another user needs root";
  UiThread ui;
  CComPtr<ICCantixApiSvr> svr = Make<ICCantixApiSvr>(CLSID_CantixApiSvr);
  AdvisedServer advised(ui, svr);
  ASSERT_TRUE(advised.advised());
  const std::string socketPath = BridgeSocketPath();
  ASSERT_FALSE(socketPath.empty());
  // Both runs send the same bytes, so the sending user is the only difference between the accepted
  // and the refused one.
  const std::vector<char> request =
      RawCopyDataRequest(ValidBlock(CBinDataIO::kCmdLine, 0, L"x /exit"), CBinDataIO::kCmdLine);
  EXPECT_EQ(SendFromChild(socketPath, request, false), 1) << "the same user's block is taken";
  EXPECT_EQ(SendFromChild(socketPath, request, true), 0) << "another user's block is refused";
  std::vector<RecordingSink::Event> events = advised.sink()->Events();
  // One event for two sends: the refused request must not have reached the sink even though its
  // sender got no answer.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, L"x /exit");
}

// The second process of the cases above.
TEST(CantixApiBridgePeer, SecondProcess) {
  const char* mode = getenv("VOCORA_BRIDGE_PEER");
  if (!mode)
    GTEST_SKIP() << "runs only as the second process of the bridge tests";
  const std::string m = mode;
  if (m == "rollback") {
    // The server is never advised, so this process opens no window of its own and the lookup can
    // find only that of the first process.
    CComPtr<ICCantixApiSvr> svr = Make<ICCantixApiSvr>(CLSID_CantixApiSvr);
    ASSERT_TRUE(svr);
    EXPECT_EQ(svr->RollbackCmdLine(CComBSTR(L"x /add mid=1")), S_OK);
    EXPECT_EQ(svr->RollbackCmdLine(CComBSTR(L"\"/vocoraprotocol\" \u5531 \U0001F3A4")), S_OK);
  } else if (m == "no-window") {
    EXPECT_EQ(BridgeWindow(), nullptr);
  } else if (m == "window") {
    EXPECT_NE(BridgeWindow(), nullptr);
  } else if (m == "malformed") {
    HWND hwnd = BridgeWindow();
    ASSERT_NE(hwnd, nullptr);
    for (const auto& [what, block] : MalformedBlocks()) {
      COPYDATASTRUCT cds{CBinDataIO::kXmlCmd, DWORD(block.size()), const_cast<BYTE*>(block.data())};
      // Starts at 7, so that an answer left unwritten cannot pass for FALSE.
      DWORD_PTR answer = 7;
      // Checks only that the window replied in time; the refusal itself is in the answer, tested
      // next.
      EXPECT_TRUE(
          SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 10000, &answer))
          << what;
      EXPECT_EQ(answer, 0u) << what;
    }
    // Sent last, to show that the refusals left the window working; the first process looks for
    // identifier 9.
    std::vector<BYTE> good = ValidBlock(CBinDataIO::kXmlCmd, 9, L"<good/>");
    COPYDATASTRUCT cds{CBinDataIO::kXmlCmd, DWORD(good.size()), good.data()};
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 10000, &answer));
    EXPECT_EQ(answer, 1u);
  } else {
    // A misspelt mode fails here and cannot pass as a run that checked nothing.
    FAIL() << "unknown mode " << m;
  }
}
