// The render channel and the Flash messages across two processes: this test is the client, FlashPaneTestHost
// (started by the channel) the service.
#include <FlashPane/FlashMessages.h>
#include <gtest/gtest.h>
#include <win/process.h>
#include <win/window.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "FieldTable.h"

using namespace flashtest;

namespace {

// Each test gets its own channel, stub and host process, made in SetUp and torn down after it. The
// callbacks write the counters and received_ without a lock, so they have to run on the thread
// that calls PumpUntil, between two checks of its condition.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateClientChannel("FlashClient", 2));
    FlashStubCallbacks cb{};
    // The callbacks are plain function pointers, so their lambdas capture nothing and find the
    // fixture through owner, handed back as o. In the counting ones the comma operator bumps the
    // counter first and then yields true.
    cb.owner = this;
    cb.OnConnected = [](void* o) { return ++static_cast<ChannelTest*>(o)->connected_, true; };
    cb.OnNotify = [](void* o) { return ++static_cast<ChannelTest*>(o)->notified_, true; };
    cb.OnInvalidate = [](void* o, int) { return ++static_cast<ChannelTest*>(o)->invalidated_, true; };
    cb.OnMessage = [](void* o, unsigned id, CRenderReader* r) {
      // Decoding happens inside the callback, so the tests compare owned copies of the fields and
      // not the reader.
      static_cast<ChannelTest*>(o)->received_.push_back(Decode(id, r));
      return false;
    };
    stub_ = CreateClientStub(2, &cb, nullptr, L"FlashPaneService.dll", L"FlashPaneTestHost.exe", nullptr);
    ASSERT_NE(stub_, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return connected_ == 1; }));
  }
  void TearDown() override {
    DestroyClientStub(stub_);
    DestroyClientChannel(2);
  }

  // Runs this thread's messages until `done` holds (false after 20 s: the host never answered).
  bool PumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      // With no handles to wait for, this returns on new input or after 20 ms. The short timeout
      // lets the loop look at the deadline even when nothing arrives.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG msg;
      // The queue is emptied before `done` is asked again, because messages already seen but left
      // in it would not wake the next wait. Several callbacks may therefore run between two
      // checks, and a condition written with == has to name the final count.
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return true;
  }

  ClientStub* stub_ = nullptr;
  // connected_ goes to 2 when a second host connects, notified_ counts failed creations reported
  // by the host, and invalidated_ counts paints.
  int connected_ = 0, notified_ = 0, invalidated_ = 0;
  std::vector<Decoded> received_;
};

// TEST_F takes the suite name from the class, so these two empty classes let a test filter choose
// surface and process tests or message tests separately.
class RenderChannel : public ChannelTest {};
class FlashMessage : public ChannelTest {};

// Builds by hand what Decode should give for a message read to its end. That includes complete,
// the flag without which the host drops a message instead of echoing it.
Decoded Expect(unsigned id, std::vector<int64_t> numbers, std::vector<std::wstring> strings) {
  Decoded d;
  d.id = id;
  d.numbers = std::move(numbers);
  d.strings = std::move(strings);
  d.complete = true;
  return d;
}

