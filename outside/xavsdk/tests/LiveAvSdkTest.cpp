// The audio/video SDK stand-in against the service stand-in, with a second client as a whole process
// (live_peer): start and entry rules, two contexts meeting in a room, decoded frames of the sent pictures, the
// rotation of portrait pictures, stream times, the loss of the signalling, and nothing called after Stop.
#include <gtest/gtest.h>
#include <unistd.h>
#include <win/module.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <CantixCommon/MelodexVersion.h>
#include <LivePeer/PeerProcess.h>
#include <LivePeer/StampedPicture.h>
#include <LiveSignal/LiveSettings.h>
#include <tlk/tlk.h>
#include <xavsdk/av_sdk.h>

#include "testing/service/ServiceStandIn.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace std::chrono_literals;
namespace av = norvane::av;
using vocora::testing::live::PeerProcess;
using vocora::testing::service::ServiceStandIn;

constexpr int kAppId = 1400000482;

struct Waiter {
  std::mutex lock;
  std::condition_variable wake;
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> hold(lock);
    return wake.wait_for(hold, timeout, pred);
  }
  void Notify() { wake.notify_all(); }
};

struct ImCall : talkcore::TLKCallBack {
  void OnSuccess() override { Set(0); }
  void OnError(int code, const std::string&) override { Set(code); }
  void Set(int c) {
    std::lock_guard<std::mutex> hold(w.lock);
    code = c;
    w.Notify();
  }
  std::optional<int> Wait() {
    w.WaitFor([this] { return code.has_value(); });
    std::lock_guard<std::mutex> hold(w.lock);
    return code;
  }
  Waiter w;
  std::optional<int> code;
};

struct Frame {
  std::string identifier;
  int width = 0, height = 0, rotate = 0, format = 0;
  uint64_t roomTime = 0;
  std::vector<uint8_t> data;
};

// Everything the library tells this process, kept for the test; `stopped` makes any later callback a failure.
struct Room : av::AVCallback, av::AVRoomMulti::Delegate {
  void OnComplete(int result) override { Put("start", result); }
  void OnEnterRoomComplete(int result) override { Put("enter", result); }
  void OnExitRoomComplete() override { Put("exit", 0); }
  void OnRoomDisconnect(int reason) override { Put("disconnect", reason); }
  void OnRoomEvent(int, int, void*) override {}
  void OnEndpointsUpdateInfo(int event_id, std::vector<std::string> ids) override {
    std::string text = "event" + std::to_string(event_id);
    for (auto& id : ids)
      text += " " + id;
    Put(text, 0);
  }
  void OnCameraVideoOfIdentifiers(std::vector<std::string> ids) override { Put("views", int(ids.size())); }
  void OnSwitchRoomComplete(int) override {}

  void Put(const std::string& what, int code) {
    std::lock_guard<std::mutex> hold(w.lock);
    if (stopped)
      late = true;
    results.emplace_back(what, code);
    w.Notify();
  }
  // The code of the first result named `what` (within the time-out).
  std::optional<int> Wait(const std::string& what, std::chrono::milliseconds timeout = 30s) {
    std::optional<int> found;
    w.WaitFor(
        [&] {
          for (auto& [name, code] : results)
            if (name == what) {
              found = code;
              return true;
            }
          return false;
        },
        timeout);
    return found;
  }
  static void OnFrame(av::VideoFrame* frame, void* context) {
    auto* self = static_cast<Room*>(context);
    std::lock_guard<std::mutex> hold(self->w.lock);
    if (self->stopped)
      self->late = true;
    Frame f;
    f.identifier = frame->identifier;
    f.width = int(frame->desc.width);
    f.height = int(frame->desc.height);
    f.rotate = frame->desc.rotate;
    f.format = frame->desc.color_format;
    f.roomTime = frame->room_time;
    f.data.assign(frame->data, frame->data + frame->data_size);
    self->frames.push_back(std::move(f));
    self->w.Notify();
  }
  Waiter w;
  std::vector<std::pair<std::string, int>> results;
  std::vector<Frame> frames;
  bool stopped = false;
  bool late = false;
};

