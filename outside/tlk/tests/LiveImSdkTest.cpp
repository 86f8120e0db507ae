// The instant-messaging SDK stand-in against the service stand-in: sign-in results, the kick of an older sign-in
// by a second process, the room's streamer and recorder, and what Logout ends.
#include <gtest/gtest.h>
#include <unistd.h>
#include <win/module.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include <CantixCommon/MelodexVersion.h>
#include <LivePeer/PeerProcess.h>
#include <LivePeer/RawSignal.h>
#include <LiveSignal/LiveSettings.h>
#include <LiveSignal/SdkLog.h>
#include <time.h>

#include "testing/peers/Peer.h"
#include <tlk/tlk.h>

#include "testing/RunProgram.h"
#include "testing/service/ServiceStandIn.h"

namespace {

using namespace std::chrono_literals;
using vocora::testing::service::ServiceStandIn;

// Shared by the library's logins, the peer process and the raw AV connection, so all of them sign
// in under the same application.
constexpr int kAppId = 1400000482;

// What one callback object was told; Wait() gives the first result within the time-out.
template <class T>
struct Outcome {
  // Only the first result is kept; a later call wakes the waiters but changes nothing.
  void Set(int code, T value = T()) {
    std::lock_guard<std::mutex> hold(lock);
    if (!code_) {
      code_ = code;
      value_ = value;
    }
    wake.notify_all();
  }
  // Gives an empty optional on a time-out, which compares unequal to every code. A result that
  // came before the call is returned at once, so even 0ms reads it.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> hold(lock);
    wake.wait_for(hold, timeout, [this] { return code_.has_value(); });
    return code_;
  }
  // Looks without waiting, for checks that a callback has already run at a given point.
  bool Done() {
    std::lock_guard<std::mutex> hold(lock);
    return code_.has_value();
  }
  T value() {
    std::lock_guard<std::mutex> hold(lock);
    return value_;
  }
  std::mutex lock;
  std::condition_variable wake;
  std::optional<int> code_;
  T value_{};
};

// Folds both callbacks into one code, 0 for success. Tests keep these objects on the stack, so
// they must wait for the result before leaving the scope.
struct Call : talkcore::TLKCallBack {
  void OnSuccess() override { result.Set(0); }
  void OnError(int code, const std::string& text) override { result.Set(code); }
  Outcome<int> result;
};

// As Call, but keeps the delivered value too; after an error the value stays default-constructed.
template <class T>
struct ValueCall : talkcore::TLKValueCallBack<T> {
  void OnSuccess(const T& value) override { result.Set(0, value); }
  void OnError(int code, const std::string& text) override { result.Set(code); }
  Outcome<T> result;
};

// Global because the kick function is registered once for the whole suite. It is never reset, so
// after the first kick a Wait returns at once for the rest of the process.
Outcome<int> kicks;
void OnKicked(void*) {
  kicks.Set(1);
}

class LiveImSdk : public ::testing::Test {
 protected:
  // The manager is a process-wide singleton, so it is set up once for the suite, while every test
  // starts a service of its own.
  static void SetUpTestSuite() {
    melodex::InitVersionInfo(GetModuleHandleW(nullptr));
    auto& im = talkcore::TLKManager::get();
    im.set_env(0);
    im.set_mode(1);
    ASSERT_EQ(im.Init(), 0);
    im.TLKSetKickOfflineCallBack(&OnKicked, nullptr);
  }

  // The client configuration is written anew for each test, because it has to carry the ports of
  // the service just started.
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    std::string error;
    ASSERT_TRUE(SeedClientConfig(service_.ports(), {}, &error)) << error;
  }

  // The sign-in lives in the singleton and would leak into the next test. The wait keeps `out`
  // alive until its callback has run.
  void TearDown() override {
    if (!talkcore::TLKManager::get().GetLoginUser().empty()) {
      Call out;
      talkcore::TLKManager::get().Logout(&out);
      out.result.Wait();
    }
  }

  // Asks the service for a signature; `extra` is appended to the query, so "&expire_at=1000"
  // yields one that expired long ago.
  std::string Sig(const std::string& identifier, const std::string& extra = "") {
    auto reply = service_.Http("control", "GET", "/_control/live/usersig?identifier=" + identifier + extra);
    Json::Value value;
    Json::Reader().parse(reply.body, value);
    return value["sig"].asString();
  }

  // Makes the asynchronous login synchronous. A time-out gives -999, which no case expects, so it
  // shows as a failure.
  int Login(const std::string& identifier, const std::string& sig) {
    talkcore::TLKUser user;
    user.account_type = "161";
    user.app_id_at_3rd = std::to_string(kAppId);
    user.identifier = identifier;
    Call login;
    talkcore::TLKManager::get().Login(kAppId, user, sig, &login);
    return login.result.Wait().value_or(-999);
  }

  ServiceStandIn service_;
};

