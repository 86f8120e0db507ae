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
#include <algorithm>
#include <tuple>
#include <sstream>

#include <win/text.h>

#include <cmath>
#include <cstring>

#include <CantixCommon/MelodexVersion.h>
#include <LivePeer/PeerProcess.h>
#include <LivePeer/StampedPicture.h>
#include <LiveSignal/LiveSettings.h>
#include <tlk/tlk.h>
#include <xavsdk/av_sdk.h>

#include "device/CAudioDevices.h"
#include "testing/TestHome.h"
#include "testing/peers/Peer.h"
#include "testing/service/ServiceStandIn.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace std::chrono_literals;
namespace av = norvane::av;
using vocora::testing::live::PeerProcess;
using vocora::testing::service::ServiceStandIn;

// The same number is the app id and, written as text, the third-party app id of the IM login and
// of the start. The peer process gets it too in its login and start commands, so both clients
// belong to one app.
constexpr int kAppId = 1400000482;

// The predicate given to WaitFor runs with `lock` held, so it may read the guarded state but must
// not take the lock itself. Writers change that state under the same lock before they call Notify,
// otherwise a waiter could miss the change.
struct Waiter {
  std::mutex lock;
  std::condition_variable wake;
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate is tested before the first sleep, so a result that came earlier ends the wait
    // at once. After the time-out the return value is what the predicate says then.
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
    // Notifying with the lock still held keeps Wait from returning between the store and the
    // notify, so the caller's ImCall on the stack cannot go away under this call.
    w.Notify();
  }
  // An empty result means that no answer came within 30 s. It has to differ from 0, which is what
  // success stores.
  std::optional<int> Wait() {
    w.WaitFor([this] { return code.has_value(); });
    std::lock_guard<std::mutex> hold(w.lock);
    return code;
  }
  Waiter w;
  std::optional<int> code;
};

// Owns its bytes, so a test can still read a picture after the callback that delivered it has
// returned.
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
    // The ids become part of the name: event 3 for {"anchor"} is kept as "event3 anchor", and an
    // event with two ids has another name than one with either id alone.
    std::string text = "event" + std::to_string(event_id);
    for (auto& id : ids)
      text += " " + id;
    Put(text, 0);
  }
  void OnCameraVideoOfIdentifiers(std::vector<std::string> ids) override { Put("views", int(ids.size())); }
  void OnSwitchRoomComplete(int) override {}

  // Results are appended and not replaced, so an older one of the same name stays in front. A test
  // that repeats a step has to clear `results` first, or Wait hands it the old code.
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
    // The result of WaitFor can be ignored: `found` is set only on a match and stays empty on a
    // time-out. Comparing such an empty value with 0 is false, so a missing callback fails an
    // EXPECT_EQ(..., 0) as well.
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
  // The callback is a plain function with a context pointer, so the Room must be passed as the
  // context when it is registered. Recording happens under the same lock as Put.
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