// Every message goes to the host and comes back through the host's reader and writer with its fields intact.
TEST_F(FlashMessage, EveryKindCrossesBothWaysIntact) {
  // U+1F3A4 and U+20000 take two UTF-16 units each and U+4E2D takes one, so a conversion that
  // splits or drops half a pair changes the string.
  const wchar_t* beyondBmp = L"mic \U0001F3A4 \u4E2D \U00020000";
  // Holds a factory and not the message itself, because the vector copies its elements from the
  // initializer list and a unique_ptr cannot be copied.
  struct Case {
    std::function<std::unique_ptr<CRenderMessage>()> make;
    Decoded expected;
  };
  // The values include a negative number, a zero and an empty string, so a lost sign or an empty
  // field taken for a missing one shows as a difference.
  const std::vector<Case> cases = {
      {[] { return std::make_unique<CFlashMsgSetSize>(SIZE{640, 480}, 1); },
       Expect(FLASHMSG_SETSIZE, {640, 480, 1}, {})},
      {[=] { return std::make_unique<CFlashMsgString>(FLASHMSG_SETMOVIE, beyondBmp); },
       Expect(FLASHMSG_SETMOVIE, {}, {beyondBmp})},
      {[] { return std::make_unique<CFlashMsgInt>(FLASHMSG_SETTRANSPARENT, 5); },
       Expect(FLASHMSG_SETTRANSPARENT, {5}, {})},
      {[] { return std::make_unique<CFlashMsgEmpty>(FLASHMSG_PLAY); }, Expect(FLASHMSG_PLAY, {}, {})},
      {[] { return std::make_unique<CFlashMsgEmpty>(FLASHMSG_STOP); }, Expect(FLASHMSG_STOP, {}, {})},
      {[] { return std::make_unique<CFlashMsgLoadMovie>(-2, L"http://x/a.swf"); },
       Expect(FLASHMSG_LOADMOVIE, {-2}, {L"http://x/a.swf"})},
      {[=] { return std::make_unique<CFlashMsgTwoStrings>(FLASHMSG_TGOTOLABEL, L"/", beyondBmp); },
       Expect(FLASHMSG_TGOTOLABEL, {}, {L"/", beyondBmp})},
      {[] { return std::make_unique<CFlashMsgString>(FLASHMSG_TPLAY, L""); }, Expect(FLASHMSG_TPLAY, {}, {L""})},
      {[] { return std::make_unique<CFlashMsgTwoStrings>(FLASHMSG_SETVARIABLE, L"name", L"value"); },
       Expect(FLASHMSG_SETVARIABLE, {}, {L"name", L"value"})},
      {[] { return std::make_unique<CFlashMsgString>(FLASHMSG_CALLFUNCTION, L"<invoke name=\"f\"/>"); },
       Expect(FLASHMSG_CALLFUNCTION, {}, {L"<invoke name=\"f\"/>"})},
      {[] { return std::make_unique<CFlashMsgString>(FLASHMSG_SETSCALE, L"noscale"); },
       Expect(FLASHMSG_SETSCALE, {}, {L"noscale"})},
      {[] { return std::make_unique<CFlashMsgString>(FLASHMSG_SETSALIGN, L"TL"); },
       Expect(FLASHMSG_SETSALIGN, {}, {L"TL"})},
      {[] { return std::make_unique<CFlashMsgInt>(FLASHMSG_ENABLEDRAW, 0); }, Expect(FLASHMSG_ENABLEDRAW, {0}, {})},
      {[] { return std::make_unique<CFlashMsgString>(FLASHMSG_SETALLOWSCRIPTACCESS, L"always"); },
       Expect(FLASHMSG_SETALLOWSCRIPTACCESS, {}, {L"always"})},
      {[] { return std::make_unique<CFlashMsgString>(FLASHMSG_SETALLOWNETWORKING, L"all"); },
       Expect(FLASHMSG_SETALLOWNETWORKING, {}, {L"all"})},
      {[=] { return std::make_unique<CFlashMsgTwoStrings>(FLASHMSG_FSCOMMAND, L"cmd", beyondBmp); },
       Expect(FLASHMSG_FSCOMMAND, {}, {L"cmd", beyondBmp})},
      {[] { return std::make_unique<CFlashMsgString>(FLASHMSG_FLASHCALL, L"<invoke/>"); },
       Expect(FLASHMSG_FLASHCALL, {}, {L"<invoke/>"})},
      {[] { return std::make_unique<CFlashMsgLong>(FLASHMSG_SETCURSOR, 32649); },
       Expect(FLASHMSG_SETCURSOR, {32649}, {})},
  };
  // Everything is sent before anything is pumped, so the index comparison below also checks that
  // order is kept. Each message dies at the end of its turn, so the send must be finished with it
  // on return.
  for (const auto& c : cases) {
    auto message = c.make();
    ASSERT_TRUE(ClientStubSend(stub_, message.get())) << std::hex << c.expected.id;
  }
  // Posted window input is a message of its own, written by the stub.
  ASSERT_TRUE(ClientStubPostWindowMessage(stub_, 0x201, 1, -0x10002));
  // The one extra is the window message. Asserting the exact count first keeps the indexing below
  // inside received_.
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == cases.size() + 1; }));
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(received_[i], cases[i].expected) << "case " << i << " id " << std::hex << cases[i].expected.id;
  EXPECT_EQ(received_.back(), Expect(FLASHMSG_WINDOWMESSAGE, {0x201, 1, -0x10002}, {}));
}

