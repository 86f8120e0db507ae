#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CHttpConnection.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

using namespace ZLNetwork;

namespace {

// Stands for the task manager: a process-wide object made before the connection manager, so exit destroys it
// after the manager, with a connection (and its open socket handler) still in its hands.
struct LateHolder {
  fund::mtshared_ptr<CHttpConnection> connection;
};

// A listening socket on 127.0.0.1: the connection's connect completes in the kernel's backlog.
uint16_t Listen() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0)
    return 0;
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(ConnectionMgrDeathTest, AConnectionReleasedAfterTheManagerAtExitEndsQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static LateHolder holder;
        const uint16_t port = Listen();
        holder.connection = CConnectionMgr::Instance()->CreateHttpConnection("127.0.0.1", port);
        const bool sent = port && holder.connection->Request("/");
        std::exit(sent ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}