// Each test has its own service, context and Room, while the IM manager is one object for the
// whole process. Whatever a test does to the IM sign-in must therefore be undone in TearDown.
class LiveAvSdk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    melodex::InitVersionInfo(GetModuleHandleW(nullptr));
    av_log_set_level(AV_LOG_ERROR);
    talkcore::TLKManager::get().Init();
  }

  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    // The configuration is seeded with the service's ports, so the service is started first, and
    // the context is made only when both are in place.
    std::string error;
    ASSERT_TRUE(SeedClientConfig(service_.ports(), {}, &error)) << error;
    context_ = AVAPI_CreateContext();
    ASSERT_NE(context_, nullptr);
  }

  void TearDown() override {
    if (context_) {
      // Some tests have already stopped the context, and others never got it started; Stop has to
      // return 0 in those cases too. It comes before room_ is destroyed, because the library holds
      // a pointer to it.
      EXPECT_EQ(context_->Stop(), 0);
      context_->Destroy();
    }
    // Signing out here lets the next test begin signed out, which StartAndEntryRules needs for its
    // first check.
    if (!talkcore::TLKManager::get().GetLoginUser().empty()) {
      ImCall out;
      talkcore::TLKManager::get().Logout(&out);
      out.Wait();
    }
  }

  // Fetches the signature for an identifier from the service's control interface. The value is cut
  // out by text search: the 8 skipped characters are the key, colon, one space and opening quote,
  // so `"sig": "abc"` gives abc. Without the key the result is empty.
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
    // -999 stands for "no answer in time", here and in StartAs and Enter, so a time-out shows up
    // as a failed comparison and not as a hang.
    return login.Wait().value_or(-999);
  }

  int StartAs(const std::string& identifier) {
    av::StartParam param{kAppId, "161", std::to_string(kAppId), identifier};
    int rc = context_->Start(param, &room_);
    // A refusal by the call itself is returned at once, since waiting for a callback is of use
    // only after a 0. Otherwise the code is the first "start" in room_, so clear the results
    // before a second start.
    return rc != 0 ? rc : room_.Wait("start").value_or(-999);
  }

  int Enter(uint32_t relation, uint64_t rights) {
    av::EnterRoomParam param;
    param.relation_id = relation;
    param.auth_bits = rights;
    int rc = context_->EnterRoom(&room_, param);
    // Works as StartAs does, with "enter" as the name; room_ is passed as the room's delegate and
    // so receives the later room events as well.
    return rc != 0 ? rc : room_.Wait("enter").value_or(-999);
  }

  // A second client as a whole process, signed in and in the room as `identifier`.
  void PeerInRoom(PeerProcess* peer, const std::string& identifier, uint32_t relation, uint64_t rights) {
    // An ASSERT leaves only this helper, not the test that called it, which is why callers test
    // HasFatalFailure() right after. Each command waits for its answer line before the next is
    // sent, as every step builds on the one before.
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
    // Needs a context that is started and in a room, because GetRoom() is used without a check.
    // The frame callback is set before the device is selected and the view requested, so the first
    // picture already finds its receiver.
    av::AVDeviceMgr* video = context_->GetVideoDeviceMgr();
    ASSERT_NE(video, nullptr);
    auto* remote = static_cast<av::AVRemoteVideoDevice*>(video->GetDeviceByType("\\video\\remote_video"));
    ASSERT_NE(remote, nullptr);
    remote->SetPreviewParam("", 0, 0, av::COLOR_FORMAT_RGB24);
    remote->SetFrameDataCallback(&Room::OnFrame, &room_);
    ASSERT_EQ(video->SelectDevice("\\video\\remote_video", true), 0);
    // One View goes with each identifier. No completion callback is passed, so only the immediate
    // return code is checked here.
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
  // A default parameter is enough for both refused calls below: the expected codes depend on the
  // state of the context, first not started and then already in a room.
  av::EnterRoomParam param;
  EXPECT_EQ(context_->EnterRoom(&room_, param), av::AV_ERR_NOT_STARTED);

  ASSERT_EQ(ImLogin("viewer"), 0);
  // Drops the failed "start" from above; StartAs would otherwise find it first and return it for
  // the second attempt.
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
  // The ASSERT also proves that the settings file was there to begin with. Nobody is signed in at
  // this point, so the expected network code shows that missing settings are reported ahead of
  // AV_ERR_NOT_SIGNED_IN.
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
    // Each case has a room of its own, so nothing of the landscape round can turn up in the
    // portrait one.
    const uint32_t relation = c.rotate ? 42 : 41;
    PeerProcess anchor;
    PeerInRoom(&anchor, "anchor", relation, av::AUTH_BITS_DEFAULT);
    if (HasFatalFailure())
      return;
    // Both cases share one context, so signing in and starting are done only while it has no room
    // object.
    if (context_->GetRoom() == nullptr) {
      ASSERT_EQ(ImLogin("viewer"), 0);
      ASSERT_EQ(StartAs("viewer"), 0);
    }
    {
      // Callbacks may still be writing, hence the lock. Without the clearing, "enter", "exit" and
      // the old pictures of the first case would count for the second.
      std::lock_guard<std::mutex> hold(room_.w.lock);
      room_.results.clear();
      room_.frames.clear();
    }
    // 170 is the viewer's set of rights from StartAndEntryRules. It cannot create a room, so the
    // anchor must have entered before this.
    ASSERT_EQ(Enter(relation, 170), 0);
    Watch("anchor");
    const int kFrames = 75;
    anchor.Send("publish " + std::to_string(kFrames) + " " + std::to_string(c.width) + " " +
                std::to_string(c.height));
    EXPECT_TRUE(room_.Wait("event3 anchor").has_value());  // has video
    EXPECT_TRUE(room_.Wait("event5 anchor").has_value());  // has audio
    ASSERT_EQ(anchor.WaitLine("published", 60s), "published");
    // The stamps run from 0 to 74, so the wait ends early when the newest picture shows 74. Its
    // outcome is not checked, because the last picture may be among the few that are allowed to be
    // missing.
    room_.w.WaitFor(
        [&] { return !room_.frames.empty() && vocora::testing::live::ReadStamp(
                                                    room_.frames.back().data.data(), room_.frames.back().width,
                                                    room_.frames.back().height) >= kFrames - 1; },
        10s);
    // The publisher's stream time of each sent picture, as it read it before and after sending it.
    std::map<unsigned, std::pair<uint64_t, uint64_t>> sent;
    // Picks the peer's lines of five words: "sent 12 480 481 0" stores {480, 481} for picture 12.
    // Lines of another shape, and pictures whose sending returned a code other than 0, are left
    // out.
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
    // Starts above the limit of 30 and falls to the lowest PSNR of the pictures, so a single bad
    // one is enough to fail the check after the loop.
    double worst = 99;
    for (const Frame& f : room_.frames) {
      EXPECT_EQ(f.identifier, "anchor");
      EXPECT_EQ(f.format, av::COLOR_FORMAT_RGB24);
      EXPECT_EQ(f.rotate, c.rotate);
      // Portrait pictures arrive turned a quarter; turned back they are the source.
      std::vector<uint8_t> upright =
          c.rotate ? vocora::testing::live::TurnRgb(f.data.data(), f.width, f.height, false) : f.data;
      // A 240x320 source arrives as 320x240 with rotate 1, so width and height change places: w is
      // f.height, 240, and h is f.width, 320.
      const int w = c.rotate ? f.height : f.width, h = c.rotate ? f.width : f.height;
      ASSERT_EQ(w, c.width);
      ASSERT_EQ(h, c.height);
      unsigned n = vocora::testing::live::ReadStamp(upright.data(), w, h);
      stamps.push_back(n);
      // The source is not sent along but drawn again from the number read out of the received
      // picture. The same number then finds the sending times, so a misread stamp fails there too.
      std::vector<uint8_t> source = vocora::testing::live::StampedPicture(w, h, n);
      worst = std::min(worst, vocora::testing::live::Psnr(source.data(), upright.data(), w, h));
      auto times = sent.find(n);
      ASSERT_NE(times, sent.end()) << n;
      // The time on the received picture must lie between the publisher's two readings around the
      // sending, both ends included. This ties the watcher's clock to the publisher's stream and
      // not to its own time of arrival.
      EXPECT_GE(f.roomTime, times->second.first) << n;
      EXPECT_LE(f.roomTime, times->second.second) << n;
    }
    EXPECT_GE(worst, 30.0);
    // Strictly rising stamps rule out both repeated and reordered pictures.
    for (size_t i = 1; i < stamps.size(); ++i)
      EXPECT_LT(stamps[i - 1], stamps[i]);
    // Every picture after the first key frame arrives, but for at most 5 %.
    const unsigned firstSeen = stamps.front();
    // The first decoded picture must be numbered below 50, so the checks that follow cover more
    // than 25 pictures of the stream.
    EXPECT_LT(firstSeen, unsigned(kFrames) - 25);
    std::string missing;
    // Walks the expected numbers and the received ones side by side, and `i` moves on only at a
    // match. Stamps 3, 4, 6 put 5 on the missing list. This works because the stamps are in rising
    // order.
    for (unsigned n = firstSeen, i = 0; n < unsigned(kFrames); ++n) {
      if (i < stamps.size() && stamps[i] == n)
        ++i;
      else
        missing += " " + std::to_string(n);
    }
    // Whole-number arithmetic rounds the limit down: with firstSeen 5 it is 70 * 95 / 100 = 66, so
    // 4 of the 70 may be missing.
    EXPECT_GE(stamps.size(), size_t((kFrames - firstSeen) * 95 / 100)) << "missing:" << missing;
    }
    // The room's quality text tells what was received from whom.
    const std::string quality = context_->GetRoom()->GetQualityTips();
    EXPECT_NE(quality.find("round trip"), std::string::npos) << quality;
    EXPECT_NE(quality.find("anchor: "), std::string::npos) << quality;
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
  // The service drops the signalling of this identifier while the client is in the room. The
  // client itself asks for nothing, so the disconnect must come from its noticing the loss.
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
  // Audio goes on in ticks even when no picture arrives, so this callback watches a second path
  // for calls that come too late. It touches nothing but the flag, under the Room's lock.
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
  // Makes sure that pictures are really flowing before the stop. The outcome is checked at the end
  // by the count of at least 5.
  room_.w.WaitFor([&] { return room_.frames.size() >= 5; });
  EXPECT_EQ(context_->Stop(), 0);
  {
    // Set only once Stop has returned: callbacks that run while Stop is still at work are allowed,
    // later ones set `late`.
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

namespace {

// Amplitude of one frequency in the left channel of interleaved stereo samples (Goertzel).
double ToneLevel(const int16_t* samples, size_t frames, double hz) {
  // Reads every second value, so `samples` must hold 2 * frames values. The rate is fixed at
  // 44100, and `frames` must not be 0 because the result is divided by it.
  const double w = 2 * M_PI * hz / 44100.0, k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < frames; ++i) {
    double s0 = samples[2 * i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The factor 2 / frames turns the filter's magnitude into an amplitude: a steady sine of 4000
  // gives about 4000. The lower bound of 0 keeps a tiny negative rounding error out of the square
  // root.
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / double(frames);
}

// Takes the bytes as 16-bit samples in the machine's own order and drops an odd last byte: 5 bytes
// give 2 samples.
std::vector<int16_t> ReadPcm(const std::string& path) {
  std::string bytes = vocora::testing::peers::ReadFile(path);
  std::vector<int16_t> out(bytes.size() / 2);
  memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The best normalised correlation of `part` (left channel) anywhere in `whole` (left channel).
double BestCorrelation(const std::vector<int16_t>& part, const std::vector<int16_t>& whole) {
  // `step` counts stereo frames, so the index moves by twice that: step 8 takes the values 0, 16,
  // 32 and so on.
  auto left = [](const std::vector<int16_t>& v, int step) {
    std::vector<double> out;
    for (size_t i = 0; i + 1 < v.size(); i += 2 * step)
      out.push_back(v[i]);
    return out;
  };
  // Dividing by both energies makes the result independent of volume: 1 for the same shape, 0 when
  // either side is silent. The caller must keep a.size() + lag within b.
  auto correlate = [](const std::vector<double>& a, const std::vector<double>& b, size_t lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      ab += a[i] * b[i + lag];
      aa += a[i] * a[i];
      bb += b[i + lag] * b[i + lag];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
  };
  // Coarse (every 8th sample), then sample by sample around the best coarse lag.
  std::vector<double> a8 = left(part, 8), b8 = left(whole, 8);
  // The search needs a `whole` longer than `part`; otherwise no lag would fit, and 0 reads as "not
  // found".
  if (b8.size() <= a8.size())
    return 0;
  size_t bestLag = 0;
  double best = -1;
  for (size_t lag = 0; lag + a8.size() < b8.size(); ++lag) {
    double c = correlate(a8, b8, lag);
    if (c > best) {
      best = c;
      bestLag = lag;
    }
  }
  std::vector<double> a1 = left(part, 1), b1 = left(whole, 1);
  double fine = -1;
  // A coarse lag of 100 stands for 800 samples, so the lags 784 to 816 are tried. Those outside
  // the recording are skipped, and if none fits the result stays -1.
  for (long lag = long(bestLag) * 8 - 16; lag <= long(bestLag) * 8 + 16; ++lag)
    if (lag >= 0 && size_t(lag) + a1.size() < b1.size())
      fine = std::max(fine, correlate(a1, b1, size_t(lag)));
  return fine;
}

// The voice of the anchor's file microphone: a sweep from 200 to 2000 Hz and back, 6 s, stereo.
std::string WriteVoice(const std::string& path) {
  std::string data;
  const int frames = 44100 * 6;
  double phase = 0;
  for (int i = 0; i < frames; ++i) {
    double t = double(i) / frames;
    // The frequency is 200 at t = 0, 1100 at 0.25, 2000 at 0.5 and 200 again at the end. A
    // changing tone matters for BestCorrelation, since a steady one would match at many lags.
    double hz = 200 + 1800 * (t < 0.5 ? 2 * t : 2 - 2 * t);
    // The phase is summed up sample by sample, so the wave stays continuous while its frequency
    // changes.
    phase += 2 * M_PI * hz / 44100.0;
    int16_t v = int16_t(6000 * std::sin(phase));
    data.append(reinterpret_cast<char*>(&v), 2);
    data.append(reinterpret_cast<char*>(&v), 2);
  }
  std::string wav = "RIFF";
  auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<char*>(&v), 2); };
  // The RIFF size leaves out its own 8 bytes: 36 is 4 for "WAVE", 24 for the format chunk and 8
  // for the head of the data chunk.
  u32(36 + uint32_t(data.size()));
  wav += "WAVEfmt ";
  // The format chunk: 16 bytes long, PCM, 2 channels, 44100 frames a second, 176400 bytes a
  // second, 4 bytes a frame, 16 bits a sample. The fields are written in the machine's byte order,
  // which must be little-endian for a WAV file.
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  wav += "data";
  u32(uint32_t(data.size()));
  wav += data;
  vocora::testing::peers::WriteFile(path, wav);
  return path;
}

struct Tones {
  // kind 1 adds 1000 Hz (what is sent), kind 3 adds 3000 Hz (local playback only); kind 2 (sent), 6 (voice)
  // and 4 (played) are kept per tick.
  static int OnAudio(av::AudioFrame* frame, av::AudioDataSourceType type, void* context) {
    auto* self = static_cast<Tones*>(context);
    auto* s = reinterpret_cast<int16_t*>(frame->data);
    const size_t values = frame->data_size / 2;
    if (type == av::AUDIO_DATA_SOURCE_MIXTOSEND || type == av::AUDIO_DATA_SOURCE_PLAYMIX) {
      const double hz = type == av::AUDIO_DATA_SOURCE_MIXTOSEND ? 1000 : 3000;
      uint64_t& n = type == av::AUDIO_DATA_SOURCE_MIXTOSEND ? self->n1 : self->n3;
      // The counter runs on from call to call, so the tone has no jump between frames. The
      // assignment goes from right to left: both channels get the left sample plus the tone, and
      // the old right sample is overwritten.
      for (size_t i = 0; i < values / 2; ++i, ++n)
        s[2 * i] = s[2 * i + 1] = int16_t(s[2 * i] + 4000 * std::sin(2 * M_PI * hz * double(n) / 44100.0));
    }
    std::lock_guard<std::mutex> hold(self->lock);
    if (type == av::AUDIO_DATA_SOURCE_SEND)
      self->sent.insert(self->sent.end(), s, s + values);
    if (type == av::AUDIO_DATA_SOURCE_VOICEDISPOSE)
      self->voice.assign(s, s + values);
    // Compares what is played with the latest voice frame, so the voice must have been delivered
    // earlier in the tick. Until a voice frame of the same size has come, nothing is counted.
    if (type == av::AUDIO_DATA_SOURCE_PLAY && self->voice.size() == values) {
      // Played = 3000 Hz + (voice when ear-back is on): nobody else sends in this room.
      std::vector<int16_t> tone(values);
      // The playback mix has already moved n3 past this frame, so going back by its length gives
      // the tone just added: after a first frame of 441 samples, n3 is 441 and the tone starts
      // again at 0.
      uint64_t n = self->n3 - values / 2;
      for (size_t i = 0; i < values / 2; ++i, ++n)
        tone[2 * i] = tone[2 * i + 1] = int16_t(4000 * std::sin(2 * M_PI * 3000 * double(n) / 44100.0));
      bool withVoice = true, withoutVoice = true;
      for (size_t i = 0; i < values; ++i) {
        // A difference of 2 is allowed for rounding, as tone and voice are each cut to whole
        // numbers before they are added here.
        withVoice &= std::abs(s[i] - (tone[i] + self->voice[i])) <= 2;
        withoutVoice &= std::abs(s[i] - tone[i]) <= 2;
      }
      bool voiced = false;
      // A silent voice would fit both patterns, so only ticks with a sample beyond 100 are
      // counted.
      for (int16_t v : self->voice)
        voiced |= std::abs(v) > 100;
      if (voiced)
        (withVoice && !withoutVoice ? self->earBackTicks : withoutVoice && !withVoice ? self->plainTicks
                                                                                      : self->otherTicks)++;
    }
    return 0;
  }
  std::mutex lock;
  uint64_t n1 = 0, n3 = 0;
  std::vector<int16_t> sent, voice;
  int earBackTicks = 0, plainTicks = 0, otherTicks = 0;
};

}  // namespace

TEST_F(LiveAvSdk, TheRoomsSoundReachesTheWatchersLoudspeaker) {
  const std::string home = vocora::testing::MakeTempDir("sound");
  const std::string voice = WriteVoice(home + "/voice.wav");
  const std::string anchorSpeaker = home + "/anchor.pcm", watcherSpeaker = home + "/watcher.pcm";
  ASSERT_TRUE(vocora::testing::peers::WriteFile(
      home + "/devices.json", "{\"microphones\": [{\"id\": \"file:" + voice + "\", \"name\": \"Voice file\"}],"
                              " \"loudspeakers\": [{\"id\": \"file:" + anchorSpeaker + "\", \"name\": \"Anchor\"},"
                              " {\"id\": \"file:" + watcherSpeaker + "\", \"name\": \"Watcher\"}]}"));
  setenv("VOCORA_AV_DEVICES", (home + "/devices.json").c_str(), 1);
  // The variable is read by the device list of this process, so it is set before the refresh, and
  // both come before the start.
  CAudioDevices::Instance().Refresh();

  ASSERT_EQ(ImLogin("anchor"), 0);
  ASSERT_EQ(StartAs("anchor"), 0);
  ASSERT_EQ(Enter(71, av::AUTH_BITS_DEFAULT), 0);
  av::AVDeviceMgr* audio = context_->GetAudioDeviceMgr();
  std::vector<std::pair<std::string, std::string>> mics, speakers;
  ASSERT_EQ(audio->GetSelectedDeviceList("\\audio\\mic", &mics), 0);
  ASSERT_EQ(audio->GetSelectedDeviceList("\\audio\\player", &speakers), 0);
  // The engine's own lists, under the same ids and names (the system's devices among them, when there are any).
  for (auto [type, kind, list] : {std::tuple{"mic", DeviceKind::kMicrophone, &mics},
                                  std::tuple{"player", DeviceKind::kLoudspeaker, &speakers}}) {
    SCOPED_TRACE(type);
    CantixDeviceList engine = CAudioDevices::Instance().List(kind);
    ASSERT_EQ(list->size(), engine.size());
    for (size_t i = 0; i < engine.size(); ++i) {
      // The engine keeps wide strings while the SDK hands out code page 936, so the comparison
      // converts the engine's side.
      EXPECT_EQ((*list)[i].first, win::WideToMultiByte(engine[i].first, 936));
      EXPECT_EQ((*list)[i].second, win::WideToMultiByte(engine[i].second, 936));
    }
  }
  auto named = [](const std::vector<std::pair<std::string, std::string>>& list, const std::string& name) {
    for (auto& [id, n] : list)
      if (n == name)
        return id;
    return std::string();
  };
  const std::string micId = named(mics, "Voice file"), anchorId = named(speakers, "Anchor"),
                    watcherId = named(speakers, "Watcher");
  ASSERT_FALSE(micId.empty());
  ASSERT_FALSE(anchorId.empty());
  ASSERT_FALSE(watcherId.empty());

  Tones tones;
  av::AVAudioCtrl* ctrl = context_->GetAudioCtrl();
  for (auto kind : {av::AUDIO_DATA_SOURCE_MIXTOSEND, av::AUDIO_DATA_SOURCE_PLAYMIX, av::AUDIO_DATA_SOURCE_SEND,
                    av::AUDIO_DATA_SOURCE_VOICEDISPOSE, av::AUDIO_DATA_SOURCE_PLAY})
    ASSERT_EQ(ctrl->RegistAudioDataCallback(kind, &Tones::OnAudio, &tones), 0);
  ASSERT_EQ(audio->SelectOutputDevice(anchorId, true), 0);

  PeerProcess watcher;
  PeerInRoom(&watcher, "watcher", 71, 170);
  if (HasFatalFailure())
    return;
  watcher.Send("speaker " + watcherId);
  ASSERT_EQ(watcher.WaitLine("speaker"), "speaker 0");
  // Positions are counted in values, two per stereo frame, so 300 ms are about 26460 of them. The
  // tests below use these marks to cut sections out of `sent`.
  auto sentSoFar = [&] {
    std::lock_guard<std::mutex> hold(tones.lock);
    return tones.sent.size();
  };
  // Before the voice: 300 ms of the kind-1 tone at volume 1, then 300 ms at 0.5.
  usleep(300000);
  const size_t fullFrom = sentSoFar();
  usleep(300000);
  const size_t halfFrom = sentSoFar();
  ctrl->SetAudioDataVolume(av::AUDIO_DATA_SOURCE_MIXTOSEND, 0.5f);
  usleep(300000);
  const size_t halfTo = sentSoFar();
  ctrl->SetAudioDataVolume(av::AUDIO_DATA_SOURCE_MIXTOSEND, 1.0f);
  const size_t base = sentSoFar();
  ASSERT_EQ(audio->SelectInputDevice(micId, true), 0);  // the 6 s voice starts now
  // One second of voice without ear-back supplies the plain ticks, about 100 at 10 ms each, before
  // it is switched on for the rest.
  usleep(1000000);
  ctrl->EnableEarBack(true);
  // The watcher's loudspeaker has had time to play it all.
  for (int i = 0; i < 800 && ReadPcm(watcherSpeaker).size() < size_t(44100 * 2 * 8); ++i)
    usleep(10000);
  watcher.Send("quit");
  EXPECT_EQ(watcher.Stop(), 0);
  // Ends the callbacks before `sent` and the counters are judged, and before `tones`, a local
  // object, goes away.
  EXPECT_EQ(context_->Stop(), 0);

  std::lock_guard<std::mutex> hold(tones.lock);
  std::vector<int16_t> heard = ReadPcm(watcherSpeaker), own = ReadPcm(anchorSpeaker);
  ASSERT_GT(tones.sent.size(), base + size_t(44100 * 2 * 3));
  ASSERT_GT(heard.size(), size_t(44100 * 2 * 3));
  // One second of what was sent, from the voice, is in what the watcher heard.
  // Five pieces of 200 ms of what was sent, from the voice, are each in what the watcher heard (a piece over a
  // gap that a loaded machine made may fail: the middle one of the five must not).
  ASSERT_GT(tones.sent.size(), base + size_t(44100 * 2 * 5));
  std::vector<double> found;
  for (int i = 0; i < 5; ++i) {
    // The pieces begin 2.5 s after the voice was selected and follow each other in steps of 200
    // ms, so the last ends at 3.5 s, well inside the 5 s asserted above.
    auto from = tones.sent.begin() + base + 44100 * 2 * 5 / 2 + i * 44100 * 2 / 5;
    found.push_back(BestCorrelation(std::vector<int16_t>(from, from + 44100 * 2 / 5), heard));
  }
  std::sort(found.begin(), found.end());
  EXPECT_GE(found[2], 0.9) << found[0] << " " << found[1] << " " << found[2] << " " << found[3] << " " << found[4];
  // The 1000 Hz of kind 1 went out; the 3000 Hz of kind 3 only into the anchor's own loudspeaker.
  const size_t n = 44100;
  // Going back n values and reading n stereo frames, which are 2 * n values, centres a window of
  // one second on the middle of the recording. The size asserted above keeps its start inside the
  // data.
  const int16_t* heardMiddle = heard.data() + heard.size() / 2 - n;
  EXPECT_GT(ToneLevel(heardMiddle, n, 1000), 1000);
  EXPECT_LT(ToneLevel(heardMiddle, n, 3000), 100);
  ASSERT_GT(own.size(), 2 * n);
  EXPECT_GT(ToneLevel(own.data() + own.size() / 2 - n, n, 3000), 1000);
  // Volume 0.5 of kind 1 lowered its tone in what was sent by 6 dB.
  ASSERT_GT(halfFrom, fullFrom + 8820);
  ASSERT_GT(halfTo, halfFrom + 2 * 8820);
  const double full = ToneLevel(tones.sent.data() + fullFrom, 4410, 1000);
  // Takes the last 100 ms before the volume went back up, far from the change to 0.5. The two size
  // checks above make sure that both windows lie inside their own sections.
  const double half = ToneLevel(tones.sent.data() + halfTo - 8820, 4410, 1000);
  // Half the amplitude is 20 * log10(0.5) = -6.02 dB.
  EXPECT_NEAR(20 * std::log10(half / full), -6.02, 0.5);
  // Ear-back put the voice into the local playback, and only after it was switched on.
  EXPECT_GT(tones.plainTicks, 50);
  EXPECT_GT(tones.earBackTicks, 5);
  // No voiced tick may fit neither pattern or both, so the switch to ear-back must fall between
  // two frames and not inside one.
  EXPECT_EQ(tones.otherTicks, 0);
}

namespace {

struct DeviceNotices {
  static void OnChange(av::AVDeviceMgr*, void* context) {
    auto* self = static_cast<DeviceNotices*>(context);
    std::lock_guard<std::mutex> hold(self->w.lock);
    ++self->changes;
    self->w.Notify();
  }
  static void OnOperation(av::AVDeviceMgr*, int operation, const std::string& id, int result, void* context) {
    auto* self = static_cast<DeviceNotices*>(context);
    std::lock_guard<std::mutex> hold(self->w.lock);
    // Each notice becomes one text of operation, id and result, such as "1 busy:Held 1301", which
    // the test compares as a whole.
    self->operations.push_back(std::to_string(operation) + " " + id + " " + std::to_string(result));
    self->w.Notify();
  }
  Waiter w;
  int changes = 0;
  std::vector<std::string> operations;
};

}  // namespace

TEST_F(LiveAvSdk, DeviceChangesAndFailedOperationsAreTold) {
  const std::string home = vocora::testing::MakeTempDir("devices");
  const std::string voice = WriteVoice(home + "/voice.wav");
  const std::string devices = home + "/devices.json";
  // The closing brace is left off on purpose: the first write adds just "}", and the later edit
  // adds a loudspeaker list before it, so the microphones stay the same.
  const std::string one = "{\"microphones\": [{\"id\": \"file:" + voice + "\", \"name\": \"Voice file\"}, "
                          "{\"id\": \"file:" + home + "/missing.wav\", \"name\": \"Unplugged\"}, "
                          "{\"id\": \"busy:Held\", \"name\": \"Held microphone\"}]";
  ASSERT_TRUE(vocora::testing::peers::WriteFile(devices, one + "}"));
  setenv("VOCORA_AV_DEVICES", devices.c_str(), 1);
  CAudioDevices::Instance().Refresh();
  ASSERT_EQ(ImLogin("anchor"), 0);
  ASSERT_EQ(StartAs("anchor"), 0);
  av::AVDeviceMgr* audio = context_->GetAudioDeviceMgr();
  DeviceNotices notices;
  audio->SetDeviceOperationCallback(&DeviceNotices::OnOperation, &notices);
  audio->SetDeviceChangeCallback(&DeviceNotices::OnChange, &notices);

  // A microphone that cannot be opened: a failed operation, told through the callback too.
  const std::string missing = "file:" + home + "/missing.wav";
  EXPECT_EQ(audio->SelectInputDevice(missing, true), av::AV_ERR_DEVICE_NOT_EXIST);
  EXPECT_EQ(audio->SelectInputDevice("file:" + voice, true), 0);
  EXPECT_EQ(audio->SelectInputDevice("busy:Held", true), av::AV_ERR_DEVICE_NOT_EXIST);  // held by another program
  // Three notices for three selections: the successful one is told as well, with result 0.
  ASSERT_TRUE(notices.w.WaitFor([&] { return notices.operations.size() == 3; }));

  // One edit of the fake-devices file: one change notice.
  ASSERT_TRUE(vocora::testing::peers::WriteFile(
      devices, one + ", \"loudspeakers\": [{\"id\": \"file:" + home + "/out.pcm\", \"name\": \"New\"}]}"));
  // There is no Refresh after this edit, so the notice shows that the library saw the changed file
  // by itself.
  ASSERT_TRUE(notices.w.WaitFor([&] { return notices.changes >= 1; }, 10s));
  std::vector<std::pair<std::string, std::string>> speakers;
  audio->GetSelectedDeviceList("\\audio\\player", &speakers);
  bool found = false;
  for (auto& [id, name] : speakers)
    found |= name == "New";
  EXPECT_TRUE(found);
  // Here the time-out is the good outcome. The wait only gives a second notice half a second to
  // turn up before the count is compared.
  notices.w.WaitFor([&] { return notices.changes > 1; }, 500ms);  // a second notice would be a fault
  std::lock_guard<std::mutex> hold(notices.w.lock);
  EXPECT_EQ(notices.changes, 1);
  EXPECT_EQ(notices.operations[0], "1 " + missing + " 1301");
  EXPECT_EQ(notices.operations[1], "1 file:" + voice + " 0");
  EXPECT_EQ(notices.operations[2], "1 busy:Held 1301");
}

namespace {

// The local pictures as the library shows them: the preprocess listener sees each one as it will be sent, the preview
// listener then sees them in RGB24.
struct LocalPictures : av::AVVideoCtrl::PreprocessListener, av::AVVideoCtrl::PreviewListener {
  void OnFramePreprocess(av::VideoFrame* frame) override {
    std::lock_guard<std::mutex> hold(w.lock);
    ++preprocessed;
    // Kept for a check at the end of the test. No Notify is needed, as the test waits on `stamps`
    // alone.
    formats.push_back(frame->desc.color_format);
  }
  void OnFrameReceive(const std::string& text, av::VideoFrame* frame) override {
    std::lock_guard<std::mutex> hold(w.lock);
    // A preview picture counts only if it is RGB24 with exactly width * height * 3 bytes, 230400
    // for 320x240. One that is not leaves `stamps` shorter than `preprocessed`, and the final
    // comparison fails.
    if (frame->desc.color_format == av::COLOR_FORMAT_RGB24 && frame->data_size == frame->desc.width * frame->desc.height * 3)
      stamps.push_back(vocora::testing::live::ReadStamp(frame->data, int(frame->desc.width), int(frame->desc.height)));
    w.Notify();
  }
  Waiter w;
  int preprocessed = 0;
  std::vector<int> formats;
  std::vector<unsigned> stamps;
};

}  // namespace

TEST_F(LiveAvSdk, TheSentPicturesArePreprocessedAndPreviewedOnTheLibrarysThread) {
  ASSERT_EQ(ImLogin("anchor"), 0);
  ASSERT_EQ(StartAs("anchor"), 0);
  ASSERT_EQ(Enter(81, av::AUTH_BITS_DEFAULT), 0);
  LocalPictures local;
  av::AVVideoCtrl* video = context_->GetVideoCtrl();
  video->SetPreprocessListener(&local);
  video->SetPreviewListener(&local);
  ASSERT_EQ(video->SetLocalPreviewFormat(av::COLOR_FORMAT_RGB24), 0);
  // Thirty pictures 40 ms apart are 1.2 s of video at 25 a second. Each buffer lives for one round
  // only, so the library must not rely on the pointer after that.
  for (unsigned n = 0; n < 30; ++n) {
    std::vector<uint8_t> rgb = vocora::testing::live::StampedPicture(320, 240, n);
    av::VideoFrame frame;
    frame.desc.color_format = av::COLOR_FORMAT_RGB24;
    frame.desc.width = 320;
    frame.desc.height = 240;
    frame.data = rgb.data();
    frame.data_size = static_cast<uint32_t>(rgb.size());
    EXPECT_EQ(video->FillExternalCaptureFrame(frame), 0);
    usleep(40000);
  }
  // A frame the library cannot take is refused, not sent.
  av::VideoFrame odd;
  std::vector<uint8_t> small(10);
  // The frame breaks two rules at once: an odd width, and 10 bytes of data for a picture that
  // needs far more.
  odd.desc.width = 321;
  odd.desc.height = 240;
  odd.data = small.data();
  odd.data_size = 10;
  EXPECT_EQ(video->FillExternalCaptureFrame(odd), av::AV_ERR_INVALID_ARGUMENT);
  // Only 10 of the 30 are asked for, because pictures pushed before the publish has begun are not
  // sent.
  ASSERT_TRUE(local.w.WaitFor([&] { return local.stamps.size() >= 10; }, 10s));
  // Without the stop, a picture could be preprocessed but not yet previewed when the two counts
  // are compared. It also ends the calls into `local` before that object goes out of scope.
  EXPECT_EQ(context_->Stop(), 0);
  std::lock_guard<std::mutex> hold(local.w.lock);
  EXPECT_EQ(local.preprocessed, int(local.stamps.size()));
  for (int format : local.formats)
    EXPECT_EQ(format, av::COLOR_FORMAT_I420);
  for (size_t i = 1; i < local.stamps.size(); ++i)
    EXPECT_LT(local.stamps[i - 1], local.stamps[i]);
}
