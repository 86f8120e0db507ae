// A CGI request on a kept-alive connection reads its reply on the thread that started it, and the socket loop
// takes the connection back when that thread is done or gives up. Against a scripted server on 127.0.0.1:
// replies split into many writes, a peer that closes mid-reply or drops the kept-alive connection, a stop from
// another thread during the read, a silent server timed out on the manual clock, owners that stop or free the
// task from their callback. A request of the task manager's worker leaves its reply to the loop.
#include <gtest/gtest.h>
#include <ZLNetwork/CCgiTask.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CDLTaskMgr.h>
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/ITaskCallback.h>
#include <ZLNetwork/ITaskNotifier.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CantixCommon/LogSinkForTest.h>
#include <win/clock.h>

#include "CgiNotifier.h"
#include "EngineTestSupport.h"
#include "LoopbackSocket.h"

namespace ZLNetwork {
namespace {

using namespace std::chrono_literals;

void WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    at += static_cast<size_t>(n);
  }
}

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A keep-alive HTTP server whose replies the test scripts: the script runs on the server's thread for every
// request head received (numbered from 0 over all connections) with the socket to answer on; false closes that
// connection.
class ScriptedServer {
 public:
  using Script = std::function<bool(int fd, int request)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listen_ = zltest::ListenOnLoopback(&port_, 16);
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof(one));
    thread_.join();
    for (const Client& c : clients_)
      close(c.fd);
    close(listen_);
    close(stop_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() {
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
  }
  int requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

 private:
  struct Client {
    int fd;
    std::string in;
  };

  void Run() {
    for (;;) {
      std::vector<pollfd> fds{{stop_, POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const Client& c : clients_)
        fds.push_back({c.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0)
        continue;
      if (fds[0].revents)
        return;
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents)
          continue;
        Client& c = clients_[i - 2];
        char buf[4096];
        const ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
        bool keep = n > 0;
        if (keep)
          c.in.append(buf, static_cast<size_t>(n));
        for (size_t end; keep && (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
          c.in.erase(0, end + 4);
          int index;
          {
            std::lock_guard<std::mutex> hold(lock_);
            index = requests_++;
          }
          keep = script_(c.fd, index);
        }
        if (!keep) {
          close(c.fd);
          c.fd = -1;
        }
      }
      clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.fd < 0; }),
                     clients_.end());
      if (fds[1].revents & POLLIN) {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd >= 0) {
          clients_.push_back({fd, std::string()});
          std::lock_guard<std::mutex> hold(lock_);
          ++connections_;
        }
      }
    }
  }

  Script script_;
  uint16_t port_ = 0;
  int listen_ = -1;
  int stop_ = -1;
  std::vector<Client> clients_;
  std::mutex lock_;
  int connections_ = 0;
  int requests_ = 0;
  std::thread thread_;
};

using cgitest::Notifier;
using cgitest::Outcome;

class CgiReadHereTest : public ::testing::Test {
 protected:
  // A task for `url`; `readFor` long enough that a loaded machine cannot make the starting thread give up.
  std::unique_ptr<CCgiTask> Task(std::chrono::microseconds readFor = 30s) {
    auto task = std::make_unique<CCgiTask>(&notifier_, ++taskId_, &manager_);
    task->m_readHereFor = readFor;
    return task;
  }
  // One request to its result.
  Outcome Get(const std::string& url) {
    CgiRequest request;
    request.url = url;
    const size_t before = notifier_.Count();
    auto task = Task();
    EXPECT_EQ(task->Start(request, true), 0);
    EXPECT_TRUE(notifier_.Wait(before + 1));
    EXPECT_EQ(task->Stop(), 0);
    return notifier_.Last();
  }

  CConnectionMgr manager_;
  Notifier notifier_;
  uint32_t taskId_ = 0;
};

