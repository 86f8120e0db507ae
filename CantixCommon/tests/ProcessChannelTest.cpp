// The call channel end to end, with the companion stand-in started from our program folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/IProcessCallback.h>
#include <CantixCommon/IProcessCaller.h>
#include <CantixCommon/IProcessHost.h>
#include <CantixCommon/SharedInstance.h>
#include <win/com.h>
#include <win/process.h>

#include "channel/ChannelFrame.h"

namespace {

IProcessCaller* NewCaller() {
  return static_cast<IProcessCaller*>(melodex::CreateInstance("ProcessCaller"));
}

// Records what the companion asked; answers "pong:<request>".
class RecordingSink : public IProcessCallback {
 public:
  void OnCall(const char* request, char** reply) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_seen.push_back(request);
    if (reply) {
      std::string text = std::string("pong:") + request;
      *reply = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
      memcpy(*reply, text.c_str(), text.size() + 1);
    }
    m_changed.notify_all();
  }
  // Waits (real time, bounded) until `text` was seen.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(20), [&] {
      for (const auto& s : m_seen)
        if (s == text)
          return true;
      return false;
    });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_seen;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_seen;
};

struct CallResult {
  bool ok = false;
  std::string text;
};

CallResult CallFor(IProcessCaller* caller, const char* data) {
  CallResult r;
  char* text = nullptr;
  r.ok = caller->Call(data, &text);
  if (text) {
    r.text = text;
    CoTaskMemFree(text);
  }
  return r;
}

pid_t CompanionPid(IProcessCaller* caller) {
  CallResult r = CallFor(caller, "pid");
  return r.ok ? pid_t(std::stol(r.text)) : 0;
}

// The companion programs we started that still run (the child watcher reaps them when they end).
std::vector<DWORD> RunningCompanions() {
  std::vector<DWORD> found;
  for (const auto& p : win::ListProcesses())
    if (p.ppid == DWORD(getpid()) && win::ProcessNameMatches(p.exeName, L"MelodexExternal"))
      found.push_back(p.pid);
  return found;
}

bool WaitUntilNoCompanion() {
  for (int i = 0; i < 2000 && !RunningCompanions().empty(); ++i)
    usleep(5000);
  return RunningCompanions().empty();
}

struct CallerFixture : ::testing::Test {
  RecordingSink sink;
  IProcessCaller* caller = nullptr;
  int id = 0;
  void SetUp() override {
    caller = NewCaller();
    ASSERT_NE(caller, nullptr);
    caller->Init(L"/music/\u4e2d\u6587.mp3", &sink, &id);
  }
  void TearDown() override {
    if (caller)
      caller->Release();
    EXPECT_TRUE(WaitUntilNoCompanion());  // the last caller's close ends the companion
  }
};

TEST_F(CallerFixture, CallAnsweredTrueGivesTheResultText) {
  CallResult r = CallFor(caller, "hello \xe4\xb8\xad");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "hello \xe4\xb8\xad");
  EXPECT_EQ(RunningCompanions().size(), 1u);
  // Without a result wanted the call succeeds once the data is out.
  EXPECT_TRUE(caller->Call("no answer read", nullptr));
  EXPECT_TRUE(CallFor(caller, "again").ok);
  EXPECT_EQ(RunningCompanions().size(), 1u);  // one companion serves every call of the channel
}

TEST_F(CallerFixture, CallAnsweredFalseFailsAndClosesButALaterCallStartsOver) {
  const pid_t first = CompanionPid(caller);
  ASSERT_NE(first, 0);
  CallResult r = CallFor(caller, "fail");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.empty());
  // The close stopped the monitor (the sink hears "quit") and left the channel; the companion went with it.
  EXPECT_TRUE(sink.WaitFor("quit"));
  EXPECT_TRUE(WaitUntilNoCompanion());
  const pid_t second = CompanionPid(caller);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
}

TEST_F(CallerFixture, CallWithoutDataSendsQuitAndReportsFalse) {
  EXPECT_FALSE(caller->Call(nullptr, nullptr));  // no companion runs: nobody to tell
  ASSERT_TRUE(CallFor(caller, "x").ok);
  EXPECT_FALSE(caller->Call(nullptr, nullptr));
  EXPECT_TRUE(CallFor(caller, "still served").ok);  // a stop call does not close the caller
}

