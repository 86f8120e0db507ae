// Frames of the call channel and the companion side's callee, in this process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <CantixCommon/IProcessCallee.h>
#include <CantixCommon/IProcessReader.h>
#include <CantixCommon/IProcessWriter.h>
#include <CantixCommon/SharedInstance.h>
#include <win/com.h>
#include <win/thread.h>
#include <win/window.h>

#include "channel/ChannelFrame.h"

namespace {

using melodex::channel::HandleOf;
using melodex::channel::kMaxFrameLength;

IProcessCallee* NewCallee() {
  return static_cast<IProcessCallee*>(melodex::CreateInstance("ProcessCallee"));
}

// A reader on one end of a socketpair and a writer on the other, made by the callee as the companion would.
struct FramePair {
  IProcessCallee* callee = NewCallee();
  IProcessReader* reader = nullptr;
  IProcessWriter* writer = nullptr;
  int raw = -1;  // a second descriptor on the reader's peer, for bytes the writer would never send
  FramePair() {
    int a[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
    raw = dup(a[1]);
    EXPECT_TRUE(callee->OpenChannel(&reader, &writer, HandleOf(a[0]), HandleOf(a[1])));
  }
  ~FramePair() {
    reader->Release();
    writer->Release();
    callee->Release();
    close(raw);
  }
  std::string ReadText() {
    char* text = nullptr;
    if (!reader->Read(&text))
      return "<failed>";
    std::string out = text;
    CoTaskMemFree(text);
    return out;
  }
};

TEST(ProcessChannelFrame, TextsRoundTripWithTheirLengthAndTerminator) {
  FramePair pair;
  for (const char* text : {"", "quit", "{\n\t\"file\" : \"\xe4\xb8\xad.mp3\"\n}\n"}) {
    ASSERT_TRUE(pair.writer->Write(text));
    EXPECT_EQ(pair.ReadText(), text);
  }
  // The wire form: little-endian length of text + 1, the text, its zero byte; read in as many pieces as come.
  const unsigned char frame[] = {3, 0, 0, 0, 'o', 'k', 0};
  for (unsigned char byte : frame)
    ASSERT_EQ(write(pair.raw, &byte, 1), 1);
  EXPECT_EQ(pair.ReadText(), "ok");
}

TEST(ProcessChannelFrame, OversizeAndEmptyLengthsAreRefused) {
  struct Case {
    uint32_t length;
    bool taken;
  };
  const Case cases[] = {{kMaxFrameLength + 1, false}, {0xFFFFFFFFu, false}, {0, false}};
  for (const Case& c : cases) {
    FramePair pair;
    const unsigned char head[] = {static_cast<unsigned char>(c.length), static_cast<unsigned char>(c.length >> 8),
                                  static_cast<unsigned char>(c.length >> 16),
                                  static_cast<unsigned char>(c.length >> 24)};
    ASSERT_EQ(write(pair.raw, head, 4), 4);
    char* text = reinterpret_cast<char*>(1);
    EXPECT_FALSE(pair.reader->Read(&text)) << c.length;
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
  }
  FramePair pair;
  std::string big(kMaxFrameLength, 'x');  // its frame would be one byte over the cap
  EXPECT_FALSE(pair.writer->Write(big.c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(ProcessChannelFrame, FrameAtTheCapPasses) {
  FramePair pair;
  std::string big(kMaxFrameLength - 1, 'y');
  std::thread writer([&] { EXPECT_TRUE(pair.writer->Write(big.c_str())); });
  char* text = nullptr;
  ASSERT_TRUE(pair.reader->Read(&text));
  writer.join();
  EXPECT_EQ(strlen(text), big.size());
  CoTaskMemFree(text);
}

TEST(ProcessChannelFrame, CutShortFrameAndGonePeerFail) {
  FramePair pair;
  const unsigned char partial[] = {10, 0, 0, 0, 'a', 'b'};
  ASSERT_EQ(write(pair.raw, partial, sizeof(partial)), ssize_t(sizeof(partial)));
  close(pair.raw);
  pair.raw = -1;
  pair.writer->Attach(nullptr);  // closes the writer's descriptor: the peer is gone
  char* text = nullptr;
  EXPECT_FALSE(pair.reader->Read(&text));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
}

TEST(ProcessChannelFrame, ReadsCheckWhoWroteEveryPiece) {
  int ours = -1, theirs = -1;
  ASSERT_TRUE(melodex::channel::MakeSocketPair(&ours, &theirs));
  ASSERT_TRUE(melodex::channel::WriteFrame(theirs, std::string("from us")));
  ASSERT_TRUE(melodex::channel::WriteFrame(theirs, std::string("again")));
  const melodex::channel::Peer self{getpid(), getuid()};
  const melodex::channel::Peer other{getpid() + 1, getuid()};
  char* text = nullptr;
  ASSERT_TRUE(melodex::channel::ReadFrame(ours, &text, &self));
  EXPECT_STREQ(text, "from us");
  CoTaskMemFree(text);
  EXPECT_FALSE(melodex::channel::ReadFrame(ours, &text, &other));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // SO_PEERCRED names the process that made the pair: us.
  EXPECT_TRUE(melodex::channel::PeerOfSocketIs(theirs, getpid(), getuid()));
  EXPECT_FALSE(melodex::channel::PeerOfSocketIs(theirs, getppid(), getuid()));
  close(ours);
  close(theirs);
}

TEST(ProcessCallee, WaitForCallEndsAtOnceOnQuit) {
  IProcessCallee* callee = NewCallee();
  ASSERT_NE(callee, nullptr);
  EXPECT_FALSE(callee->StopWaiting());  // nobody waits yet
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 5, 6));  // never taken as a call
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0));
  IProcessReader* reader = nullptr;
  IProcessWriter* writer = nullptr;
  EXPECT_FALSE(callee->WaitForCall(&reader, &writer));
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(writer, nullptr);
  callee->Release();
}

TEST(ProcessCallee, StopWaitingEndsAWaitOnAnotherThread) {
  IProcessCallee* callee = NewCallee();
  HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool got = true;
  std::thread waiter([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(waiting);
    IProcessReader* reader = nullptr;
    IProcessWriter* writer = nullptr;
    got = callee->WaitForCall(&reader, &writer);
  });
  ASSERT_EQ(WaitForSingleObject(waiting, INFINITE), WAIT_OBJECT_0);
  // The waiter records its id as it enters the wait; ask until the post reaches it.
  while (!callee->StopWaiting())
    usleep(1000);
  waiter.join();
  EXPECT_FALSE(got);
  CloseHandle(waiting);
  callee->Release();
}

}  // namespace