TEST_F(CgiReadHereTest, AReplySplitIntoManyWritesIsReadWholeOnTheStartingThread) {
  const struct {
    const char* name;
    std::string head;
    std::string body;  // on the wire, written a byte at a time after the head was delivered
    std::string expected;
  } rows[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 26\r\n\r\n", "abcdefghijklmnopqrstuvwxyz",
       "abcdefghijklmnopqrstuvwxyz"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "a\r\n0123456789\r\n5;x=1\r\nabcde\r\n0\r\n\r\n", "0123456789abcde"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server([&](int fd, int request) {
      if (request == 0) {
        WriteAll(fd, Reply("first"));
        return true;
      }
      WriteAll(fd, row.head);
      // Until the head has been handed on: the body surely arrives in later reads.
      EXPECT_TRUE(notifier_.WaitHeads(3 * static_cast<int>(&row - rows) + 2));
      for (char ch : row.body)
        WriteAll(fd, std::string(1, ch));
      return true;
    });
    EXPECT_EQ(Get(server.Url("/one")).body, "first");

    CgiRequest request;
    request.url = server.Url("/two");
    const size_t before = notifier_.Count();
    auto task = Task();
    ASSERT_EQ(task->Start(request, true), 0);
    ASSERT_EQ(notifier_.Count(), before + 1) << "the result came within Start";
    const Outcome o = notifier_.Last();
    EXPECT_EQ(o.result, kCgiOk);
    EXPECT_EQ(o.body, row.expected);
    EXPECT_EQ(o.thread, std::this_thread::get_id());
    EXPECT_EQ(task->Stop(), 0);
    // The loop has the connection back: a third request goes out on it.
    EXPECT_EQ(Get(server.Url("/three")).result, kCgiOk);
    EXPECT_EQ(server.connections(), 1);
  }
}