class LiveAvSdk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    melodex::InitVersionInfo(GetModuleHandleW(nullptr));
    av_log_set_level(AV_LOG_ERROR);
    talkcore::TLKManager::get().Init();
  }

  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    std::string error;
    ASSERT_TRUE(SeedClientConfig(service_.ports(), {}, &error)) << error;
    context_ = AVAPI_CreateContext();
    ASSERT_NE(context_, nullptr);
  }

  void TearDown() override {
    if (context_) {
      EXPECT_EQ(context_->Stop(), 0);
      context_->Destroy();
    }
    if (!talkcore::TLKManager::get().GetLoginUser().empty()) {
      ImCall out;
      talkcore::TLKManager::get().Logout(&out);
      out.Wait();
    }
  }

  std::string Sig(const std::string& identifier) {
    auto reply = service_.Http("control", "GET", "/_control/live/usersig?identifier=" + identifier);
    std::string body = reply.body;
    size_t at = body.find("\"sig\": \"");
    return at == std::string::npos ? "" : body.substr(at + 8, body.find('"', at + 8) - at - 8);
  }

  int ImLogin(const std::string& identifier) {
    talkcore::TLKUser user;
    user.account_type = "161";
    user.app_id_at_3rd = std::to_string(kAppId);
    user.identifier = identifier;
    ImCall login;
    talkcore::TLKManager::get().Login(kAppId, user, Sig(identifier), &login);
    return login.Wait().value_or(-999);
  }

  int StartAs(const std::string& identifier) {
    av::StartParam param{kAppId, "161", std::to_string(kAppId), identifier};
    int rc = context_->Start(param, &room_);
    return rc != 0 ? rc : room_.Wait("start").value_or(-999);
  }

  int Enter(uint32_t relation, uint64_t rights) {
    av::EnterRoomParam param;
    param.relation_id = relation;
    param.auth_bits = rights;
    int rc = context_->EnterRoom(&room_, param);
    return rc != 0 ? rc : room_.Wait("enter").value_or(-999);
  }

  // A second client as a whole process, signed in and in the room as `identifier`.
  void PeerInRoom(PeerProcess* peer, const std::string& identifier, uint32_t relation, uint64_t rights) {
    ASSERT_TRUE(peer->Start(LIVE_PEER));
    peer->Send("login " + std::to_string(kAppId) + " " + identifier + " " + Sig(identifier));
    ASSERT_EQ(peer->WaitLine("login"), "login 0");
    peer->Send("start " + std::to_string(kAppId) + " " + identifier);
    ASSERT_EQ(peer->WaitLine("start"), "start 0");
    peer->Send("enter " + std::to_string(relation) + " " + std::to_string(rights));
    ASSERT_EQ(peer->WaitLine("enter"), "enter 0");
  }

  // Watches `identifier` in this process: views it and sets the remote device to RGB24.
  void Watch(const std::string& identifier) {
    av::AVDeviceMgr* video = context_->GetVideoDeviceMgr();
    ASSERT_NE(video, nullptr);
    auto* remote = static_cast<av::AVRemoteVideoDevice*>(video->GetDeviceByType("\\video\\remote_video"));
    ASSERT_NE(remote, nullptr);
    remote->SetPreviewParam("", 0, 0, av::COLOR_FORMAT_RGB24);
    remote->SetFrameDataCallback(&Room::OnFrame, &room_);
    ASSERT_EQ(video->SelectDevice("\\video\\remote_video", true), 0);
    ASSERT_EQ(context_->GetRoom()->RequestViewList({identifier}, {av::View()}, nullptr, nullptr), 0);
  }

  ServiceStandIn service_;
  av::AVContext* context_ = nullptr;
  Room room_;
};