// Strings at the limit of 65,536 units cross whole; past it the message is not sent.
TEST_F(FlashMessage, StringsAtTheLimitCrossWhole) {
  // 65,534 letters and one pair make exactly 65,536 units. The message carries the string twice,
  // which shows that the limit holds for each string and not for their sum.
  std::wstring longest(kRenderMaxStringUnits - 2, L'a');
  longest += L"\U0001F3A4";  // the last two units: a pair
  CFlashMsgTwoStrings big(FLASHMSG_SETVARIABLE, longest.c_str(), longest.c_str());
  ASSERT_TRUE(ClientStubSend(stub_, &big));
  std::wstring tooLong(kRenderMaxStringUnits + 1, L'b');
  CFlashMsgString refused(FLASHMSG_SETMOVIE, tooLong.c_str());
  EXPECT_FALSE(ClientStubSend(stub_, &refused));
  // Sent after the refused message to show that the stub still works. As order is kept, finding it
  // at index 1 proves that nothing of the refused one crossed.
  CFlashMsgEmpty stop(FLASHMSG_STOP);
  ASSERT_TRUE(ClientStubSend(stub_, &stop));
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_[0], Expect(FLASHMSG_SETVARIABLE, {}, {longest, longest}));
  EXPECT_EQ(received_[1], Expect(FLASHMSG_STOP, {}, {}));
}

// The shared surface: an upload shows in GetBitmap, FLASHMSG_PAINTED becomes OnInvalidate (not a message).
TEST_F(RenderChannel, UploadShowsInBitmapAndInvalidates) {
  // Starts as a non-zero handle, so the zero below proves that the failing call cleared it.
  HPKBITMAP bitmap = 1;
  EXPECT_FALSE(ClientStubGetBitmap(stub_, &bitmap));
  EXPECT_EQ(bitmap, 0u);

  // The numbers are surface width and height, then left, top, right and bottom of the rectangle,
  // then the colour.
  Decoded upload = Expect(kUpload, {100, 50, 10, 10, 20, 20, 0xFF336699}, {});
  CEcho message(upload);
  ASSERT_TRUE(ClientStubSend(stub_, &message));
  ASSERT_TRUE(PumpUntil([&] { return invalidated_ == 1; }));
  EXPECT_TRUE(received_.empty());

  ASSERT_TRUE(ClientStubGetBitmap(stub_, &bitmap));
  SIZE size{};
  ASSERT_TRUE(GetBitmapSize(bitmap, &size));
  EXPECT_EQ(size.cx, 100);
  EXPECT_EQ(size.cy, 50);
  PKLOCKEDBITS bits{};
  ASSERT_TRUE(LockBitmapBits(bitmap, nullptr, &bits));
  // Rows are nPitch bytes apart and a pixel is 4 bytes, so (10, 10) lies at 10 * nPitch + 40. It
  // captures bits by reference and so serves the second lock too.
  auto pixel = [&](int x, int y) { return *reinterpret_cast<uint32_t*>(bits.pBits + y * bits.nPitch + x * 4); };
  // Right and bottom are exclusive: 10 to 19 is painted, 9 and 20 are not. The host fills its
  // whole bitmap with the colour, so the zeros prove that only the rectangle was copied.
  EXPECT_EQ(pixel(10, 10), 0xFF336699u);
  EXPECT_EQ(pixel(19, 19), 0xFF336699u);
  EXPECT_EQ(pixel(20, 20), 0u);
  EXPECT_EQ(pixel(9, 10), 0u);
  UnlockBitmapBits(bitmap);

  // A rectangle past the surface is cut to it.
  Decoded past = Expect(kUpload, {100, 50, 90, 40, 500, 500, 0xFF00FF00}, {});
  CEcho pastMessage(past);
  ASSERT_TRUE(ClientStubSend(stub_, &pastMessage));
  ASSERT_TRUE(PumpUntil([&] { return invalidated_ == 2; }));
  ASSERT_TRUE(ClientStubGetBitmap(stub_, &bitmap));
  ASSERT_TRUE(LockBitmapBits(bitmap, nullptr, &bits));
  // Of the rectangle from (90, 40) to (500, 500), a 100 x 50 surface keeps columns 90 to 99 and
  // rows 40 to 49. So (99, 49) is its last pixel and (89, 49) lies just outside.
  EXPECT_EQ(pixel(99, 49), 0xFF00FF00u);
  EXPECT_EQ(pixel(89, 49), 0u);
  UnlockBitmapBits(bitmap);
}