TEST_F(CgiReadHereTest, APeerThatClosesDuringTheReadOrDropsTheConnectionIsRetried) {
  const struct {
    const char* name;
    // What request n gets: "full", "short" (half the body, then closed), "close" (closed unanswered),
    // "full+close" (answered, then closed although the reply allowed keep-alive). The last one repeats.
    std::vector<const char*> replies;
    int result;
    int requests;
  } rows[] = {
      {"closed mid-reply", {"full", "short", "full"}, kCgiOk, 3},
      {"closed unanswered", {"full", "close", "full"}, kCgiOk, 3},
      {"kept-alive connection dropped", {"full+close", "full"}, kCgiOk, 2},
      {"closed mid-reply every time", {"full", "short"}, kCgiClosedInResponse, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server([&](int fd, int request) {
      const std::string what = row.replies[std::min<size_t>(request, row.replies.size() - 1)];
      if (what == "short")
        WriteAll(fd, Reply("0123456789").substr(0, Reply("0123456789").size() - 5));
      else if (what != "close")
        WriteAll(fd, Reply("0123456789"));
      return what == "full";
    });
    EXPECT_EQ(Get(server.Url("/one")).result, kCgiOk);
    const Outcome o = Get(server.Url("/two"));
    EXPECT_EQ(o.result, row.result);
    if (row.result == kCgiOk) {
      EXPECT_EQ(o.body, "0123456789");
    }
    EXPECT_EQ(server.requests(), row.requests);
  }
}

TEST_F(CgiReadHereTest, AStopFromAnotherThreadDuringTheReadDeliversNothingAndFreesTheConnection) {
  std::mutex lock;
  std::condition_variable cv;
  bool asked = false, stopped = false;
  ScriptedServer server([&](int fd, int request) {
    if (request == 1) {
      std::unique_lock<std::mutex> hold(lock);
      asked = true;
      cv.notify_all();
      EXPECT_TRUE(cv.wait_for(hold, 20s, [&] { return stopped; }));
    }
    WriteAll(fd, Reply("body" + std::to_string(request)));
    return true;
  });
  EXPECT_EQ(Get(server.Url("/one")).body, "body0");

  auto task = Task();
  std::thread stopper([&] {
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(cv.wait_for(hold, 20s, [&] { return asked; }));
    EXPECT_EQ(task->Stop(), 9) << "stopped before the result";
    stopped = true;
    cv.notify_all();
  });
  CgiRequest request;
  request.url = server.Url("/two");
  const size_t before = notifier_.Count();
  EXPECT_EQ(task->Start(request, true), 0);
  stopper.join();
  EXPECT_FALSE(notifier_.Wait(before + 1, 100ms)) << "a stopped task delivers nothing";
  EXPECT_EQ(task->Stop(), 0) << "its reply was read to the end";
  EXPECT_EQ(Get(server.Url("/three")).body, "body2");
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(CgiReadHereTest, WhileAnotherConnectionIsInUseTheLoopReadsTheReply) {
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  ScriptedServer slow([&](int fd, int) {
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(cv.wait_for(hold, 20s, [&] { return release; }));
    WriteAll(fd, Reply("slow"));
    return true;
  });
  ScriptedServer quick([&](int fd, int) {
    WriteAll(fd, Reply("quick"));
    return true;
  });
  EXPECT_EQ(Get(quick.Url("/one")).body, "quick");

  CgiRequest held;
  held.url = slow.Url("/held");
  auto heldTask = Task();
  ASSERT_EQ(heldTask->Start(held, true), 0);
  // The kept-alive request goes out while the other one is in flight: its thread does not wait for the reply.
  const Outcome o = Get(quick.Url("/two"));
  EXPECT_EQ(o.body, "quick");
  EXPECT_NE(o.thread, std::this_thread::get_id());
  EXPECT_EQ(quick.connections(), 1);
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(notifier_.Wait(3));
  EXPECT_EQ(notifier_.Last().body, "slow");
  EXPECT_EQ(heldTask->Stop(), 0);
}

TEST_F(CgiReadHereTest, AServerSlowerThanTheReadingTimeKeepsItsRepliesWithTheLoop) {
  ScriptedServer server([&](int fd, int request) {
    // Far longer than the task reads for: a loaded machine only makes the replies later still.
    if (request < 2)
      std::this_thread::sleep_for(50ms);
    WriteAll(fd, Reply("body"));
    return true;
  });
  auto run = [&](const std::string& path) {
    CgiRequest request;
    request.url = server.Url(path);
    const size_t before = notifier_.Count();
    auto task = Task(1ms);
    EXPECT_EQ(task->Start(request, true), 0);
    EXPECT_TRUE(notifier_.Wait(before + 1));
    EXPECT_EQ(task->Stop(), 0);
    return notifier_.Last();
  };
  EXPECT_EQ(run("/slow").body, "body");
  EXPECT_EQ(run("/slow-again").body, "body");
  const Outcome o = run("/after");
  EXPECT_EQ(o.body, "body");
  EXPECT_NE(o.thread, std::this_thread::get_id()) << "the last two replies took longer than the task would read";
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(CgiReadHereTest, ASilentServerTimesOutOnTheManualClockAfterTheLoopTookTheConnectionBack) {
  struct RealClockAgain {
    ~RealClockAgain() { win::SetClock(nullptr); }
  } restore;
  win::ManualClock& clock = win::InstallManualClock(win::NowMs());
  ScriptedServer server([&](int fd, int request) {
    if (request == 0)
      WriteAll(fd, Reply("first"));
    return true;
  });
  EXPECT_EQ(Get(server.Url("/one")).result, kCgiOk);

  auto task = Task(5ms);
  task->m_timeout = 1000;
  CgiRequest request;
  request.url = server.Url("/two");
  const size_t before = notifier_.Count();
  ASSERT_EQ(task->Start(request, true), 0) << "Start gives the socket back when its reading time is up";
  EXPECT_EQ(notifier_.Count(), before);
  // The start and its two retries each wait out the time-out, none of them answered.
  for (int i = 0; i < 1000 && !notifier_.Wait(before + 1, 5ms); ++i)
    clock.Advance(200);
  ASSERT_EQ(notifier_.Count(), before + 1);
  EXPECT_EQ(notifier_.Last().result, kCgiTimeout);
  EXPECT_EQ(server.requests(), 4);
  EXPECT_EQ(task->Stop(), 0);
}

TEST_F(CgiReadHereTest, AnOwnerThatStopsOrFreesTheTaskFromItsCallbackWithinStartIsSafe) {
  ScriptedServer server([&](int fd, int request) {
    WriteAll(fd, Reply("body" + std::to_string(request)));
    return true;
  });
  EXPECT_EQ(Get(server.Url("/one")).body, "body0");

  // The owner's callback runs on this thread beneath Start, and ends the task there as an owner may.
  struct Owner : ITaskNotifier {
    void NotifyTask(uint32_t, StreamParam& notification) override {
      StreamParam n(notification);
      uint32_t id = 0;
      int32_t type = 0, result = -1;
      n >> id >> type >> result;
      if (type != 3)
        return;
      results.push_back(result);
      threads.push_back(std::this_thread::get_id());
      if (free)
        task.reset();
      else
        stopAnswer = task->Stop();
    }
    std::unique_ptr<CCgiTask> task;
    bool free = false;
    int stopAnswer = -1;
    std::vector<int> results;
    std::vector<std::thread::id> threads;
  };
  for (bool free : {false, true}) {
    SCOPED_TRACE(free ? "freed" : "stopped");
    Owner owner;
    owner.free = free;
    owner.task = std::make_unique<CCgiTask>(&owner, ++taskId_, &manager_);
    owner.task->m_readHereFor = 30s;
    CgiRequest request;
    request.url = server.Url("/owned");
    CCgiTask* task = owner.task.get();
    ASSERT_EQ(task->Start(request, true), 0);
    ASSERT_EQ(owner.results.size(), 1u) << "the result came within Start";
    EXPECT_EQ(owner.results[0], kCgiOk);
    EXPECT_EQ(owner.threads[0], std::this_thread::get_id());
    EXPECT_EQ(owner.task == nullptr, free);
    if (!free) {
      EXPECT_EQ(owner.stopAnswer, 0) << "a stop from the callback finds the result delivered";
    }
    // The socket went back to the loop: the next request goes out on the same connection.
    EXPECT_EQ(Get(server.Url("/after")).result, kCgiOk);
  }
  EXPECT_EQ(server.connections(), 1);
}

// The client's own road: CGI commands queued with the task manager through the command entry, the owner
// removing each task and queueing the next request from inside its callback, as the report and protocol owners
// do. No reply is read (nor its owner called) beneath a command the worker runs: the owner's remove is a later
// command of the same queue and finds the task complete.
struct ChainOwner : ITaskCallback {
  void OnTaskNotify(StreamParam& n) override { Take(n); }
  void OnTaskNotify2(char* data, int length) override {
    StreamParam n(data, static_cast<size_t>(length));
    Take(n);
  }
  void Take(StreamParam& n) {
    uint32_t id = 0;
    int32_t type = 0, result = -1, status = 0;
    std::vector<char> body;
    n >> id >> type;
    if (type != 3)
      return;
    n >> result >> status >> body;
    StreamParam remove = enginetest::Cmd(CDownload::kCgiRemove);
    remove << id;
    engine->DownloadControl(remove);
    if (--left > 0)
      Get();
    // Counted last: a test that saw the count may set up the next chain.
    std::lock_guard<std::mutex> hold(lock);
    got.push_back({id, result, std::string(body.begin(), body.end())});
  }
  void Get() {
    StreamParam get = enginetest::Cmd(CDownload::kCgiGet);
    get << std::wstring(url.begin(), url.end()) << std::wstring() << int32_t(0);
    engine->DownloadControl(get);
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return got.size();
  }
  struct Got {
    uint32_t id;
    int result;
    std::string body;
  };
  std::mutex lock;
  std::vector<Got> got;
  std::atomic<int> left{0};
  std::string url;
  CDownload* engine = nullptr;
};

// What a chain of requests left behind: the owner's results, the threads that routed heads and results (the
// first is the worker's, from a refused URL), whether every task is gone, the connections the server saw.
struct ChainRun {
  std::vector<ChainOwner::Got> got;
  std::vector<DWORD> routed;
  bool gone = false;
  int connections = 0;
};

// Parameter: results called on an engine thread (true) or posted to the loading thread (false).
class TaskManagerCgiTest : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr int kRequests = 20;

  void SetUp() override {
    melodex::SetLogSinkForTest([this](unsigned long, const std::wstring& line) {
      if (line.find(L"TaskCallback: Call OnTaskNotify") == std::wstring::npos)
        return;
      std::lock_guard<std::mutex> hold(lock_);
      routed_.push_back(GetCurrentThreadId());
    });
  }
  void TearDown() override {
    CDownload(nullptr).DownloadControl(enginetest::Cmd(CDownload::kQuit));
    melodex::SetLogSinkForTest(nullptr);
  }
  // A chain of requests on one kept-alive connection, each task removed by its owner from the callback and the
  // next request queued there.
  void RunChain(bool notify2, ChainRun* run) {
    ScriptedServer server([&](int fd, int) {
      WriteAll(fd, Reply("answer"));
      return true;
    });
    ChainOwner owner;
    CDownload engine(&owner);
    owner.engine = &engine;
    if (notify2)
      engine.DownloadControl(enginetest::Cmd(CDownload::kUseNotify2));
    // A refused URL is answered by the worker itself, within the command: that names the worker's thread.
    owner.url = "ftp://refused/";
    owner.left = 1;
    owner.Get();
    ASSERT_TRUE(enginetest::PumpUntil([&] { return owner.Count() == 1; }, 20000));

    owner.url = server.Url("/cgi?n");
    owner.left = kRequests;
    owner.Get();
    ASSERT_TRUE(enginetest::PumpUntil([&] { return owner.Count() == 1u + kRequests; }, 20000));
    // Each remove came after its task's result: every task is gone from the manager.
    run->gone = enginetest::PumpUntil([&] {
      for (const ChainOwner::Got& g : owner.got)
        if (CDLTaskMgr::Instance()->CgiFindTaskByID(g.id))
          return false;
      return true;
    }, 20000);
    run->got = owner.got;
    run->connections = server.connections();
    std::lock_guard<std::mutex> hold(lock_);
    run->routed = routed_;
  }

  std::mutex lock_;
  std::vector<DWORD> routed_;
};

TEST_P(TaskManagerCgiTest, ResultsComeFromTheLoopAndTheOwnerRemovesTheTask) {
  ChainRun run;
  RunChain(GetParam(), &run);
  if (HasFatalFailure())
    return;
  EXPECT_EQ(run.got[0].result, kCgiBadUrl);
  for (size_t i = 1; i < run.got.size(); ++i) {
    EXPECT_EQ(run.got[i].result, kCgiOk) << i;
    EXPECT_EQ(run.got[i].body, "answer") << i;
  }
  // A head and a result for each request, none routed from the worker's thread.
  ASSERT_EQ(run.routed.size(), 1u + 2 * kRequests);
  for (size_t i = 1; i < run.routed.size(); ++i)
    EXPECT_NE(run.routed[i], run.routed[0]) << "request " << i << " was answered beneath the worker's command";
  EXPECT_TRUE(run.gone);
  EXPECT_EQ(run.connections, 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, TaskManagerCgiTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("CalledOnAnEngineThread")
                                             : std::string("PostedToTheLoadingThread");
                         });

}  // namespace
}  // namespace ZLNetwork