TEST_F(LiveAvSdk, StartAndEntryRules) {
  // Not signed in to the IM service: the start fails with a code, and nothing else works.
  EXPECT_EQ(StartAs("viewer"), av::AV_ERR_NOT_SIGNED_IN);
  EXPECT_EQ(context_->GetAudioCtrl(), nullptr);
  av::EnterRoomParam param;
  EXPECT_EQ(context_->EnterRoom(&room_, param), av::AV_ERR_NOT_STARTED);

  ASSERT_EQ(ImLogin("viewer"), 0);
  room_.results.clear();
  ASSERT_EQ(StartAs("viewer"), 0);
  EXPECT_NE(context_->GetAudioCtrl(), nullptr);
  EXPECT_NE(context_->GetVideoCtrl(), nullptr);
  EXPECT_EQ(Enter(5, av::AUTH_BITS_JOIN_ROOM | av::AUTH_BITS_RECV_AUDIO | av::AUTH_BITS_RECV_VIDEO |
                         av::AUTH_BITS_RECV_SUB),
            av::AV_ERR_NO_RIGHT);  // 170: a viewer cannot create the room
  room_.results.clear();
  ASSERT_EQ(Enter(5, av::AUTH_BITS_DEFAULT), 0);
  EXPECT_EQ(context_->EnterRoom(&room_, param), av::AV_ERR_ALREADY_EXISTS);
  EXPECT_EQ(context_->ExitRoom(), 0);
  EXPECT_EQ(room_.Wait("exit"), 0);
}

TEST_F(LiveAvSdk, WithoutSettingsTheStartIsANetworkFailure) {
  ASSERT_EQ(unlink(livesig::LiveSettingsPath().c_str()), 0);
  EXPECT_EQ(StartAs("viewer"), av::AV_ERR_NETWORK);
}

