/*
 * Drives TCP connections against a loopback peer, first through the engine's commands and then
 * through single tasks. Commands return their own result at once, while the outcome of connecting,
 * sending and receiving comes later as notifications of kind 4 (connect), 5 (send), 6 (data) and 7
 * (closed). These come from other threads, so the tests wait for a number of them before looking
 * at their contents. The last test checks which connections the shared manager keeps.
 */
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/CTcpConnection.h>
#include <ZLNetwork/CTcpTask.h>
#include <ZLNetwork/ITaskNotifier.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "EngineTestSupport.h"
#include "LoopbackSocket.h"

using namespace ZLNetwork;
using namespace enginetest;

namespace {

// A loopback peer on a free port: echoes what it receives (or stays silent), and closes a connection once it has
// echoed `closeAfter` bytes. One thread, stopped by the destructor.
class EchoPeer {
 public:
  // The thread starts last, after the listening socket, port and pipe are set, because Run uses
  // them at once. port() is therefore valid as soon as the constructor returns.
  explicit EchoPeer(bool echo = true, size_t closeAfter = 0) : m_echo(echo), m_closeAfter(closeAfter) {
    m_listen = zltest::ListenOnLoopback(&m_port, 8);
    if (pipe(m_stop) != 0)
      m_stop[0] = m_stop[1] = -1;
    m_thread = std::thread([this] { Run(); });
  }
  // One byte in the pipe wakes poll and ends Run. The join must come before the closes, since Run
  // uses these descriptors until it returns.
  ~EchoPeer() {
    char c = 0;
    if (write(m_stop[1], &c, 1) != 1)
      ADD_FAILURE() << "cannot stop the echo peer";
    m_thread.join();
    close(m_listen);
    close(m_stop[0]);
    close(m_stop[1]);
  }
  uint16_t port() const { return m_port; }

