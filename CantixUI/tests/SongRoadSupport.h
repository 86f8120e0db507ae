#pragma once
// What the song road's tests share: a window that keeps what is posted to it (freeing each record as a receiver
// must), a message pump with a deadline, and a fixture with the local service stand-in, the client pointed at it
// and demo user 1 logged in.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <json/json.h>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <HBHost/IStatusMgrHost.h>
#include <protocol/ProtocolCommon.h>
#include <win/window.h>

#include "testing/service/ServiceStandIn.h"

namespace songroad_test {

// One message as it arrived; `record` holds a copy of the record it carried (the record itself is freed).
struct Posted {
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::any record;
  int Code() const { return int(intptr_t(wParam)); }
  template <class T>
  const T& As() const {
    return std::any_cast<const T&>(record);
  }
};

// A message-only window of the test's thread. It frees the records of the messages it knows, as their receivers
// do, so a record posted to two windows as one pointer would be freed twice (and ASan would see it).
class MessageRecorder {
 public:
  // A room's window reads 22831 as the heartbeat's record (elsewhere it is the CDN information's).
  explicit MessageRecorder(bool roomWindow = false);
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  HWND hwnd() const { return hwnd_; }
  const std::vector<Posted>& messages() const { return messages_; }
  std::vector<Posted> Of(UINT msg) const;
  int Count(UINT msg) const { return int(Of(msg).size()); }
  const Posted* Last(UINT msg) const;
  void Clear() { messages_.clear(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
  bool room_ = false;
  std::vector<Posted> messages_;
};

// Dispatches this thread's messages until `done` holds or `timeoutMs` of real time passed; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 15000);
// Dispatches for a while (to see that nothing more arrives).
void PumpFor(int ms);

// Starts one (disabled) case of this test program in a child process with extra environment entries ("K=V"); the
// child shares the test's HOME. Returns its pid (0 when it could not start).
pid_t SpawnOwnCase(const std::string& testName, const std::vector<std::string>& env = {});
// SIGKILL and reap; WaitOwnCase reaps and returns the exit code (-1 for a signal or a time-out, then it is killed).
void KillOwnCase(pid_t pid);
int WaitOwnCase(pid_t pid, int timeoutMs = 60000);
// A file's whole text; empty when missing.
std::string ReadFile(const std::string& path);

// The demo users of the stand-in's catalogue.
UserLoginInfo DemoUser(int which = 1);
// Puts the login record into the status manager (made on first use).
IStatusMgrHost* LogIn(const UserLoginInfo& login);

// The stand-in started, the client's settings pointed at it, demo user 1 logged in.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Requests seen by the stand-in since the fixture started (or the last Mark()), optionally of one path.
  Json::Value Requests(const std::string& path = std::string());
  void Mark();
  CStringW Url(const std::string& listener) const;
  // The expected token parameters of the logged-in user.
  std::string Tokens() const;
  // The login cookie header the client's CGIs carry.
  std::string CookieHeader(bool withLogin = true) const;

  vocora::testing::service::ServiceStandIn& service() { return *service_; }
  const vocora::testing::service::ServiceStandIn& service() const { return *service_; }

  // Set before SetUp runs (in a derived SetUp, before calling this one).
  vocora::testing::service::ServiceOptions options_;
  vocora::testing::service::SeedOptions seed_;
  std::unique_ptr<vocora::testing::service::ServiceStandIn> service_;
  IStatusMgrHost* status_ = nullptr;
  UserLoginInfo login_;
  int since_ = 0;
};

}  // namespace songroad_test
