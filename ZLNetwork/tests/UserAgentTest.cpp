// The user agent of every HTTP request: the client identity, the version text and the installation id.
#include <gtest/gtest.h>
#include <ZLNetwork/CCgiTask.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/ITaskNotifier.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <CantixCommon/MelodexVersion.h>
#include <testing/TestHome.h>
#include <win/clock.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/sync.h>
#include <win/text.h>

#include "CantixInterface_Common.h"
#include "testing/peers/PyServerPeer.h"

namespace ZLNetwork {
namespace {

using vocora::testing::peers::PyServerPeer;

class Ended : public ITaskNotifier {
 public:
  void NotifyTask(uint32_t, StreamParam& notification) override {
    StreamParam n(notification);
    uint32_t task = 0;
    int32_t type = 0;
    n >> task >> type;
    if (type != 3)
      return;
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::seconds(15), [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

void SetQua(const std::wstring& qua) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"qua", 0, REG_SZ, reinterpret_cast<const BYTE*>(qua.c_str()),
                                          static_cast<DWORD>((qua.size() + 1) * sizeof(wchar_t))));
  RegCloseKey(key);
}

// The client library stand-in answers the installation id "1234567890123".
void UseFakeClient() {
  std::string folder = vocora::testing::ProgramDir() + "/fake_client/";
  struct stat st;
  ASSERT_EQ(0, stat((folder + "CantixUI.so").c_str(), &st)) << "build the fake_CantixUI target first";
  SetInterfaceLibraryFolderForTesting(win::Utf8ToWide(folder));
}

// One GET to the Python server; the request bytes as it captured them.
std::string SentRequest() {
  PyServerPeer py;
  EXPECT_TRUE(py.Start());
  CConnectionMgr manager;
  Ended ended;
  CgiRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(py.port()) + "/reply?status=200&body=ok";
  CCgiTask task(&ended, 1, &manager);
  EXPECT_EQ(task.Start(request, true), 0);
  EXPECT_TRUE(ended.Wait());
  task.Stop();
  std::vector<std::string> captured = py.Captures();
  return captured.empty() ? std::string() : captured.back();
}

TEST(UserAgent, CarriesQuaVersionAndUdid) {
  SetQua(L"V1_LNX_Y_21_170_319_GA");
  melodex::InitVersionInfo(nullptr);  // the defaults: 2.21.170.319
  UseFakeClient();
  UserAgentInputs in = GetUserAgentInputs();
  EXPECT_EQ("V1_LNX_Y_21_170_319_GA", in.qua);
  EXPECT_EQ("2.21.170.319", in.version);
  EXPECT_EQ("1234567890123", in.udid);
  std::string sent = SentRequest();
  EXPECT_NE(std::string::npos,
            sent.find("\r\nUser-Agent: ZLDL;Windows NT;qua=V1_LNX_Y_21_170_319_GA;ver=2.21.170.319;udid=1234567890123"
                      "\r\n"))
      << sent;
  SetInterfaceLibraryFolderForTesting(L"");
}

template <class F>
F FakeClientExport(const char* name) {
  HMODULE m = LoadLibraryW(win::Utf8ToWide(vocora::testing::ProgramDir() + "/fake_client/CantixUI.dll").c_str());
  return m ? reinterpret_cast<F>(GetProcAddress(m, name)) : nullptr;
}

// Two first requests at once: the one that comes while the device id is being asked for waits for it, and the
// client library is asked once.
TEST(UserAgent, ASecondFirstRequestWaitsForTheDeviceIdBeingAsked) {
  SetQua(L"V1_LNX_Y_21_170_319_GA");
  melodex::InitVersionInfo(nullptr);
  UseFakeClient();
  auto holdUdid = FakeClientExport<void (*)(bool)>("FakeClient_HoldUdid");
  auto waitUntilAsked = FakeClientExport<void (*)()>("FakeClient_WaitUntilUdidAsked");
  auto udidCalls = FakeClientExport<long (*)()>("FakeClient_UdidCalls");
  ASSERT_TRUE(holdUdid && waitUntilAsked && udidCalls);
  holdUdid(true);
  std::string first, second;
  std::thread asking([&] { first = GetUserAgentInputs().udid; });
  waitUntilAsked();
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread meeting([&] {
    SetEvent(started);
    second = GetUserAgentInputs().udid;
  });
  WaitForSingleObject(started, INFINITE);
  holdUdid(false);
  asking.join();
  meeting.join();
  CloseHandle(started);
  EXPECT_EQ("1234567890123", first);
  EXPECT_EQ("1234567890123", second);
  EXPECT_EQ(1, udidCalls());
  SetInterfaceLibraryFolderForTesting(L"");
}

// A line break in the registry's value must not end the header line and start a header of its own.
TEST(UserAgent, LineBreaksInTheQuaNeverReachTheRequest) {
  SetQua(L"GA\r\nX-Injected: 1");
  melodex::InitVersionInfo(nullptr);
  EXPECT_EQ("GAX-Injected: 1", GetUserAgentInputs().qua);
  std::string sent = SentRequest();
  EXPECT_NE(std::string::npos, sent.find("User-Agent: ZLDL;Windows NT;qua=GAX-Injected: 1;ver=2.21.170.319;udid="))
      << sent;
  EXPECT_EQ(std::string::npos, sent.find("\nX-Injected")) << sent;
}

// A missing value is not looked for on every request, but it is found a second after it appears.
TEST(UserAgent, AMissingQuaIsAskedForAgainAfterASecond) {
  win::ManualClock& clock = win::InstallManualClock(5000);
  EXPECT_EQ("", GetUserAgentInputs().qua);
  SetQua(L"V1_LATE");
  clock.Advance(999);
  EXPECT_EQ("", GetUserAgentInputs().qua);
  clock.Advance(1);
  EXPECT_EQ("V1_LATE", GetUserAgentInputs().qua);
  SetQua(L"V1_OTHER");
  clock.Advance(5000);
  EXPECT_EQ("V1_LATE", GetUserAgentInputs().qua);  // kept for the process, as the client identity itself is
}

}  // namespace
}  // namespace ZLNetwork