TEST_F(LiveImSdk, LoginResults) {
  struct Case {
    const char* name;
    std::string identifier;
    std::string sig;
    std::string fault;
    int code;
  } cases[] = {
      {"another user's signature", "anna", Sig("bert"), "", 70001},
      {"expired signature", "anna", Sig("anna", "&expire_at=1000"), "", 70003},
      {"refused by the service", "anna", Sig("anna"), R"({"listener": "live", "mode": "code", "path": "/im_login",
                                                           "code": 6208, "times": 1})",
       6208},
      {"good", "anna", Sig("anna"), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.empty()) {
      // The fault has "times" 1, so it is used up by this case's login and the good case after it,
      // with the same user, gets through.
      ASSERT_GT(service_.AddFault(c.fault), 0);
    }
    EXPECT_EQ(Login(c.identifier, c.sig), c.code);
    // The good case stands last: a failed login does not clear an earlier user, so the empty name
    // expected after the failures relies on nobody having signed in before them.
    EXPECT_EQ(talkcore::TLKManager::get().GetLoginUser(), c.code == 0 ? c.identifier : "");
  }
  Call out;
  talkcore::TLKManager::get().Logout(&out);
  EXPECT_EQ(talkcore::TLKManager::get().GetLoginUser(), "");  // at once, before the answer
  EXPECT_EQ(out.result.Wait(), 0);

  // The day's log lies in the seeded log folder and shows no signature, only its length and digest mark.
  livesig::LiveSettings settings;
  ASSERT_TRUE(livesig::ReadLiveSettings(&settings));
  char day[16];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(day, sizeof(day), "%Y%m%d", &local);
  // The folder and the file name are joined without a separator, so `logDir` has to end with one.
  std::string log = vocora::testing::peers::ReadFile(settings.logDir + "IMSDK_" + day + ".log");
  EXPECT_NE(log.find("Login(app_id="), std::string::npos);
  // Index 3 is the good case; its mark must be in the log, while the loop below checks that no
  // case's full signature is.
  EXPECT_NE(log.find(livesig::SecretMark(cases[3].sig)), std::string::npos);
  for (const Case& c : cases)
    EXPECT_EQ(log.find(c.sig), std::string::npos) << c.name;
}

TEST_F(LiveImSdk, WithoutSettingsNothingLeavesTheMachine) {
  // With the settings file gone EnsureOpen cannot read where to connect, so the login must end as
  // a network failure without a request being sent. The next test's SetUp seeds the configuration
  // again.
  ASSERT_EQ(unlink(livesig::LiveSettingsPath().c_str()), 0);
  // A link that is still open from an earlier test in this process is cut first, so the next login must connect.
  service_.Http("control", "POST", "/_control/live/cut", "{}");
  Call probe;
  // The result is ignored; waiting only makes sure the callback is over before `probe` goes away.
  talkcore::TLKManager::get().Logout(&probe);
  probe.result.Wait();
  EXPECT_EQ(Login("anna", Sig("anna")), talkcore::TLK_ERR_NETWORK);
}

TEST_F(LiveImSdk, ASecondProcessSigningInAsTheSameUserKicksTheFirst) {
  ASSERT_EQ(Login("anna", Sig("anna")), 0);
  // The library holds a single session per process, so a rival sign-in of the same user needs a
  // second process.
  vocora::testing::live::PeerProcess peer;
  ASSERT_TRUE(peer.Start(LIVE_PEER));
  ASSERT_TRUE(peer.Send("login " + std::to_string(kAppId) + " anna " + Sig("anna")));
  EXPECT_EQ(peer.WaitLine("login"), "login 0");
  EXPECT_EQ(kicks.Wait(30s), 1);
  // The kicked sign-in is gone: its requests are refused until it signs in again.
  ValueCall<talkcore::TLKStreamRsp> streamer;
  talkcore::TLKIntManager::get().RequestMultiVideoStreamerStart({7, 7}, {}, &streamer);
  EXPECT_NE(streamer.result.Wait(), 0);
  EXPECT_EQ(peer.WaitLine("kicked", 500ms), "");  // the newer one stays
  EXPECT_EQ(peer.Stop(), 0);
}