TEST_F(CallerFixture, CallbacksReachTheSinkAndTheReplyGoesBack) {
  CallResult r = CallFor(caller, "callback:ping");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "pong:ping");
  r = CallFor(caller, "callback:second");
  EXPECT_EQ(r.text, "pong:second");
  EXPECT_EQ(sink.Seen(), (std::vector<std::string>{"ping", "second"}));
}

TEST_F(CallerFixture, OversizeDataIsRefusedBeforeAnythingStarts) {
  std::string big(melodex::channel::kMaxFrameLength, 'z');
  EXPECT_FALSE(caller->Call(big.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(RunningCompanions().empty());
  EXPECT_TRUE(CallFor(caller, "small").ok);
}

struct MidCallCase {
  const char* name;
  bool killedByUs;  // else the companion ends by itself in the middle of the call
};

class CompanionEndsMidCall : public CallerFixture, public ::testing::WithParamInterface<MidCallCase> {};

TEST_P(CompanionEndsMidCall, CallFailsWithoutHangAndTheNextStartsOver) {
  const pid_t first = CompanionPid(caller);
  ASSERT_NE(first, 0);
  std::atomic<bool> done{false};
  CallResult r;
  std::thread call([&] {
    r = CallFor(caller, GetParam().killedByUs ? "hang" : "exit");
    done = true;
  });
  if (GetParam().killedByUs) {
    ASSERT_TRUE(sink.WaitFor("hanging"));  // the companion is inside the call now
    ASSERT_EQ(kill(first, SIGKILL), 0);
  }
  call.join();  // no time-out here: a hang is the fault under test, and CTest bounds the run
  EXPECT_TRUE(done);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(sink.WaitFor("quit"));  // the monitor saw it end (or the close stopped it)
  const pid_t second = CompanionPid(caller);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         CompanionEndsMidCall,
                         ::testing::Values(MidCallCase{"Killed", true}, MidCallCase{"Exits", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessCaller, CallersOfOneIdShareTheCompanion) {
  IProcessCaller* a = NewCaller();
  IProcessCaller* b = NewCaller();
  int idA = 0;
  a->Init(L"a.mp3", nullptr, &idA);
  EXPECT_GE(idA, 1);
  int idB = idA;
  b->Init(L"b.mp3", nullptr, &idB);
  EXPECT_EQ(idB, idA);
  const pid_t pa = CompanionPid(a);
  ASSERT_NE(pa, 0);
  EXPECT_EQ(CompanionPid(b), pa);
  EXPECT_GE(a->Release(), 1);      // b still counts
  EXPECT_EQ(CompanionPid(b), pa);  // the companion stays while a caller of the channel remains
  b->Release();
  EXPECT_TRUE(WaitUntilNoCompanion());
}

TEST(ProcessCaller, UnregisteredOrNamelessCallerFails) {
  IProcessCaller* none = NewCaller();
  EXPECT_FALSE(none->Call("x", nullptr));  // never initialised
  none->Init(L"", nullptr, nullptr);
  EXPECT_FALSE(none->Call("x", nullptr));
  none->Release();
  EXPECT_TRUE(RunningCompanions().empty());
}

TEST(ProcessHost, StartAndStopJobsRecordTheirResult) {
  auto* host = static_cast<IProcessHost*>(melodex::CreateInstance("ProcessHost"));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetLastResult(), unsigned(-1));
  EXPECT_TRUE(host->StartClient());  // no caller yet: the job does nothing
  BoostAsyncThread::GetInstance()->PostTimeOut([] {}, 20000);
  EXPECT_EQ(host->GetLastResult(), unsigned(-1));
  EXPECT_TRUE(host->Init(L"vad"));
  EXPECT_FALSE(host->Init(L"vad"));
  EXPECT_TRUE(host->StartClient());
  EXPECT_TRUE(host->StopClient());
  ASSERT_EQ(BoostAsyncThread::GetInstance()->PostTimeOut([] {}, 20000), 1);
  EXPECT_EQ(host->GetLastResult(), 1u);
  EXPECT_EQ(RunningCompanions().size(), 1u);
  host->Release();
  BoostAsyncThread::GetInstance()->PostTimeOut([] {}, 20000);
  EXPECT_TRUE(WaitUntilNoCompanion());
}

}  // namespace
