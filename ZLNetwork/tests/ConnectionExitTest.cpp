#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CHttpConnection.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "LoopbackSocket.h"

using namespace ZLNetwork;

namespace {

// Stands for the task manager: a process-wide object made before the connection manager, so exit destroys it
// after the manager, with a connection (and its open socket handler) still in its hands.
struct LateHolder {
  fund::mtshared_ptr<CHttpConnection> connection;
};

// A listening socket on 127.0.0.1 (left open for the child's life): the connection's connect completes in the
// kernel's backlog.
uint16_t Listen() {
  uint16_t port = 0;
  zltest::ListenOnLoopback(&port, 4);
  return port;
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