 private:
  void Run() {
    std::vector<std::pair<int, size_t>> clients;  // socket, bytes echoed
    for (;;) {
      // Rebuilt on every round: slot 0 is the stop pipe, slot 1 the listener, and client i sits in
      // slot i + 2.
      std::vector<pollfd> fds{{m_stop[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
      for (auto& c : clients)
        fds.push_back({c.first, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 1000) < 0)
        break;
      if (fds[0].revents)
        break;
      // A client accepted now has no slot yet, so the loop below runs over fds and not over
      // clients; the new one is polled from the next round.
      if (fds[1].revents & POLLIN)
        clients.push_back({accept(m_listen, nullptr, nullptr), 0});
      for (size_t i = 2; i < fds.size(); ++i) {
        // Tests for any event, not just POLLIN, so that a hang-up also reaches recv and gets the
        // socket closed.
        if (!fds[i].revents)
          continue;
        auto& c = clients[i - 2];
        char buf[65536];
        ssize_t got = recv(c.first, buf, sizeof(buf), 0);
        if (got > 0 && m_echo) {
          // send may take only part of the data, so it goes on from `at` until all is written or
          // the socket fails. MSG_NOSIGNAL keeps a connection closed by the task from ending the
          // test process with SIGPIPE.
          for (ssize_t at = 0; at < got;) {
            ssize_t put = send(c.first, buf + at, got - at, MSG_NOSIGNAL);
            if (put <= 0)
              break;
            at += put;
          }
          c.second += got;
        }
        // Ends the client on end of stream, on an error, or once enough was echoed. The count
        // grows only while echoing, so closeAfter has no effect on a silent peer.
        if (got <= 0 || (m_closeAfter && c.second >= m_closeAfter)) {
          close(c.first);
          // Only marked here and erased after the loop, because erasing at once would shift the
          // clients against their slots in fds.
          c.first = -1;
        }
      }
      clients.erase(std::remove_if(clients.begin(), clients.end(), [](auto& c) { return c.first < 0; }),
                    clients.end());
    }
    for (auto& c : clients)
      close(c.first);
  }

  bool m_echo;
  size_t m_closeAfter;
  int m_listen = -1;
  int m_stop[2] = {-1, -1};
  uint16_t m_port = 0;
  std::thread m_thread;
};

// One TCP notification taken apart.
struct Note {
  uint32_t requester = 0;
  uint32_t id = 0;
  int32_t kind = 0;
  // Starts at -1 so that a notification without a code is not taken for a success.
  int32_t code = -1;
  std::vector<char> bytes;
};

Note Parse(uint32_t requester, const char* data, size_t size) {
  StreamParam n(data, size);
  Note note;
  note.requester = requester;
  n >> note.id >> note.kind >> note.code;
  // Only data notifications with code 0 have their bytes read; a time-out of kind 6 with code 407
  // leaves them empty.
  if (note.kind == CTcpConnection::kKindData && note.code == 0)
    n >> note.bytes;
  return note;
}

// Records what a TCP task notifies.
struct Notes : ITaskNotifier {
  // Called from a connection's thread. Parse works on a stream of its own, so the caller's stream
  // is not consumed.
  void NotifyTask(uint32_t requester, StreamParam& n) override {
    std::lock_guard<std::mutex> hold(lock);
    got.push_back(Parse(requester, n.data(), n.size()));
    cv.notify_all();
  }
  // The count covers all notifications since the start, as nothing removes them: after WaitFor(1),
  // the next one is awaited with WaitFor(2).
  bool WaitFor(size_t count, int ms = 5000) {
    std::unique_lock<std::mutex> hold(lock);
    return cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return got.size() >= count; });
  }
  // Despite the name, this returns a copy and leaves the list as it is.
  std::vector<Note> Take() {
    std::lock_guard<std::mutex> hold(lock);
    return got;
  }
  std::mutex lock;
  std::condition_variable cv;
  std::vector<Note> got;
};

std::vector<char> Bytes(const std::string& text) {
  return std::vector<char>(text.begin(), text.end());
}

const uint32_t kTask = 100777;

TEST(TcpConnectionTest, EchoThroughTheEngineGivesKindsFourFiveSixSevenWithTheExactBytes) {
  // The payload below has exactly 11 bytes, so the peer closes right after echoing it, and that
  // close brings the kind 7 notification.
  EchoPeer peer(true, 11);
  Receiver receiver;
  CDownload d(&receiver);
  StreamParam s = Cmd(CDownload::kTcpConnect);
  s << std::wstring(L"127.0.0.1") << peer.port() << int32_t(0) << int32_t(0);
  StreamParam a = d.DownloadControl(s);
  int32_t result = -1;
  uint32_t id = 0;
  a >> result >> id;
  ASSERT_EQ(result, 0);
  // The first task id given by a new engine.
  EXPECT_EQ(id, 100001u);
  ASSERT_TRUE(PumpUntil([&] { return receiver.Count() >= 1; }));

  // Bytes a framed reader would drop (0x02, 0x00) and both ends of the byte range.
  const std::vector<char> payload{'\x02', 'h', '\0', 'i', '\x02', '\xff', '\r', '\n', 'x', '\x01', '\x7f'};
  StreamParam send = Cmd(CDownload::kTcpSend);
  send << id << payload;
  StreamParam sent = d.DownloadControl(send);
  int32_t sendResult = -1;
  sent >> sendResult;
  EXPECT_EQ(sendResult, 0);
  // Waits for connect, send, data and close, then pumps a little longer so that an unwanted fifth
  // notification would show up in the lists below.
  ASSERT_TRUE(PumpUntil([&] { return receiver.Count() >= 4; }));
  PumpBriefly();

  std::vector<int32_t> kinds, codes;
  for (size_t i = 0; i < receiver.Count(); ++i) {
    Receiver::Got got = receiver.At(i);
    EXPECT_FALSE(got.viaNotify2);
    Note note = Parse(0, got.bytes.data(), got.bytes.size());
    EXPECT_EQ(note.id, id);
    kinds.push_back(note.kind);
    codes.push_back(note.code);
    if (note.kind == CTcpConnection::kKindData) {
      EXPECT_EQ(note.bytes, payload);
    }
  }
  EXPECT_EQ(kinds, (std::vector<int32_t>{4, 5, 6, 7}));
  EXPECT_EQ(codes, (std::vector<int32_t>{0, 0, 0, 0}));

  // The address the connection resolved, network order.
  StreamParam find = Cmd(CDownload::kFindTaskTcpIp);
  find << id;
  StreamParam where = d.DownloadControl(find);
  uint32_t ip = 0;
  uint16_t port = 0;
  where >> ip >> port;
  // Address and port both come back in network order, hence the conversion of the expected values.
  EXPECT_EQ(ip, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(port, htons(peer.port()));

  // Closed by the other side, the task still closes with 0, and then it is gone.
  StreamParam closing = Cmd(CDownload::kTcpClose);
  closing << id;
  int32_t closeResult = -1;
  d.DownloadControl(closing) >> closeResult;
  EXPECT_EQ(closeResult, 0);
  StreamParam again = Cmd(CDownload::kTcpSend);
  again << id << payload;
  // The close may answer before the task is gone, so the send is repeated until its result turns
  // into 4.
  EXPECT_TRUE(PumpUntil([&] {
    StreamParam probe = again;
    int32_t r = -1;
    d.DownloadControl(probe) >> r;
    return r == 4;
  }));
  d.DownloadControl(Cmd(CDownload::kQuit));
}

// A task over the process's connection manager, reporting to `notes`.
struct TcpTaskTest : ::testing::Test {
  TcpRequest Request(const std::string& host, uint16_t port) {
    TcpRequest r;
    r.host = host;
    r.port = port;
    // The requester is handed back with each notification, which the echo test checks.
    r.requester = 42;
    return r;
  }
  // As a fixture member it outlives the tasks, which are locals of the test bodies and may notify
  // until they are destroyed.
  Notes notes;
};

TEST_F(TcpTaskTest, LargeEchoArrivesWholeAndInOrderAfterTheSendResult) {
  EchoPeer peer;
  CTcpTask task(&notes, kTask);
  ASSERT_EQ(task.Connect(Request("127.0.0.1", peer.port())), 0);
  ASSERT_TRUE(notes.WaitFor(1));
  std::vector<char> payload(100000);
  // 251 is prime and so does not divide the usual power-of-two buffer sizes; a lost or swapped
  // buffer would break the pattern.
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(i % 251);
  EXPECT_EQ(task.Send(payload), 0);
  std::vector<char> echoed;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The echo arrives in an unknown number of pieces. Take returns all of them each time, so the
  // text is put together from the beginning on each round.
  while (echoed.size() < payload.size() && std::chrono::steady_clock::now() < end) {
    std::vector<Note> got = notes.Take();
    echoed.clear();
    for (const Note& n : got)
      echoed.insert(echoed.end(), n.bytes.begin(), n.bytes.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(echoed, payload);
  std::vector<Note> got = notes.Take();
  // At least three: the connect, the send result and one or more pieces of data. The send result
  // must come before the first piece.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].kind, 4);
  EXPECT_EQ(got[1].kind, 5);
  EXPECT_EQ(got[1].code, 0);
  for (size_t i = 2; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, 6);
    EXPECT_EQ(got[i].requester, 42u);
    EXPECT_EQ(got[i].id, kTask);
  }
  EXPECT_EQ(task.Close(), 0);
}

TEST_F(TcpTaskTest, FailuresGiveTheirCodes) {
  EchoPeer peer;
  const uint16_t closedPort = zltest::ClosedLoopbackPort();
  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    int connectResult;
    int32_t kind, code;
  } cases[] = {
      {"no address", "", peer.port(), CTcpTask::kConnectFailed, 4, 2},
      {"refused", "127.0.0.1", closedPort, 0, 4, 405},
      {"leading zeros read as decimal", "127.000.000.001", peer.port(), 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, so WaitFor(1) cannot be satisfied by an earlier one. It is
    // declared before the task in order to outlive it.
    Notes local;
    CTcpTask task(&local, kTask);
    EXPECT_EQ(task.Connect(Request(c.host, c.port)), c.connectResult);
    ASSERT_TRUE(local.WaitFor(1));
    std::vector<Note> got = local.Take();
    EXPECT_EQ(got[0].kind, c.kind);
    EXPECT_EQ(got[0].code, c.code);
    // A task connects once: the second call is turned down even where the first attempt failed.
    EXPECT_EQ(task.Connect(Request(c.host, c.port)), CTcpTask::kAlreadyConnected);
  }
}

TEST_F(TcpTaskTest, CommandsWithoutAConnectionAnswer403AndSendBeforeConnectIs406) {
  CTcpTask idle(&notes, kTask);
  EXPECT_EQ(idle.Send(Bytes("x")), CTcpTask::kNoConnection);
  EXPECT_EQ(idle.Close(), CTcpTask::kNoConnection);
  // The sevens show whether GetAddress writes anything; without a connection it must leave them.
  uint32_t ip = 7;
  uint16_t port = 7;
  idle.GetAddress(&ip, &port);
  EXPECT_EQ(ip, 7u);

  // A connection that is not (or no longer) connected, and an empty send on a live one, send nothing.
  EchoPeer peer;
  // The empty host leaves the task with a connection object that never connected, unlike the idle
  // task above, which has none.
  CTcpTask refused(&notes, kTask);
  ASSERT_EQ(refused.Connect(Request("", peer.port())), CTcpTask::kConnectFailed);
  ASSERT_TRUE(notes.WaitFor(1));
  // The call itself answers 0; the refusal comes as a notification with code 406.
  EXPECT_EQ(refused.Send(Bytes("early")), 0);
  ASSERT_TRUE(notes.WaitFor(2));
  CTcpTask task(&notes, kTask + 1);
  ASSERT_EQ(task.Connect(Request("127.0.0.1", peer.port())), 0);
  // Waiting after each step fixes the order: 0 is the failed connect, 1 its refused send, 2 the
  // good connect and 3 the empty send.
  ASSERT_TRUE(notes.WaitFor(3));
  EXPECT_EQ(task.Send({}), 0);
  ASSERT_TRUE(notes.WaitFor(4));
  std::vector<Note> got = notes.Take();
  EXPECT_EQ(got[1].kind, 5);
  EXPECT_EQ(got[1].code, 406);
  EXPECT_EQ(got[2].kind, 4);
  EXPECT_EQ(got[2].code, 0);
  EXPECT_EQ(got[3].kind, 5);
  EXPECT_EQ(got[3].code, 406);
}

TEST_F(TcpTaskTest, SilenceAfterASendGives407AndAnAnswerCancelsIt) {
  // The silent peer accepts and reads but sends nothing back, so only the echoing one can cancel a
  // time-out.
  EchoPeer silent(false), echo(true);
  CTcpTask quiet(&notes, kTask), answered(&notes, kTask + 1);
  // Shortened to 200 ms before connecting, so that the test need not wait for the usual time-out.
  quiet.SetTimeout(200);
  answered.SetTimeout(200);
  ASSERT_EQ(quiet.Connect(Request("127.0.0.1", silent.port())), 0);
  ASSERT_EQ(answered.Connect(Request("127.0.0.1", echo.port())), 0);
  ASSERT_TRUE(notes.WaitFor(2));
  EXPECT_EQ(quiet.Send(Bytes("ping")), 0);
  EXPECT_EQ(answered.Send(Bytes("ping")), 0);
  // A 407 comes as kind 6, the kind of received data, so the code has to be checked as well.
  auto timedOut = [&] {
    for (const Note& n : notes.Take())
      if (n.id == kTask && n.kind == 6 && n.code == 407)
        return true;
    return false;
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!timedOut() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(timedOut());
  // Well past the answered task's time-out: it had its echo and no 407.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int echoes = 0;
  for (const Note& n : notes.Take()) {
    if (n.id != kTask + 1)
      continue;
    EXPECT_NE(n.code, 407);
    echoes += n.kind == 6;
  }
  // Exactly one kind 6 for the answered task: its echo, with no late time-out after it.
  EXPECT_EQ(echoes, 1);
}

TEST_F(TcpTaskTest, TheManagerDropsConnectionsThatAreNoLongerAlive) {
  CConnectionMgr* mgr = CConnectionMgr::Instance();
  // The manager is shared by the whole process and may hold connections of other tests, so counts
  // are taken relative to this one.
  size_t before = mgr->TcpConnectionCount();
  fund::mtshared_ptr<CTcpConnection> first = mgr->CreateTcpConnection("127.0.0.1", 1);
  fund::mtshared_ptr<CTcpConnection> second = mgr->CreateTcpConnection("127.0.0.1", 1);
  EXPECT_EQ(mgr->TcpConnectionCount(), before + 2);
  first->Close();
  // Creating a connection is what clears out the dead ones: the closed first goes and the third
  // comes, so the count stays at before + 2.
  fund::mtshared_ptr<CTcpConnection> third = mgr->CreateTcpConnection("127.0.0.1", 1);
  EXPECT_EQ(mgr->TcpConnectionCount(), before + 2);
  // The second was never connected. Being idle must not count as being dead, or it would have been
  // dropped with the first.
  EXPECT_TRUE(second->IsAlive());
  EXPECT_TRUE(second->IsIdle());
}

}  // namespace