// The anchor publishes stamped pictures from another process; this one watches.
TEST_F(LiveAvSdk, AWatcherGetsTheSentPicturesDecoded) {
  struct Case {
    const char* name;
    int width, height;
    int rotate;
  } cases[] = {{"landscape", 320, 240, 0}, {"portrait", 240, 320, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t relation = c.rotate ? 42 : 41;
    PeerProcess anchor;
    PeerInRoom(&anchor, "anchor", relation, av::AUTH_BITS_DEFAULT);
    if (HasFatalFailure())
      return;
    if (context_->GetRoom() == nullptr) {
      ASSERT_EQ(ImLogin("viewer"), 0);
      ASSERT_EQ(StartAs("viewer"), 0);
    }
    {
      std::lock_guard<std::mutex> hold(room_.w.lock);
      room_.results.clear();
      room_.frames.clear();
    }
    ASSERT_EQ(Enter(relation, 170), 0);
    Watch("anchor");
    const int kFrames = 75;
    anchor.Send("publish " + std::to_string(kFrames) + " " + std::to_string(c.width) + " " +
                std::to_string(c.height));
    EXPECT_TRUE(room_.Wait("event3 anchor").has_value());  // has video
    EXPECT_TRUE(room_.Wait("event5 anchor").has_value());  // has audio
    ASSERT_EQ(anchor.WaitLine("published", 60s), "published");
    room_.w.WaitFor(
        [&] { return !room_.frames.empty() && vocora::testing::live::ReadStamp(
                                                    room_.frames.back().data.data(), room_.frames.back().width,
                                                    room_.frames.back().height) >= kFrames - 1; },
        10s);
    // The publisher's stream time of each sent picture, as it read it before and after sending it.
    std::map<unsigned, std::pair<uint64_t, uint64_t>> sent;
    for (const std::string& line : anchor.seen()) {
      std::istringstream words(line);
      std::string word;
      unsigned n;
      uint64_t t0, t1;
      int rc;
      if (words >> word >> n >> t0 >> t1 >> rc && word == "sent" && rc == 0)
        sent[n] = {t0, t1};
    }
    {
    std::lock_guard<std::mutex> hold(room_.w.lock);
    ASSERT_FALSE(room_.frames.empty());
    std::vector<unsigned> stamps;
    double worst = 99;
    for (const Frame& f : room_.frames) {
      EXPECT_EQ(f.identifier, "anchor");
      EXPECT_EQ(f.format, av::COLOR_FORMAT_RGB24);
      EXPECT_EQ(f.rotate, c.rotate);
      // Portrait pictures arrive turned a quarter; turned back they are the source.
      std::vector<uint8_t> upright =
          c.rotate ? vocora::testing::live::TurnRgb(f.data.data(), f.width, f.height, false) : f.data;
      const int w = c.rotate ? f.height : f.width, h = c.rotate ? f.width : f.height;
      ASSERT_EQ(w, c.width);
      ASSERT_EQ(h, c.height);
      unsigned n = vocora::testing::live::ReadStamp(upright.data(), w, h);
      stamps.push_back(n);
      std::vector<uint8_t> source = vocora::testing::live::StampedPicture(w, h, n);
      worst = std::min(worst, vocora::testing::live::Psnr(source.data(), upright.data(), w, h));
      auto times = sent.find(n);
      ASSERT_NE(times, sent.end()) << n;
      EXPECT_GE(f.roomTime, times->second.first) << n;
      EXPECT_LE(f.roomTime, times->second.second) << n;
    }
    EXPECT_GE(worst, 30.0);
    for (size_t i = 1; i < stamps.size(); ++i)
      EXPECT_LT(stamps[i - 1], stamps[i]);
    // Every picture after the first key frame arrives, but for at most 5 %.
    const unsigned firstSeen = stamps.front();
    EXPECT_LT(firstSeen, unsigned(kFrames) - 25);
    EXPECT_GE(stamps.size(), size_t((kFrames - firstSeen) * 95 / 100)) << "first " << firstSeen;
    }
    anchor.Send("quit");
    EXPECT_EQ(anchor.Stop(), 0);
    EXPECT_EQ(context_->ExitRoom(), 0);
    EXPECT_EQ(room_.Wait("exit"), 0);
  }
}

TEST_F(LiveAvSdk, ALostSignallingIsARoomDisconnect) {
  ASSERT_EQ(ImLogin("anchor"), 0);
  ASSERT_EQ(StartAs("anchor"), 0);
  ASSERT_EQ(Enter(51, av::AUTH_BITS_DEFAULT), 0);
  auto cut = service_.Http("control", "POST", "/_control/live/cut", R"({"identifier": "anchor"})");
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(room_.Wait("disconnect", 30s), av::AV_ERR_NETWORK);
}

TEST_F(LiveAvSdk, NothingIsCalledAfterStopReturns) {
  PeerProcess anchor;
  PeerInRoom(&anchor, "anchor", 61, av::AUTH_BITS_DEFAULT);
  if (HasFatalFailure())
    return;
  ASSERT_EQ(ImLogin("viewer"), 0);
  ASSERT_EQ(StartAs("viewer"), 0);
  ASSERT_EQ(Enter(61, 170), 0);
  Watch("anchor");
  struct Counter {
    static int OnAudio(av::AudioFrame* frame, av::AudioDataSourceType type, void* context) {
      auto* room = static_cast<Room*>(context);
      std::lock_guard<std::mutex> hold(room->w.lock);
      if (room->stopped)
        room->late = true;
      return 0;
    }
  };
  context_->GetAudioCtrl()->RegistAudioDataCallback(av::AUDIO_DATA_SOURCE_MIXTOPLAY, &Counter::OnAudio, &room_);
  anchor.Send("publish 100 320 240");
  room_.w.WaitFor([&] { return room_.frames.size() >= 5; });
  EXPECT_EQ(context_->Stop(), 0);
  {
    std::lock_guard<std::mutex> hold(room_.w.lock);
    room_.stopped = true;
  }
  EXPECT_EQ(context_->GetAudioCtrl(), nullptr);
  usleep(300000);  // the anchor goes on sending meanwhile: nothing may reach this process any more
  std::lock_guard<std::mutex> hold(room_.w.lock);
  EXPECT_FALSE(room_.late);
  EXPECT_GE(room_.frames.size(), 5u);
}

}  // namespace