TEST_F(RenderChannel, ResizeAndCreateFailedReachTheOtherSide) {
  ASSERT_TRUE(ClientStubResize(stub_, 321, 123));
  ASSERT_TRUE(PumpUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(received_[0], Expect(kResized, {321, 123}, {}));

  // The host answers this with a creation failure instead of an echo. It must arrive through
  // OnNotify, so received_ stays at the one resize report.
  CFlashMsgEmpty fail(kFailCreate);
  ASSERT_TRUE(ClientStubSend(stub_, &fail));
  ASSERT_TRUE(PumpUntil([&] { return notified_ == 1; }));
  EXPECT_EQ(received_.size(), 1u);
}

// A host that dies is started again and OnConnected fires once more; the new host serves as the first did.
TEST_F(RenderChannel, KilledHostIsStartedAgain) {
  DWORD first = ClientStubHostProcessId(stub_);
  ASSERT_NE(first, 0u);
  // SIGKILL cannot be caught, so the host has no chance to close its channel in an orderly way.
  ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(PumpUntil([&] { return connected_ == 2; }));
  EXPECT_NE(ClientStubHostProcessId(stub_), first);

  CFlashMsgEmpty play(FLASHMSG_PLAY);
  ASSERT_TRUE(ClientStubSend(stub_, &play));
  ASSERT_TRUE(PumpUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(received_[0], Expect(FLASHMSG_PLAY, {}, {}));
}

constexpr uid_t kNobody = 65534;

// The channel socket named on the host's command line ("/paintchannel=2,<path>").
std::string ChannelPathOf(DWORD pid) {
  // The kernel separates the arguments in cmdline with zero bytes, so the whole file is read as
  // binary into one string.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "/paintchannel=2,";
  size_t at = all.find(key);
  // Building from c_str() stops at the first zero byte, which ends the path at the end of its
  // argument. An absent key gives an empty path, which the caller asserts against.
  return at == std::string::npos ? "" : std::string(all.c_str() + at + key.size());
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating zero when it fits. A longer path is cut so that the last byte keeps the
  // zero from the initialization.
  memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof(addr.sun_path) - 1));
  return addr;
}

// A process of another user reaching the client's socket (the test opens the folder to it) is turned away, and
// the host keeps its channel.
TEST_F(RenderChannel, PeerOfAnotherUserIsRefusedByTheClient) {
  if (geteuid() != 0)
    GTEST_SKIP() << "switching to nobody needs root";
  std::string path = ChannelPathOf(ClientStubHostProcessId(stub_));
  ASSERT_FALSE(path.empty());
  std::string dir = path.substr(0, path.rfind('/'));
  // Others may now pass through the folder, and connecting needs write permission on the socket.
  // Without both, the child would fail in connect and never reach the client's own check.
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  // The folders above are private to us; the child reaches the socket's own folder through a descriptor.
  int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  pid_t child = fork();
  if (child == 0) {
    // The group changes first, since after setuid the process may no longer change it. The child
    // leaves through _exit so that it runs none of the parent's test code or exit handlers.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
      _exit(10);
    int sock = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr = AddressOf("/proc/self/fd/" + std::to_string(dirFd) + "/channel");
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      _exit(11);
    char buf[16];
    _exit(recv(sock, buf, sizeof(buf), 0) == 0 ? 0 : 12);  // 0: closed by the client
  }
  int status = -1;
  // This thread pumps no messages while it waits, so the client has to turn the peer away without
  // the message loop.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  chmod(dir.c_str(), 0700);
  close(dirFd);

  CFlashMsgEmpty play(FLASHMSG_PLAY);
  ASSERT_TRUE(ClientStubSend(stub_, &play));
  ASSERT_TRUE(PumpUntil([&] { return !received_.empty(); }));
  // Still 1: the echo came from the first host over its first connection, not from one started
  // again.
  EXPECT_EQ(connected_, 1);
}

