// The live SDK wrapper against the two SDK stand-ins and the service stand-in: the road from the IM login to the
// room (3144, 3146, the delegates' room results), a second entry, the quality text, view lists, a refused login,
// another identifier signed out first, a window that is no longer registered, and everything without a context.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <CantixCommon/AccompanyScrambler.h>
#include <LiveShow/CXAVSDKWrapper.h>
#include <testing/TestHome.h>
#include <windows/CantixAppScanLoginCore.h>
#include <win/clock.h>
#include <win/text.h>

#include "SongRoadSupport.h"

namespace songroad_test {
namespace {

namespace av = norvane::av;

// What the wrapper tells its delegate (on SDK threads).
struct Delegate : IXAVSDKWrapperDelegate {
  void OnEnterRoomComplete(int result) override { Put("enter " + std::to_string(result)); }
  void OnExitRoomComplete(int result) override { Put("exit " + std::to_string(result)); }
  void OnAccompanyFinished() override { Put("finished"); }
  void Put(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    heard.push_back(what);
  }
  bool Heard(const std::string& what) { return Times(what) > 0; }
  int Times(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    for (const std::string& h : heard)
      n += h == what;
    return n;
  }
  std::mutex lock;
  std::vector<std::string> heard;
};

class XAVSDKWrapper : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure())
      return;
    wrapper_ = CXAVSDKWrapper::GetInstance();
    wrapper_->InitIM();
    wrapper_->RegistSDKInitNotifyWnd(window_.hwnd());
    wrapper_->AddDelegate(&delegate_);
  }
  void TearDown() override {
    if (wrapper_) {
      wrapper_->RemoveDelegate(&delegate_);
      wrapper_->UnRegistSDKInitNotifyWnd(window_.hwnd());
      if (wrapper_->CheckContext() == 0) {
        wrapper_->StopContext();
        wrapper_->DestroyContext();
      }
      if (!wrapper_->GetLoginUser().empty()) {
        // Never destroyed: its answer may come after the case, even while the process exits.
        struct Quiet : talkcore::TLKCallBack {
          void OnSuccess() override {}
          void OnError(int, const std::string&) override {}
        };
        static Quiet* quiet = new Quiet;
        talkcore::TLKManager::get().Logout(quiet);
      }
    }
    ServiceTest::TearDown();
  }
  std::wstring Sig(const std::string& identifier) {
    auto reply = service().Http("control", "GET", "/_control/live/usersig?identifier=" + identifier +
                                                      "&app_id=" + std::to_string(wrapper_->GetAppId()));
    const size_t at = reply.body.find("\"sig\": \"");
    return win::Utf8ToWide(at == std::string::npos ? "" : reply.body.substr(at + 8, reply.body.find('"', at + 8) - at - 8));
  }
  // The code of the next 3144 after `before` of them.
  int LoginAs(const std::string& identifier) {
    const int before = window_.Count(WM_ON_LOGIN);
    wrapper_->LoginIM(win::Utf8ToWide(identifier), Sig(identifier));
    if (!PumpUntil([&] { return window_.Count(WM_ON_LOGIN) > before; }, 30000))
      return -999;
    return window_.Last(WM_ON_LOGIN)->Code();
  }

  // Signed in, a context started with both controls.
  void StartedContext() {
    ASSERT_EQ(LoginAs("anchor"), 0);
    ASSERT_EQ(wrapper_->CreateContext(L"anchor"), 0);
    wrapper_->StartContext();
    ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_ON_START_CONTEXT) > 0; }, 30000));
    ASSERT_EQ(window_.Last(WM_ON_START_CONTEXT)->Code(), 0);
  }

  MessageRecorder window_;
  Delegate delegate_;
  CXAVSDKWrapper* wrapper_ = nullptr;
};

