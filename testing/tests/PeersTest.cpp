/*
 * Checks the servers that serve as test peers (nginx, dante, tinyproxy and a Python server) and
 * the start logic of their base, Peer. A test starts its peer, speaks to it over a plain blocking
 * socket, and compares the replies with the files it added, the access log or the captured
 * requests. The proxy tests put nginx behind the proxy and fetch one known file through the
 * tunnel. Client reads no further than it is asked to, which lets a handshake, a tunnel and
 * several replies follow each other on one connection.
 */
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "testing/peers/DantePeer.h"
#include "testing/peers/NginxPeer.h"
#include "testing/peers/PyServerPeer.h"
#include "testing/peers/TinyproxyPeer.h"

namespace vocora::testing::peers {
namespace {

// A plain blocking client: what the fixtures promise is checked without any code of ours under test.
class Client {
 public:
  // Does not report a failure itself: the outcome is kept for connected(), which tests of a closed
  // port rely on. The five seconds keep a silent peer from hanging the test.
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  void set_timeout(int ms) {
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. Only reads are
    // affected; sends keep their five seconds.
    timeval tv{ms / 1000, ms % 1000 * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  // True while the peer neither sent anything nor closed.
  bool Silent() {
    char byte;
    // A time-out sets one of these errno values. A byte gives 1 and a close gives 0, so both count
    // as not silent; a byte that did arrive is used up.
    return recv(fd_, &byte, 1, 0) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed send instead of a SIGPIPE
    // that would end the test program. A partial send counts as a failure too.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Exactly n bytes (fewer at end of stream or time-out).
  std::string Read(size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      // Never asks for more than is still missing, so bytes after the n-th stay in the socket for
      // the next call.
      ssize_t got = recv(fd_, buf, std::min(sizeof(buf), n - out.size()), 0);
      if (got <= 0)
        break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // Reads one byte at a time and stops right after the blank line, so the body or the tunnel's
  // data stays unread. A close or time-out gives back what came so far.
  std::string ReadHead() {
    std::string out;
    while (out.find("\r\n\r\n") == std::string::npos) {
      std::string byte = Read(1);
      if (byte.empty())
        break;
      out += byte;
    }
    return out;
  }
  // The size is never reached, so this reads until the peer closes or the time-out strikes.
  std::string ReadAll() { return Read(SIZE_MAX); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Response {
  int status = 0;
  std::string head;
  std::string body;
};

// Finds the name in exactly this spelling, at the start of a line. The 4 covers the line break in
// front and the colon and space behind: in "\r\nLocation: /x" the value starts at 8 + 4 = 12. A
// missing header gives an empty string, the same as an empty value.
std::string Header(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos)
    return {};
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

// Reads one reply with a Content-Length body (enough for nginx's static files and redirects).
Response ReadResponse(Client& client) {
  Response r;
  r.head = client.ReadHead();
  // In "HTTP/1.1 200 OK" the code stands at 9 to 11. A shorter head, as after an early close,
  // leaves the status at 0.
  if (r.head.size() > 12)
    r.status = std::stoi(r.head.substr(9, 3));
  std::string length = Header(r.head, "Content-Length");
  // Without a length no body is read, as waiting for one on an open connection would last until
  // the time-out.
  r.body = client.Read(length.empty() ? 0 : std::stoul(length));
  return r;
}

// extra holds whole header lines, each with its own line break, because the blank line that ends
// the head follows directly.
std::string Get(uint16_t port, const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

Response Fetch(uint16_t port, const std::string& path, const std::string& extra = "") {
  Client client(port);
  EXPECT_TRUE(client.connected());
  client.Send(Get(port, path, extra + "Connection: close\r\n"));
  return ReadResponse(client);
}

std::string PortBytes(uint16_t port) {
  // High byte first, as SOCKS wants it: 8080 is 0x1f90 and gives 1f 90.
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

std::string Base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Three bytes make 24 bits, read out as four groups of six. A lone "a" is 0x610000, whose
    // first groups are 24 and 16, 'Y' and 'Q'; the two groups without input become '=', giving
    // "YQ==".
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size())
      v |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size())
      v |= static_cast<uint8_t>(in[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? table[v & 63] : '=';
  }
  return out;
}

void ExpectStopsAndPortCloses(Peer& peer) {
  // Taken before Stop, so the check afterwards uses the port that was really served.
  uint16_t port = peer.port();
  peer.Stop();
  EXPECT_FALSE(peer.running());
  EXPECT_FALSE(Client(port).connected()) << "port " << port << " still answers after Stop()";
}

class NginxPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // AddFile returns the content it stored, here from a given text and below from a size alone,
    // for comparison with what nginx sends.
    text_ = nginx_.AddFile("a.txt", std::string(2000, 'a'));
    blob_ = nginx_.AddFile("dir/blob.bin", 100000);
    ASSERT_TRUE(nginx_.Start());
  }
  NginxPeer nginx_;
  std::string text_, blob_;
};

TEST_F(NginxPeerTest, ServesFilesAndStops) {
  Response r = Fetch(nginx_.port(), "/dir/blob.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, blob_);
  // nginx writes its log line once a request is finished, which may be after the client has the
  // reply, so the test waits for one entry.
  ASSERT_EQ(nginx_.WaitAccessLog(1).size(), 1u);
  EXPECT_EQ(nginx_.AccessLog()[0].request, "GET /dir/blob.bin HTTP/1.1");
  EXPECT_EQ(nginx_.AccessLog()[0].body_bytes, blob_.size());
  ExpectStopsAndPortCloses(nginx_);
}

TEST_F(NginxPeerTest, LocationsAnswerAsDocumented) {
  struct Case {
    std::string path;
    int status;
    std::string location;
  } cases[] = {
      {"/r301/a.txt", 301, "/a.txt"},
      {"/r302/r302/a.txt", 302, "/r302/a.txt"},
      {"/to/127.0.0.1:1234/x?y=1", 302, "http://127.0.0.1:1234/x?y=1"},
      {"/to/example.com:80/x", 404, ""},
      {"/loop", 302, "/loop"},
      {"/missing.txt", 404, ""},
      {"/slow/a.txt", 200, ""},
  };
  for (const Case& c : cases) {
    Response r = Fetch(nginx_.port(), c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(Header(r.head, "Location"), c.location) << c.path;
  }
}

TEST_F(NginxPeerTest, GzipsTextOnlyWhenAsked) {
  Response gz = Fetch(nginx_.port(), "/a.txt", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(Header(gz.head, "Content-Encoding"), "gzip");
  EXPECT_LT(gz.body.size(), text_.size());
  Response plain = Fetch(nginx_.port(), "/a.txt");
  EXPECT_EQ(Header(plain.head, "Content-Encoding"), "");
  EXPECT_EQ(plain.body, text_);
}

TEST_F(NginxPeerTest, AccessLogRecordsRangeAndConnection) {
  Client client(nginx_.port());
  ASSERT_TRUE(client.connected());
  // Asks for no close, unlike Fetch, so the connection stays open for the second request. The
  // first body must be read completely, or its rest would be taken for the next reply.
  client.Send(Get(nginx_.port(), "/dir/blob.bin", "Range: bytes=1000-1999\r\n"));
  Response ranged = ReadResponse(client);
  EXPECT_EQ(ranged.status, 206);
  // The range includes both ends: 1000-1999 is 1000 bytes from offset 1000.
  EXPECT_EQ(ranged.body, blob_.substr(1000, 1000));
  client.Send(Get(nginx_.port(), "/a.txt"));  // the same connection, kept alive
  EXPECT_EQ(ReadResponse(client).status, 200);

  std::vector<AccessEntry> log = nginx_.WaitAccessLog(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].status, 206);
  EXPECT_EQ(log[0].range, "bytes=1000-1999");
  EXPECT_EQ(log[0].body_bytes, 1000u);
  EXPECT_EQ(log[1].range, "");
  EXPECT_EQ(log[1].connection, log[0].connection);
  // The count runs per connection, so 2 together with the equal connection numbers shows that it
  // was reused.
  EXPECT_EQ(log[1].connection_requests, 2u);
}

TEST(PeerStartTest, FailureShowsTheServersOwnError) {
  NginxPeer broken(NginxOptions{.slow_rate = "not-a-rate"});
  // Set to true beforehand, so the false below must have come from Start.
  bool started = true;
  // Start reports its failure through gtest. The macro catches that one failure and requires the
  // server's own words in it; without the macro the test itself would fail.
  EXPECT_NONFATAL_FAILURE(started = broken.Start(), "\"limit_rate\" directive invalid value");
  EXPECT_FALSE(started);
  EXPECT_FALSE(broken.running());
}

// A stand-in server (python3 -c) for the start logic itself: it can fail its first bind as if another process
// had taken the port, or listen and never answer.
class ScriptPeer : public Peer {
 public:
  enum class Mode { kPortTakenOnce, kNeverAnswers };
  explicit ScriptPeer(Mode mode) : Peer("script"), mode_(mode) {}
  // The script adds one byte to this file on every launch, so its size is the number of launches.
  int attempts() const { return static_cast<int>(ReadFile(Path("attempts")).size()); }

 protected:
  // Nothing to write: the script gets its mode, port and marker file as arguments.
  bool WriteConfig(std::string*) override { return true; }
  std::vector<std::string> Argv() const override {
    // Marks the launch before anything else. In "taken" mode a marker of length 1 means the first
    // launch, which exits with the message of a failed bind; the next one listens and answers
    // "ok". In "mute" mode it accepts and reads but sends nothing back.
    const char* script =
        "import socket, sys\n"
        "mode, port, marker = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
        "open(marker, 'a').write('x')\n"
        "if mode == 'taken' and len(open(marker).read()) == 1:\n"
        "    sys.exit('bind: Address already in use')\n"
        "s = socket.socket(); s.bind(('127.0.0.1', port)); s.listen()\n"
        "while True:\n"
        "    c, _ = s.accept(); c.recv(100)\n"
        "    if mode == 'taken': c.sendall(b'ok')\n";
    return {"/usr/bin/python3", "-c", script, mode_ == Mode::kPortTakenOnce ? "taken" : "mute", std::to_string(port()),
            Path("attempts")};
  }
  bool Probe(int fd) const override {
    char buf[2];
    // Wants two bytes in return, not merely an open connection, so the mute script accepts and
    // still does not count as started.
    return send(fd, "hi", 2, MSG_NOSIGNAL) == 2 && recv(fd, buf, 2, MSG_WAITALL) == 2;
  }

 private:
  Mode mode_;
};

TEST(PeerStartTest, RetriesWithAnotherPortWhenItWasTaken) {
  ScriptPeer peer(ScriptPeer::Mode::kPortTakenOnce);
  ASSERT_TRUE(peer.Start());
  // One launch that lost its port and one that succeeded.
  EXPECT_EQ(peer.attempts(), 2);
  EXPECT_TRUE(Client(peer.port()).connected());
  ExpectStopsAndPortCloses(peer);
}

TEST(PeerStartTest, GivesUpOnAServerThatNeverAnswers) {
  ScriptPeer peer(ScriptPeer::Mode::kNeverAnswers);
  // Shortened to keep the test quick; the expected message names the same limit.
  peer.set_start_timeout(std::chrono::milliseconds(1500));
  bool started = true;
  EXPECT_NONFATAL_FAILURE(started = peer.Start(), "no answer within 1500 ms");
  EXPECT_FALSE(started);
  EXPECT_FALSE(peer.running());
}

// Opens a SOCKS5 tunnel to 127.0.0.1:target; empty user means method 0.
bool Socks5Connect(Client& client, uint16_t target, const std::string& user, const std::string& password) {
  if (user.empty()) {
    // Version 5, one method offered, method 0. The explicit length matters, as the zero byte would
    // end a plain literal early.
    client.Send(std::string("\x05\x01\x00", 3));
    if (client.Read(2) != std::string("\x05\x00", 2))
      return false;
  } else {
    client.Send(std::string("\x05\x01\x02", 3));
    if (client.Read(2) != std::string("\x05\x02", 2))
      return false;
    // The login has its own version byte, 1, then user and password, each behind a one-byte
    // length, so neither may be longer than 255 bytes.
    client.Send(std::string("\x01") + static_cast<char>(user.size()) + user + static_cast<char>(password.size()) +
                password);
    if (client.Read(2) != std::string("\x01\x00", 2))
      return false;
  }
  // Version 5, command 1 for connect, a reserved zero, address type 1 for IPv4, the four address
  // bytes, then the port.
  client.Send(std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + PortBytes(target));
  // With an IPv4 address the reply has 4 + 4 + 2 = 10 bytes, and 0 in the second grants the
  // tunnel. Reading exactly these leaves the stream at the target's first byte.
  std::string reply = client.Read(10);
  return reply.size() == 10 && reply[1] == 0;
}

// nginx is the target behind every proxy tested here. Each test starts its own proxy, opens a
// tunnel to nginx and then calls ExpectFileThrough on that connection.
class ProxyPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    body_ = nginx_.AddFile("p.bin", 5000);
    ASSERT_TRUE(nginx_.Start());
  }
  // A GET for nginx's file through an open tunnel.
  void ExpectFileThrough(Client& client) {
    client.Send(Get(nginx_.port(), "/p.bin"));
    Response r = ReadResponse(client);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, body_);
  }
  NginxPeer nginx_;
  std::string body_;
};

TEST_F(ProxyPeerTest, DanteWithoutAuthSpeaksSocks5AndSocks4) {
  DantePeer dante;
  ASSERT_TRUE(dante.Start());
  {
    Client client(dante.port());
    ASSERT_TRUE(Socks5Connect(client, nginx_.port(), "", ""));
    ExpectFileThrough(client);
  }
  {
    Client client(dante.port());
    // SOCKS4 puts the port before the address and ends with a user name and a zero byte: 4 + 4 + 1
    // = 9 bytes after the port.
    client.Send(std::string("\x04\x01", 2) + PortBytes(nginx_.port()) + std::string("\x7f\x00\x00\x01test\x00", 9));
    std::string reply = client.Read(8);
    ASSERT_EQ(reply.size(), 8u);
    // 0x5a is the SOCKS4 code for a granted request.
    EXPECT_EQ(reply[1], 0x5a);
    ExpectFileThrough(client);
  }
  ExpectStopsAndPortCloses(dante);
}

TEST_F(ProxyPeerTest, DanteChecksUserAndPassword) {
  DantePeer dante(DanteOptions{.auth = true});
  ASSERT_TRUE(dante.Start());
  {
    Client client(dante.port());
    ASSERT_TRUE(Socks5Connect(client, nginx_.port(), dante.user(), dante.password())) << dante.Logs();
    ExpectFileThrough(client);
  }
  {
    Client client(dante.port());
    EXPECT_FALSE(Socks5Connect(client, nginx_.port(), dante.user(), "wrong"));
  }
  {
    Client client(dante.port());
    // An empty user offers method 0 alone, which a server that demands a password must turn down.
    EXPECT_FALSE(Socks5Connect(client, nginx_.port(), "", "")) << "no-auth method accepted";
  }
  ExpectStopsAndPortCloses(dante);
}

// Returns the proxy's head alone. After a 200 the connection is the tunnel itself, and the caller
// can send its request to the target. Empty credentials leave out the authorization header.
std::string ConnectThrough(Client& client, uint16_t target, const std::string& credentials) {
  std::string hostport = "127.0.0.1:" + std::to_string(target);
  std::string auth = credentials.empty() ? "" : "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n";
  client.Send("CONNECT " + hostport + " HTTP/1.1\r\nHost: " + hostport + "\r\n" + auth + "\r\n");
  return client.ReadHead();
}

TEST_F(ProxyPeerTest, TinyproxyConnects) {
  TinyproxyPeer proxy(TinyproxyOptions{.connect_ports = {nginx_.port()}});
  ASSERT_TRUE(proxy.Start());
  Client client(proxy.port());
  EXPECT_EQ(ConnectThrough(client, nginx_.port(), "").substr(0, 12), "HTTP/1.0 200");
  ExpectFileThrough(client);
  ExpectStopsAndPortCloses(proxy);
}

TEST_F(ProxyPeerTest, TinyproxyAsksForBasicAuth) {
  TinyproxyPeer proxy(TinyproxyOptions{.user = "alice", .password = "s3cret", .connect_ports = {nginx_.port()}});
  ASSERT_TRUE(proxy.Start());
  {
    Client client(proxy.port());
    std::string head = ConnectThrough(client, nginx_.port(), "");
    EXPECT_EQ(head.substr(9, 3), "407");
    EXPECT_EQ(Header(head, "Proxy-Authenticate"), "Basic realm=\"Tinyproxy\"");
  }
  // tinyproxy answers credentials it refuses with 401, not 407; either way no tunnel.
  for (const char* wrong : {"alice:nope", "bob:s3cret"}) {
    Client client(proxy.port());
    EXPECT_EQ(ConnectThrough(client, nginx_.port(), wrong).substr(9, 3), "401") << wrong;
    EXPECT_EQ(client.ReadAll().find("HTTP/1.1 200"), std::string::npos);
  }
  Client client(proxy.port());
  EXPECT_EQ(ConnectThrough(client, nginx_.port(), "alice:s3cret").substr(9, 3), "200");
  ExpectFileThrough(client);
}

TEST(PyServerPeerTest, ChunkPerByteArrivesWholeAndRequestIsCaptured) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  // Asking for a close lets ReadAll end with the connection instead of at the time-out.
  std::string request = Get(server.port(), "/chunked/hello%20world", "X-Probe: 1\r\nConnection: close\r\n");
  Client client(server.port());
  ASSERT_TRUE(client.Send(request));
  std::string head = client.ReadHead();
  EXPECT_EQ(Header(head, "Transfer-Encoding"), "chunked");
  std::string expected_body;
  // Each character comes as a chunk of its own, "1\r\nh\r\n" for the first, and %20 has become a
  // space. The raw bytes are compared, because the framing is what is tested.
  for (char c : std::string("hello world"))
    expected_body += std::string("1\r\n") + c + "\r\n";
  EXPECT_EQ(client.ReadAll(), expected_body + "0\r\n\r\n");

  std::vector<std::string> captures = server.Captures();
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0], request);
  ExpectStopsAndPortCloses(server);
}

TEST(PyServerPeerTest, MisbehavesOnRequest) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  {
    Client client(server.port());
    // Promises 100 bytes but sends three and closes, so ReadAll is used here to take whatever
    // came.
    client.Send(Get(server.port(), "/short/100/abc"));
    std::string reply = client.ReadAll();
    EXPECT_NE(reply.find("Content-Length: 100\r\n\r\nabc"), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 3), "abc");
  }
  {
    Client client(server.port());
    client.Send(Get(server.port(), "/close"));
    EXPECT_EQ(client.ReadAll(), "");
  }
  {
    Client client(server.port());
    // The query is decoded before use: "Location:%20/x" becomes a header line with a space after
    // the colon.
    client.Send(Get(server.port(), "/reply?status=302&header=Location:%20/x&body=moved"));
    Response r = ReadResponse(client);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(Header(r.head, "Location"), "/x");
    EXPECT_EQ(r.body, "moved");
  }
  // All three requests were captured, even the one that was closed without a reply.
  EXPECT_EQ(server.Captures().size(), 3u);
}

TEST(PyServerPeerTest, SilenceNeverAnswersAndDoesNotHoldUpStop) {
  PyServerPeer server;
  ASSERT_TRUE(server.Start());
  Client client(server.port());
  client.Send(Get(server.port(), "/silence"));
  // Shortened from five seconds, since Silent has to wait out the whole time.
  client.set_timeout(300);
  EXPECT_TRUE(client.Silent());
  EXPECT_EQ(server.Captures().size(), 1u);
  // The client is still connected and waiting, so Stop has to end the server in the middle of a
  // request.
  ExpectStopsAndPortCloses(server);
}

}  // namespace
}  // namespace vocora::testing::peers