TEST_F(LiveImSdk, StreamerAndRecorderOfARoom) {
  ASSERT_EQ(Login("anchor", Sig("anchor")), 0);
  // The anchor's AV side enters the room and publishes into it.
  vocora::testing::live::RawSignal av;
  // Talks to the service directly, playing the AV side that the library under test does not cover.
  ASSERT_TRUE(av.Connect(service_.Port("live")));
  Json::Value start;
  start["app_id"] = kAppId;
  start["account_type"] = "161";
  start["identifier"] = "anchor";
  ASSERT_EQ(av.Call("av_start", start)["code"].asInt(), 0);
  Json::Value enter;
  // The same number as in `room` below, so the library's requests meet the stream published here.
  enter["relation_id"] = 31;
  enter["rights"] = 255;
  Json::Value entered = av.Call("av_enter", enter);
  ASSERT_EQ(entered["code"].asInt(), 0);
  vocora::testing::live::PeerProcess ffmpeg;
  // Publishes 20 seconds of generated picture and tone at real-time pace. At 15 frames a second,
  // "-g 15" gives a key frame about every second, so a reader that joins midway can soon decode.
  ASSERT_TRUE(ffmpeg.Start("/usr/bin/ffmpeg",
                           {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=15", "-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "20",
                            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "15", "-c:a",
                            "aac", "-f", "flv", entered["publish_url"].asString()}));
  // Waits up to 300 times 50 ms, 15 seconds in all, for the service to see the stream; a push to
  // the AV connection ends the wait as well.
  for (int i = 0; i < 300 && av.pushes().empty(); ++i) {
    auto state = service_.Http("control", "GET", "/_control/live/state");
    if (state.body.find("\"publishing\": true") != std::string::npos)
      break;
    usleep(50000);
  }

  const talkcore::TLKRoomInfo room{31, 31};
  ValueCall<talkcore::TLKStreamRsp> streamer;
  talkcore::TLKIntManager::get().RequestMultiVideoStreamerStart(room, {}, &streamer);
  ASSERT_EQ(streamer.result.Wait(), 0);
  talkcore::TLKStreamRsp rsp = streamer.result.value();
  ASSERT_EQ(rsp.urls.size(), 1u);
  // Above 4294967296 the id no longer fits 32 bits, so a truncation anywhere on the way would
  // show.
  EXPECT_GT(rsp.channel_id, 1ull << 32);
  std::string streams;
  // Reading the returned URL with a real player tool proves that it serves the published stream
  // and is not just well formed.
  EXPECT_EQ(vocora::testing::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                         "csv=p=0", rsp.urls[0].url},
                                        &streams, 60),
            0);
  EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;

  Call recordStart;
  talkcore::TLKIntManager::get().RequestMultiVideoRecorderStart(room, {"show"}, &recordStart);
  EXPECT_EQ(recordStart.result.Wait(), 0);
  usleep(1500000);  // something to record
  ValueCall<std::vector<std::string>> recordStop;
  talkcore::TLKIntManager::get().RequestMultiVideoRecorderStop(room, {"show"}, &recordStop);
  ASSERT_EQ(recordStop.result.Wait(), 0);
  ASSERT_EQ(recordStop.result.value().size(), 1u);
  // The file id is only proven good by fetching the recording it names.
  auto file = service_.Http("control", "GET", "/_control/live/file?id=" + recordStop.result.value()[0]);
  EXPECT_EQ(file.status, 200);

  // The channel id comes back whole: the service stops only a channel it gave out.
  Call stop;
  talkcore::TLKIntManager::get().RequestMultiVideoStreamerStop(room, {}, {rsp.channel_id}, &stop);
  EXPECT_EQ(stop.result.Wait(), 0);
  Call again;
  // The channel is already stopped, so the same id must now be refused.
  talkcore::TLKIntManager::get().RequestMultiVideoStreamerStop(room, {}, {rsp.channel_id}, &again);
  EXPECT_NE(again.result.Wait(), 0);
  ffmpeg.Stop(1ms);
}

TEST_F(LiveImSdk, LogoutEndsTheRequestsUnderWay) {
  ValueCall<talkcore::TLKStreamRsp> early;
  // Nobody is signed in yet, so UserRequest answers this itself and the service never sees it.
  talkcore::TLKIntManager::get().RequestMultiVideoStreamerStart({1, 1}, {}, &early);
  EXPECT_EQ(early.result.Wait(), talkcore::TLK_ERR_NOT_LOGGED_IN);

  ASSERT_EQ(Login("anna", Sig("anna")), 0);
  // The service leaves this request unanswered, so it is certain to be still under way when Logout
  // is called.
  ASSERT_GT(service_.AddFault(R"({"listener": "live", "mode": "hang", "path": "/streamer_start"})"), 0);
  ValueCall<talkcore::TLKStreamRsp> hung;
  talkcore::TLKIntManager::get().RequestMultiVideoStreamerStart({1, 1}, {}, &hung);
  Call out;
  talkcore::TLKManager::get().Logout(&out);
  ASSERT_TRUE(hung.result.Done());  // before Logout returned
  EXPECT_EQ(hung.result.Wait(0ms), talkcore::TLK_ERR_LOGGED_OUT);
  // The logout is not one of the requests it ends, so it still gets the service's success.
  EXPECT_EQ(out.result.Wait(), 0);
}

}  // namespace