TEST_F(XAVSDKWrapper, FromTheLoginIntoTheRoomAndOut) {
  ASSERT_EQ(LoginAs("anchor"), 0);
  EXPECT_EQ(wrapper_->GetLoginUser(), L"anchor");
  // Signed in already: 3144 with 0 at once, and the service hears no second login.
  const int before = window_.Count(WM_ON_LOGIN);
  wrapper_->LoginIM(L"anchor", Sig("anchor"));
  PumpFor(50);
  EXPECT_EQ(window_.Count(WM_ON_LOGIN), before + 1);
  EXPECT_EQ(window_.Last(WM_ON_LOGIN)->Code(), 0);

  ASSERT_EQ(wrapper_->CreateContext(L"anchor"), 0);
  EXPECT_EQ(wrapper_->CreateContext(L"anchor"), 0);  // the one there
  EXPECT_EQ(wrapper_->CheckContext(), 0);
  wrapper_->StartContext();
  ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_ON_START_CONTEXT) > 0; }, 30000));
  ASSERT_EQ(window_.Last(WM_ON_START_CONTEXT)->Code(), 0);

  av::EnterRoomParam param;
  param.relation_id = 8101;
  param.auth_bits = av::AUTH_BITS_DEFAULT;
  ASSERT_EQ(wrapper_->LiveShowEnterAVRoom(param), 0);
  ASSERT_TRUE(PumpUntil([&] { return delegate_.Heard("enter 0"); }, 30000));
  EXPECT_EQ(wrapper_->LiveShowEnterAVRoom(param), av::AV_ERR_ALREADY_EXISTS);

  // The room's, the audio's and the video's texts, joined in that order.
  const std::wstring tips = wrapper_->GetQualityTips();
  EXPECT_NE(tips.find(L"round trip"), std::wstring::npos) << win::WideToUtf8(tips);
  EXPECT_NE(tips.find(L"\r\n"), std::wstring::npos);

  struct ViewCase {
    std::vector<std::string> ids;
    size_t views;
    int code;
  } views[] = {{{"a", "b"}, 1, av::AV_ERR_INVALID_ARGUMENT}, {{}, 0, av::AV_ERR_INVALID_ARGUMENT}, {{"a"}, 2,
                                                                                                    av::AV_ERR_INVALID_ARGUMENT}};
  for (const ViewCase& v : views)
    EXPECT_EQ(wrapper_->RequestViewList(v.ids, std::vector<av::View>(v.views)), v.code);

  EXPECT_EQ(wrapper_->ExitRoom(), 0);
  ASSERT_TRUE(PumpUntil([&] { return delegate_.Heard("exit 0"); }, 30000));
  EXPECT_EQ(wrapper_->StopContext(), 0);
  EXPECT_EQ(wrapper_->GetQualityTips(), L"");  // the controls are gone with the stop
  EXPECT_EQ(wrapper_->DestroyContext(), 0);
  EXPECT_EQ(wrapper_->CheckContext(), -1);
}

TEST_F(XAVSDKWrapper, WithoutAContextNothingReachesTheSdk) {
  ASSERT_EQ(wrapper_->CheckContext(), -1);
  av::EnterRoomParam param;
  EXPECT_EQ(wrapper_->LiveShowEnterAVRoom(param), 1);
  EXPECT_EQ(wrapper_->ExitRoom(), 1);
  EXPECT_EQ(wrapper_->OpenMic(L""), 1);
  EXPECT_EQ(wrapper_->OpenSpeaker(L"x"), 1);
  std::vector<std::pair<std::wstring, std::wstring>> list;
  EXPECT_EQ(wrapper_->GetMicList(list), 1);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(wrapper_->EnableEarBack(TRUE));
  EXPECT_EQ(wrapper_->RequestViewList({"a"}, {av::View()}), 1);
  EXPECT_EQ(wrapper_->GetQualityTips(), L"");
  EXPECT_EQ(wrapper_->StopContext(), 0);
}