// The service side refuses a client of another user.
TEST(RenderChannelPeer, ServiceRefusesClientOfAnotherUser) {
  // The roles are swapped here: the child listens as the other user, and this process connects to
  // it as the service.
  if (geteuid() != 0)
    GTEST_SKIP() << "switching to nobody needs root";
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/peerXXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // mkdtemp makes the folder for its owner only, and the child must create its socket in it after
  // giving up root.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  std::string path = dir + "/s";
  int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  // The child writes one byte once it listens, so the service does not try to connect before the
  // socket exists.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
      _exit(10);
    int sock = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr = AddressOf("/proc/self/fd/" + std::to_string(dirFd) + "/s");
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(sock, 1) != 0)
      _exit(11);
    (void)!write(ready[1], "r", 1);
    int conn = accept(sock, nullptr, nullptr);
    char buf[16];
    _exit(conn >= 0 && recv(conn, buf, sizeof(buf), 0) == 0 ? 0 : 12);
  }
  // With the parent's write end closed, a child that exits early makes the read return 0 and the
  // assertion fail, instead of blocking for ever.
  close(ready[1]);
  close(dirFd);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // The factory must not be reached: the refusal has to come before any callbacks are asked for.
  ASSERT_TRUE(CreateServerChannel("FlashService", 2, [](ServerChannel*) -> const FlashHostCallbacks* {
    ADD_FAILURE() << "a connection was made";
    return nullptr;
  }));
  std::wstring line = L"host /paintchannel=2," + std::wstring(path.begin(), path.end());
  EXPECT_FALSE(InitServerByCommandLine(2, line.c_str()));
  DestroyServerChannel(2);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The socket file goes first, because rmdir removes only an empty folder.
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// Reading is bounded: past the end and oversized strings fail, and stay failed.
TEST(RenderChannelSerialize, ReaderRefusesShortAndOversizedFields) {
  CRenderWriter writer;
  WriteSerialize(&writer, 7);
  WriteSerialize(&writer, L"ab");
  const auto& bytes = writer.Bytes();
  // cut is how many bytes the reader may see. With 6 the number is whole but the string's length
  // is not; with 3 even the number is short, and the string read after it must fail as well.
  struct Case {
    size_t cut;
    bool intOk, stringOk;
  } cases[] = {{bytes.size(), true, true}, {bytes.size() - 1, true, false}, {6, true, false}, {3, false, false}};
  for (const auto& c : cases) {
    CRenderReader reader(bytes.data(), c.cut);
    int v = 0;
    const wchar_t* s = nullptr;
    EXPECT_EQ(ReadSerialize(&reader, &v), c.intOk) << c.cut;
    EXPECT_EQ(ReadSerialize(&reader, &s), c.stringOk) << c.cut;
    EXPECT_EQ(reader.Failed(), !c.stringOk) << c.cut;
  }

  // The length is little-endian, 0x00010001, one more than the limit, with only four bytes behind
  // it.
  uint8_t huge[8] = {0x01, 0x00, 0x01, 0x00};  // 65,537 units claimed
  CRenderReader reader(huge, sizeof(huge));
  const wchar_t* s = nullptr;
  EXPECT_FALSE(ReadSerialize(&reader, &s));

  std::wstring tooLong(kRenderMaxStringUnits + 1, L'x');
  CRenderWriter big;
  // The writer reports the oversized string through Failed(), which is checked after the call.
  big.PutString(tooLong.c_str());
  EXPECT_TRUE(big.Failed());
}

}  // namespace
