// The update check against the local stand-in of the service: the request exactly as it leaves, and the message
// the window gets for a reply, an unreadable reply and a refused connection.
#include <gtest/gtest.h>

#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <VocoraUp/CProtocolDownloadPackage.h>
#include <VocoraUp/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolCommon.h>

#include <win/text.h>
#include <win/window.h>

#include <chrono>
#include <memory>
#include <vector>

#include "testing/service/ServiceSeed.h"
#include "testing/service/ServiceStandIn.h"

namespace {

using vocora::testing::service::ServiceStandIn;

// The list lives outside the fixture because RecordProc is a plain function without access to it.
// It needs no lock: the window belongs to the test's thread, and its messages are dispatched there
// while WaitFor pumps. It outlives each test, so SetUp empties it.
std::vector<MSG>& Seen() {
  static std::vector<MSG> seen;
  return seen;
}

// Records the four updater messages in order of arrival, with their parameters as plain values,
// and passes the others on so that creating and destroying the window works as usual.
LRESULT CALLBACK RecordProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PROTOCOL_UPDATE_CHECK || msg == WM_CANTIXUP_DOWNLOAD_PROGRESS || msg == WM_CANTIXUP_DOWNLOAD_COMPLETED ||
      msg == WM_CANTIXUP_DOWNLOAD_FILESIZE) {
    MSG m{};
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    Seen().push_back(m);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class UpdateCheckService : public ::testing::Test {
 protected:
  void SetUp() override {
    Seen().clear();
    // The service has to run before the client configuration is seeded, because the seeding takes
    // the ports from it.
    service_ = std::make_unique<ServiceStandIn>();
    ASSERT_TRUE(service_->Start());
    vocora::testing::service::SeedOptions seed;
    seed.lastLoginUid = uid_;
    std::string error;
    ASSERT_TRUE(vocora::testing::service::SeedClientConfig(service_->ports(), seed, &error)) << error;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &RecordProc;
    wc.lpszClassName = L"VocoraUpTestRecorder";
    WNDCLASSEXW existing{};
    // A window class stays registered for the life of the process, so every test after the first
    // finds it here and skips the registration.
    if (!GetClassInfoExW(nullptr, wc.lpszClassName, &existing))
      RegisterClassExW(&wc);
    // A message-only window is never shown, yet it receives posted messages like any other once
    // the thread pumps.
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  // Google Test runs TearDown even when an assertion in SetUp failed, so both members may still be
  // null here.
  void TearDown() override {
    if (window_)
      DestroyWindow(window_);
    if (service_)
      service_->Stop();
  }

  // The last message `msg` once it arrived (pumping for at most 15 s of real time), or null.
  static const MSG* WaitFor(UINT msg) {
    // Searches from the back, so with several progress messages the newest one is returned.
    auto last = [msg]() -> const MSG* {
      for (auto it = Seen().rbegin(); it != Seen().rend(); ++it)
        if (it->message == msg)
          return &*it;
      return nullptr;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A message recorded earlier ends the wait before any pumping, so a test that expects a second
    // message of the same kind must empty Seen() first.
    while (!last() && std::chrono::steady_clock::now() < deadline) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
      // Looking again after the queue is drained avoids a needless wait. The wait ends with new
      // input or after 10 ms, which also keeps the deadline in force when nothing arrives.
      if (!last())
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // The pointer leads into the vector, and another recorded message or a clear may invalidate
    // it. The tests therefore read its fields before they wait again.
    return last();
  }

  // Sends the check and pumps until its message arrived.
  const MSG* Check(CProtocol_Update_Cgi& cgi) {
    // The window is registered before the request is sent, so that the answer has somewhere to go.
    cgi.RegNotifyWnd(window_);
    EXPECT_NE(cgi.SengCgi(), 0u);
    return WaitFor(WM_PROTOCOL_UPDATE_CHECK);
  }

  std::wstring uid_ = L"vcUser0001";
  std::unique_ptr<ServiceStandIn> service_;
  HWND window_ = nullptr;
};

TEST_F(UpdateCheckService, TheRequestLeavesExactlyAndTheOfferArrivesWhole) {
  ASSERT_TRUE(service_->SetConfig(
      R"({"update": {"update_type": 1, "packet_version": "5.13.0.0", "packet_desc": "修复了录音问题 ☃"}})"));
  // Takes the sequence number of the last request logged so far, or 0 for an empty log, as the
  // starting point for reading the log after the check.
  const int since = [&] {
    Json::Value all = service_->Requests(0);
    return all.empty() ? 0 : all[all.size() - 1]["seq"].asInt();
  }();
  CProtocol_Update_Cgi cgi;
  const MSG* got = Check(cgi);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->wParam, 0u);
  // A successful check carries a nonzero lParam, while the failures in the next test carry 0.
  EXPECT_NE(got->lParam, 0);
  const UpdateCheckRequest& info = cgi.GetUpdateInfo();
  EXPECT_EQ(info.nUpdateType, 1);
  EXPECT_EQ(info.strPacketVersion, L"5.13.0.0");
  EXPECT_EQ(info.strPacketDesc, L"修复了录音问题 ☃");
  EXPECT_FALSE(info.strDownloadUrl.IsEmpty());

  Json::Value log = service_->Requests(since);
  const Json::Value* entry = nullptr;
  // Keeps the last matching entry as a pointer into `log`, so the loop has to run over references
  // and `log` must stay alive and unchanged until the last check.
  for (const Json::Value& e : log)
    if (e["path"].asString() == "/fcgi-bin/fcg_cv_update")
      entry = &e;
  ASSERT_NE(entry, nullptr);
  DWORD major = 0, minor = 0;
  melodex::GetOsVersion(major, minor);
  const std::string version = win::WideToUtf8(melodex::GetVersionValue());
  EXPECT_EQ((*entry)["raw_path"].asString(),
            "/fcgi-bin/fcg_cv_update?method=check_update&module_name=pc_cv&channel=offical&packet_version=" +
                version + "&os_info=" + std::to_string(major) + "." + std::to_string(minor) +
                "&is_gray=0&uid=vcUser0001&outCharset=utf-8&format=json");  // the CGI host adds the last two
  // rfind with start position 0 can match only at the beginning, so the result 0 means that the
  // header starts with this text.
  EXPECT_EQ((*entry)["headers"]["Cookie"].asString().rfind("ver=" + version + "; qua=" +
                                                                win::WideToUtf8(CUtil::GetQua()) + ";",
                                                            0),
            0u);
  EXPECT_EQ((*entry)["headers"]["Referer"].asString(), service_->Url("api") + "/pcclient");
}

TEST_F(UpdateCheckService, AnUnreadableReplyAndARefusedConnectionGiveTheirCodes) {
  struct Case {
    const char* mode;
    WPARAM code;
  } cases[] = {{"bad_json", kResultUpdateUnreadable}, {"reset", kResultUpdateNetwork}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Without the clear, WaitFor would hand the second row the message of the first, and without
    // ClearFaults the "bad_json" fault would still be set while "reset" is tested.
    Seen().clear();
    service_->ClearFaults();
    // The mode is spliced into the JSON text: for "reset" it reads {"listener": "api", "mode":
    // "reset"}.
    ASSERT_NE(service_->AddFault(std::string(R"({"listener": "api", "mode": ")") + c.mode + "\"}"), 0);
    CProtocol_Update_Cgi cgi;
    const MSG* got = Check(cgi);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->wParam, c.code);
    EXPECT_EQ(got->lParam, 0);
    EXPECT_EQ(cgi.GetUpdateInfo().nUpdateType, 0);
  }
}

TEST_F(UpdateCheckService, ThePackageAndItsSignatureArriveOrTheDownloadFails) {
  CProtocol_Update_Cgi cgi;
  // The check comes first because its offer supplies the address and the size that the download is
  // measured against.
  ASSERT_NE(Check(cgi), nullptr);
  const CStringW url = cgi.GetUpdateInfo().strDownloadUrl;
  const int size = cgi.GetUpdateInfo().nPacketSize;
  ASSERT_FALSE(url.IsEmpty());
  ASSERT_GT(size, 0);
  const std::string home = getenv("HOME");
  const CStringW path = win::Utf8ToWide(home + "/VocoraUpManualZLDL.exe").c_str();

  // The stand-in keeps no signature beside its package: the package arrives, the download does not count.
  CProtocolDownloadPackage download;
  download.RegNotifyWnd(window_);
  ASSERT_NE(download.GetCompete(url, path), 0);
  const MSG* done = WaitFor(WM_CANTIXUP_DOWNLOAD_COMPLETED);
  ASSERT_NE(done, nullptr);
  // The narrowing to int restores the sign of an error code that travelled in the unsigned wParam.
  EXPECT_NE(int(intptr_t(done->wParam)), 0);
  // The size and progress messages may have been recorded while the completion was awaited, in
  // which case these waits return at once.
  const MSG* announced = WaitFor(WM_CANTIXUP_DOWNLOAD_FILESIZE);
  ASSERT_NE(announced, nullptr);
  EXPECT_EQ(int(announced->wParam), size);
  EXPECT_EQ(download.GetFileSize(), size);
  const MSG* progress = WaitFor(WM_CANTIXUP_DOWNLOAD_PROGRESS);
  ASSERT_NE(progress, nullptr);
  EXPECT_LE(progress->wParam, 255u);
  auto signatureRequests = [&] {
    int count = 0;
    for (const Json::Value& e : service_->Requests(0)) {
      const std::string p = e["path"].asString();
      // The comparison adds 1 for a match and 0 otherwise. The length test comes first because the
      // start position size() - 4 would wrap around for a shorter path.
      count += e["listener"].asString() == "dl" && p.size() > 4 && p.compare(p.size() - 4, 4, ".sig") == 0;
    }
    return count;
  };
  EXPECT_GE(signatureRequests(), 1);  // the engine may ask more than once for a file that is not there

  // A package that answers 404 fails as a whole.
  Seen().clear();
  ASSERT_NE(service_->AddFault(R"({"listener": "dl", "mode": "status", "status": 404})"), 0);
  CProtocolDownloadPackage missing;
  missing.RegNotifyWnd(window_);
  ASSERT_NE(missing.GetCompete(url, path), 0);
  // The list was emptied before this download, so the failed completion of the first one cannot
  // satisfy this wait.
  done = WaitFor(WM_CANTIXUP_DOWNLOAD_COMPLETED);
  ASSERT_NE(done, nullptr);
  EXPECT_NE(int(intptr_t(done->wParam)), 0);
}

// The position runs from 0 to 255 and is rounded down: 512 of 1024 is 127.5 and gives 127, 1 of 3
// gives 85. An unknown total of 0 stays at 0 instead of dividing by it, and 20 received of 10 is
// held at 255.
TEST(DownloadPackage, ProgressPositions) {
  struct Case {
    int64_t total, received;
    int pos;
  } cases[] = {{1024, 512, 127}, {1024, 1024, 255}, {0, 0, 0}, {0, 10, 0}, {1024, 0, 0}, {3, 1, 85}, {10, 20, 255}};
  for (const Case& c : cases)
    EXPECT_EQ(CProtocolDownloadPackage::ProgressPosition(c.total, c.received), c.pos) << c.total << "/" << c.received;
}

}  // namespace