TEST_F(XAVSDKWrapper, ARefusedLoginAndAnotherIdentifierSignedOutFirst) {
  ASSERT_NE(service().AddFault(R"({"listener": "live", "path": "/im_login", "mode": "code", "code": 70001,
                                  "times": 1})"),
            0);
  ASSERT_EQ(LoginAs("anchor"), 1);
  const Posted& refused = *window_.Last(WM_ON_LOGIN);
  EXPECT_EQ(refused.As<XAVSDKErrorInfo>().nCode, 70001);
  EXPECT_TRUE(wrapper_->GetLoginUser().empty());

  ASSERT_EQ(LoginAs("anchor"), 0);
  ASSERT_EQ(LoginAs("viewer"), 0);  // the anchor is signed out on the way
  EXPECT_EQ(wrapper_->GetLoginUser(), L"viewer");
  EXPECT_GE(window_.Count(WM_ON_LOGOUT), 1);
}

TEST_F(XAVSDKWrapper, TheEnvironmentChoosesTheAppIdOfTheNextLogin) {
  struct Case {
    int environment;
    int appId;
  } cases[] = {{0, 1400000480}, {1, 1400000482}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    wrapper_->SetEnvironment(c.environment);
    EXPECT_EQ(wrapper_->GetEnvironment(), c.environment);
    EXPECT_EQ(wrapper_->GetAppId(), c.appId);
    // The stand-in checks the signature against the app id the login names.
    EXPECT_EQ(LoginAs(c.environment ? "anchor" : "viewer"), 0);
  }
  // The scan-login window's environment switch goes to the wrapper.
  CCantixAppScanLoginCore::Services services;
  services.SetEnvironment(0);
  EXPECT_EQ(wrapper_->GetAppId(), 1400000480);
  wrapper_->SetEnvironment(7);  // kept, the app id stays
  EXPECT_EQ(wrapper_->GetEnvironment(), 7);
  EXPECT_EQ(wrapper_->GetAppId(), 1400000480);
  wrapper_->SetEnvironment(1);
}

TEST_F(XAVSDKWrapper, AWindowNoLongerRegisteredGetsNoResults) {
  MessageRecorder other;
  wrapper_->RegistSDKInitNotifyWnd(other.hwnd());
  wrapper_->UnRegistSDKInitNotifyWnd(other.hwnd());
  // The callback objects post to no window now: a refused login's record is freed by its sender.
  ASSERT_NE(service().AddFault(R"({"listener": "live", "path": "/im_login", "mode": "code", "code": 70001,
                                  "times": 1})"),
            0);
  wrapper_->LoginIM(L"anchor", Sig("anchor"));
  PumpFor(1500);
  EXPECT_EQ(window_.Count(WM_ON_LOGIN), 0);
  EXPECT_EQ(other.Count(WM_ON_LOGIN), 0);
}

TEST_F(XAVSDKWrapper, ALogoutThatNeverAnswersDoesNotHoldTheNextLogin) {
  ASSERT_EQ(LoginAs("anchor"), 0);
  ASSERT_NE(service().AddFault(R"({"listener": "live", "path": "/im_logout", "mode": "hang", "times": 1})"), 0);
  // The library signs the user out at once and the answer never comes: the login goes on, well before the bound.
  const uint64_t start = win::NowMs();
  EXPECT_EQ(LoginAs("viewer"), 0);
  EXPECT_LT(win::NowMs() - start, uint64_t(CXAVSDKWrapper::kDefaultLogoutWaitMs));
  EXPECT_EQ(wrapper_->GetLoginUser(), L"viewer");
  EXPECT_EQ(window_.Count(WM_ON_LOGOUT), 0) << "no answer to the logout";
}

TEST_F(XAVSDKWrapper, PushAndRecordAnswersReachTheWindow) {
  ASSERT_NO_FATAL_FAILURE(StartedContext());
  av::EnterRoomParam param;
  param.relation_id = 8102;
  param.auth_bits = av::AUTH_BITS_DEFAULT;
  ASSERT_EQ(wrapper_->LiveShowEnterAVRoom(param), 0);
  ASSERT_TRUE(PumpUntil([&] { return delegate_.Heard("enter 0"); }, 30000));

  wrapper_->RequestStreamerStart(L"1", L"8102", L"title", L"title");
  ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_ON_PUSH_START) > 0; }, 30000));
  const Posted& push = *window_.Last(WM_ON_PUSH_START);
  ASSERT_EQ(push.Code(), 0) << push.lParam;
  const auto& stream = push.As<talkcore::TLKStreamRsp>();
  EXPECT_GT(stream.channel_id, uint64_t(1) << 32) << "the channel id keeps all its 64 bits";
  EXPECT_FALSE(stream.urls.empty());

  wrapper_->RequestStreamerStop(L"1", L"8102", stream.channel_id);
  ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_ON_PUSH_STOP) > 0; }, 30000));
  EXPECT_EQ(window_.Last(WM_ON_PUSH_STOP)->Code(), 0);
  // A channel the service does not know: the failure with its code.
  wrapper_->RequestStreamerStop(L"1", L"8102", stream.channel_id);
  ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_ON_PUSH_STOP) > 1; }, 30000));
  EXPECT_EQ(window_.Last(WM_ON_PUSH_STOP)->Code(), 1);
  EXPECT_EQ(int(window_.Last(WM_ON_PUSH_STOP)->lParam), 1203);

  // Nothing is recording: the stop fails with the service's code.
  wrapper_->RequestRecorderStop(L"1", L"8102", L"take", 0);
  ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_ON_RECORD_STOP) > 0; }, 30000));
  EXPECT_EQ(window_.Last(WM_ON_RECORD_STOP)->Code(), 1);
  EXPECT_EQ(int(window_.Last(WM_ON_RECORD_STOP)->lParam), 1203);
  wrapper_->RequestRecorderStart(L"1", L"8102", L"take", 0);
  ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_ON_RECORD_START) > 0; }, 30000));
  if (window_.Last(WM_ON_RECORD_START)->Code() == 0) {
    wrapper_->RequestRecorderStop(L"1", L"8102", L"take", 0);
    ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_ON_RECORD_STOP) > 1; }, 30000));
    ASSERT_EQ(window_.Last(WM_ON_RECORD_STOP)->Code(), 0);
    EXPECT_EQ(window_.Last(WM_ON_RECORD_STOP)->As<std::string>().substr(0, 1), "f");
  }
  EXPECT_EQ(wrapper_->ExitRoom(), 0);
  ASSERT_TRUE(PumpUntil([&] { return delegate_.Heard("exit 0"); }, 30000));
}

// 10 ms of 44100 Hz stereo 16-bit, the SDK's frame.
constexpr size_t kFrameBytes = 1764;

// `frames` sample frames whose left and right are equal (the decoders copy left into right).
std::vector<uint8_t> MonoPcm(size_t frames, int seed) {
  std::vector<uint8_t> pcm(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<uint16_t>(i * 7 + seed);
    for (int c = 0; c < 2; ++c) {
      pcm[4 * i + 2 * c] = static_cast<uint8_t>(v);
      pcm[4 * i + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return pcm;
}

void WriteScrambled(const std::string& path, std::vector<uint8_t> pcm) {
  melodex::ScrambleAccompanyBuffer(pcm.data(), pcm.size());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
}

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

// Calls the audio data callback with a frame of `fill` bytes, as the SDK's audio thread does.
std::vector<uint8_t> Frame(CXAVSDKWrapper* wrapper, av::AudioDataSourceType kind, uint8_t fill = 0x5A) {
  std::vector<uint8_t> data(kFrameBytes, fill);
  av::AudioFrame frame;
  frame.data = data.data();
  frame.data_size = uint32_t(data.size());
  EXPECT_EQ(CXAVSDKWrapper::OnAudioData(&frame, kind, wrapper), 0);
  return data;
}

class XAVSDKWrapperMix : public XAVSDKWrapper {
 protected:
  void SetUp() override {
    XAVSDKWrapper::SetUp();
    dir_ = vocora::testing::MakeTempDir("mix");
    accompany_ = MonoPcm(17640, 100);  // 0.4 s: decoded whole before the decoder's start returns
    guide_ = MonoPcm(17640, 9000);
    WriteScrambled(dir_ + "/a.pcm", accompany_);
    WriteScrambled(dir_ + "/b.pcm", guide_);
  }
  void TearDown() override {
    if (wrapper_) {
      wrapper_->StopMixAccompany();
      wrapper_->DestroyAudioProcessors();
      wrapper_->m_bPlayOriginal = FALSE;
    }
    XAVSDKWrapper::TearDown();
  }
  std::wstring W(const std::string& name) { return win::Utf8ToWide(dir_ + "/" + name); }

  std::string dir_;
  std::vector<uint8_t> accompany_, guide_;
};

TEST_F(XAVSDKWrapperMix, TheFramesCarryTheSongOnceAndItsEndIsToldOnce) {
  EXPECT_FALSE(wrapper_->StartMixAccompany(nullptr, W("b.pcm").c_str()));
  EXPECT_FALSE(wrapper_->StartMixAccompany(W("a.pcm").c_str(), W("b.pcm").c_str()));  // no audio control
  ASSERT_NO_FATAL_FAILURE(StartedContext());
  wrapper_->CreateAudioProcessors(L"");
  wrapper_->SetMicReverb(10);
  wrapper_->SetAccompanyPitch(0);
  ASSERT_TRUE(wrapper_->StartMixAccompany(W("a.pcm").c_str(), W("b.pcm").c_str()));
  EXPECT_EQ(wrapper_->GetCurAccompany(), CStringW(W("a.pcm").c_str()));
  EXPECT_NEAR(wrapper_->GetAccompanyDuration(), 0.4, 1e-6);
  EXPECT_FALSE(wrapper_->IsAccompanyPlaying());
  // The SDK's own audio thread goes with the stop; the mix stays, and this test is the audio thread.
  ASSERT_EQ(wrapper_->StopContext(), 0);
  wrapper_->StartPlayAccompany();

  // Kind 1: at most three frames untouched at the start, then the accompaniment byte for byte.
  std::vector<uint8_t> sent;
  int untouched = 0;
  for (int i = 0; i < 80 && sent.size() < accompany_.size(); ++i) {
    const std::vector<uint8_t> frame = Frame(wrapper_, av::AUDIO_DATA_SOURCE_MIXTOSEND);
    if (sent.empty() && frame == std::vector<uint8_t>(kFrameBytes, 0x5A)) {
      ++untouched;
      continue;
    }
    const size_t take = std::min(kFrameBytes, accompany_.size() - sent.size());
    sent.insert(sent.end(), frame.begin(), frame.begin() + take);
    if (i == 20) {  // the current file again: nothing restarts
      EXPECT_TRUE(wrapper_->StartMixAccompany(W("a.pcm").c_str(), W("b.pcm").c_str()));
    }
  }
  EXPECT_LE(untouched, 3);
  EXPECT_EQ(sent, accompany_);

  // Kind 3, the original vocals chosen: the guide's bytes; at the end one OnAccompanyFinished however many
  // frames follow.
  wrapper_->m_bPlayOriginal = TRUE;
  std::vector<uint8_t> played;
  for (int i = 0; i < 80; ++i) {
    const std::vector<uint8_t> frame = Frame(wrapper_, av::AUDIO_DATA_SOURCE_MIXTOPLAY);
    if (played.size() < guide_.size())
      played.insert(played.end(), frame.begin(), frame.begin() + std::min(kFrameBytes, guide_.size() - played.size()));
  }
  EXPECT_EQ(played, guide_);
  EXPECT_NEAR(wrapper_->GetAccompanyPosition(), 0.4, 1e-6);
  EXPECT_EQ(delegate_.Times("finished"), 1);

  // The room's other kinds pass untouched, and no frame is refused.
  for (av::AudioDataSourceType kind : {av::AUDIO_DATA_SOURCE_MIC, av::AUDIO_DATA_SOURCE_SEND,
                                       av::AUDIO_DATA_SOURCE_PLAY, av::AUDIO_DATA_SOURCE_PLAYMIX}) {
    EXPECT_EQ(Frame(wrapper_, kind), std::vector<uint8_t>(kFrameBytes, 0x5A)) << kind;
  }
  EXPECT_EQ(CXAVSDKWrapper::OnAudioData(nullptr, av::AUDIO_DATA_SOURCE_MIC, wrapper_), 1);

  // A paused mix leaves the frames alone; a new song is told its end again.
  wrapper_->StopMixAccompany();
  EXPECT_EQ(wrapper_->GetPrevAccompany(), CStringW(W("a.pcm").c_str()));
  EXPECT_EQ(wrapper_->GetCurAccompany(), CStringW());
  EXPECT_EQ(Frame(wrapper_, av::AUDIO_DATA_SOURCE_MIXTOSEND), std::vector<uint8_t>(kFrameBytes, 0x5A));
}

TEST_F(XAVSDKWrapperMix, AFileThatDoesNotDecodeIsDeletedWithItsPartner) {
  ASSERT_NO_FATAL_FAILURE(StartedContext());
  std::ofstream(dir_ + "/empty.pcm").flush();
  EXPECT_FALSE(wrapper_->StartMixAccompany(W("empty.pcm").c_str(), W("b.pcm").c_str()));
  EXPECT_FALSE(Exists(dir_ + "/empty.pcm"));
  EXPECT_FALSE(Exists(dir_ + "/b.pcm"));
  EXPECT_EQ(wrapper_->GetCurAccompany(), CStringW());
  EXPECT_EQ(wrapper_->GetAccompanyDuration(), 0);
  // The next song mixes as usual.
  EXPECT_TRUE(wrapper_->StartMixAccompany(W("a.pcm").c_str(), L""));
  EXPECT_TRUE(Exists(dir_ + "/a.pcm"));
}

TEST_F(XAVSDKWrapperMix, TheSdksAudioThreadPlaysTheSongToItsEndWhileTheRoomChanges) {
  ASSERT_NO_FATAL_FAILURE(StartedContext());
  wrapper_->CreateAudioProcessors(L"");
  ASSERT_TRUE(wrapper_->StartMixAccompany(W("a.pcm").c_str(), W("b.pcm").c_str()));
  av::EnterRoomParam param;
  param.relation_id = 8103;
  param.auth_bits = av::AUTH_BITS_DEFAULT;
  ASSERT_EQ(wrapper_->LiveShowEnterAVRoom(param), 0);
  ASSERT_TRUE(PumpUntil([&] { return delegate_.Heard("enter 0"); }, 30000));
  wrapper_->StartPlayAccompany();
  // Delegates come and go, the key and the vocal switch change, while the audio thread mixes.
  Delegate other;
  for (int i = 0; i < 400 && !delegate_.Heard("finished"); ++i) {
    if (i % 2)
      wrapper_->AddDelegate(&other);
    else
      wrapper_->RemoveDelegate(&other);
    wrapper_->SetAccompanyPitch(i % 3);
    wrapper_->m_bPlayOriginal = i % 5 == 0;
    PumpFor(5);
  }
  wrapper_->RemoveDelegate(&other);
  ASSERT_TRUE(PumpUntil([&] { return delegate_.Heard("finished"); }, 30000));
  PumpFor(100);
  EXPECT_EQ(delegate_.Times("finished"), 1);
  EXPECT_EQ(wrapper_->ExitRoom(), 0);
  ASSERT_TRUE(PumpUntil([&] { return delegate_.Heard("exit 0"); }, 30000));
}

}  // namespace
}  // namespace songroad_test
