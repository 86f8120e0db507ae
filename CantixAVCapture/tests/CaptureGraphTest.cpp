// The capture graph on SDL's disk driver and fake devices: a file microphone (a recorded singer), a loudspeaker
// (SDL's disk output or a file) and a test-picture camera. Takes run in real time, so they are short.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <CantixAVCapture/CantixAVCapture.h>

#include "GraphFixtures.h"
#include "MediaFixtures.h"
#include "capture/CCaptureGraph.h"
#include "testing/TestHome.h"

namespace {

using avtest::Samples;
using avtest::TestDevices;

class Receiver : public IAudioDataReceiver {
 public:
  HRESULT OnAudioData(const BYTE* data, int bytes) override {
    std::lock_guard lock(mu);
    sizes.push_back(bytes);
    total += bytes;
    return S_OK;
  }
  std::vector<int> Sizes() {
    std::lock_guard lock(mu);
    return sizes;
  }
  std::mutex mu;
  std::vector<int> sizes;
  long long total = 0;
};

class Player : public IPlayMusicDelegate {
 public:
  HRESULT OnPlayStarted() override { return E_NOTIMPL; }
  HRESULT OnPlayFinished() override {
    ++finished;
    return S_OK;
  }
  HRESULT OnPlayError(HRESULT) override { return E_NOTIMPL; }
  std::atomic<int> finished{0};
};

class Observer : public ICantixDeviceObserverDelgate {
 public:
  HRESULT OnDevicesChanged() override {
    ++changes;
    return S_OK;
  }
  HRESULT OnMicLevel(int) override { return S_OK; }
  HRESULT OnRenderLevel(int) override { return S_OK; }
  std::atomic<int> changes{0};
};

// One take's world: a voice file for the microphone, a scrambled accompaniment, the take's three paths.
struct TakeSetup {
  explicit TakeSetup(double seconds, bool camera = false, const char* speaker = nullptr)
      : dev(vocora::testing::MakeTempDir("take")) {
    voice = avtest::Noise(seconds, 7, 0.3);
    accompany = avtest::Sine(seconds, 330, 550, 0.3);
    EXPECT_TRUE(avtest::WriteRaw(dev.Path("voice.raw"), voice));
    EXPECT_TRUE(avtest::WriteScrambled(dev.Path("MID_accompany.pcm"), accompany));
    micId = "file:" + dev.Path("voice.raw");
    speakerId = speaker ? speaker : "file:" + dev.Path("speaker.raw");
    TestDevices::Entries cameras;
    if (camera)
      cameras.push_back({"lavfi:testsrc2=size=640x480:rate=25", "Test picture"});
    dev.Write({{micId, "Singer"}}, {{"file:" + dev.Path("speaker.raw"), "Speaker"}}, cameras);
    if (camera)
      cameraId = "lavfi:testsrc2=size=640x480:rate=25";
    EXPECT_TRUE(CreateCantixAVCapture(&capture));
  }
  ~TakeSetup() {
    capture->RemoveAudioDataReceiver(&receiver);
    capture->RemovePlayMusicDelegate(&player);
    capture->Reset();
  }
  HRESULT Build(int bufferMs = 10) {
    return capture->BuildCantixGraph(avtest::W(cameraId).c_str(), avtest::W(micId).c_str(),
                                     avtest::W(speakerId).c_str(), bufferMs);
  }
  // Builds, runs and starts the take.
  void Start(int bufferMs = 10) {
    ASSERT_EQ(S_OK, Build(bufferMs));
    ASSERT_EQ(S_OK, capture->Run());
    ASSERT_EQ(1, capture->InitBkgMusicDecoder(avtest::W(dev.Path("MID_accompany.pcm")).c_str(), L""));
    capture->SetAudioDataReceiver(&receiver);
    capture->SetPlayMusicDelegate(&player);
    ASSERT_EQ(S_OK, capture->StartEncoders(cameraId.empty() ? L"" : avtest::W(Mp4()).c_str(), avtest::W(Wav()).c_str(),
                                           avtest::W(Pcm()).c_str()));
  }
  bool WaitFinished(double seconds) {
    return avtest::WaitUntil([&] { return player.finished.load() > 0; }, seconds);
  }
  std::string Pcm() const { return dev.Path("1-Capture.pcm"); }
  std::string Wav() const { return dev.Path("1-BkgAudio.wav"); }
  std::string Mp4() const { return dev.Path("1-Capture.mp4"); }
  Samples Heard() const { return avtest::LeftToRight(accompany); }

  TestDevices dev;
  Samples voice, accompany;
  std::string micId, speakerId, cameraId;
  ICantixAVCapture* capture = nullptr;
  Receiver receiver;
  Player player;
};

uint64_t MicDrops(const TakeSetup& t) {
  const uint64_t drops = static_cast<CCaptureGraph*>(t.capture)->GetStats().micDrops;
  if (drops)
    std::cerr << drops << " microphone blocks dropped (the streaming thread stalled)\n";
  return drops;
}

// Walks `pcm` from `at` while it is the voice from `*from` on, period by period, skipping at most `*drops` voice
// periods the microphone ring dropped (only a stall of the streaming thread longer than the ring drops any).
// Returns the first sample of `pcm` that is not the voice; `*from` and `*drops` move along.
size_t FollowVoice(const Samples& pcm, size_t at, const Samples& voice, size_t* from, uint64_t* drops) {
  constexpr size_t kBlock = 2 * 441;
  while (at < pcm.size() && *from < voice.size()) {
    const size_t n = std::min({kBlock, pcm.size() - at, voice.size() - *from});
    const size_t same = avtest::FirstDifference(pcm, at, voice, *from, n);
    if (same == n) {
      at += n;
      *from += n;
      continue;
    }
    uint64_t k = 1;
    for (; k <= *drops && *from + k * kBlock < voice.size(); ++k) {
      const size_t m = std::min({kBlock, pcm.size() - at, voice.size() - *from - k * kBlock});
      if (avtest::FirstDifference(pcm, at, voice, *from + k * kBlock, m) == m)
        break;
    }
    if (k > *drops || *from + k * kBlock >= voice.size())
      return at + same;
    *from += k * kBlock;
    *drops -= k;
  }
  return at;
}

bool AllSilent(const Samples& s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (s[i] != 0)
      return false;
  }
  return true;
}

// The voice PCM is the singer's file sample for sample (silence after the file's end stands in for periods a
// stall dropped); the accompaniment WAV is the accompaniment as the preview's preparation writes it, of the same
// length.
void ExpectAligned(const TakeSetup& t, const Samples& voice) {
  const Samples pcm = avtest::ReadRaw(t.Pcm());
  const avtest::Wav wav = avtest::ReadWav(t.Wav());
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.declaredBytes, wav.data.size() * 2);
  EXPECT_EQ(pcm.size(), wav.data.size());
  EXPECT_EQ(voice.size(), pcm.size());
  const uint64_t dropped = MicDrops(t);
  uint64_t drops = dropped;
  size_t from = 0;
  const size_t end = FollowVoice(pcm, 0, voice, &from, &drops);
  EXPECT_LE(voice.size() - from, drops * 2 * 441);  // only periods dropped at the very end are not skipped
  EXPECT_TRUE(AllSilent(pcm, end, pcm.size()));
  EXPECT_EQ(pcm.size() - end, (voice.size() - from) + (dropped - drops) * 2 * 441);
  const Samples heard = t.Heard();
  EXPECT_EQ(wav.data.size(), avtest::FirstDifference(wav.data, 0, heard, 0, wav.data.size()));
}

TEST(CaptureGraph, AFiveSecondTakeIsAlignedSampleForSample) {
  TakeSetup t(5, true);
  t.Start(10);
  ASSERT_TRUE(t.WaitFinished(12));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1, t.player.finished.load());  // once
  EXPECT_NEAR(5.0, t.capture->GetBkgMusicPosition(), 0.05);
  EXPECT_DOUBLE_EQ(5.0, t.capture->GetBkgMusicDuration());
  ASSERT_EQ(S_OK, t.capture->StopEncoders());
  ExpectAligned(t, t.voice);
  const int frames = avtest::ProbeVideoFrames(t.Mp4());
  EXPECT_GE(frames, 123);
  EXPECT_LE(frames, 127);
  // Every block for the scorer is one 10 ms period, and together they are the voice PCM.
  const std::vector<int> sizes = t.receiver.Sizes();
  ASSERT_FALSE(sizes.empty());
  for (int s : sizes)
    ASSERT_EQ(1764, s);
  EXPECT_EQ(static_cast<long long>(t.voice.size() * 2), t.receiver.total);
}

TEST(CaptureGraph, FiftyMillisecondBlocksOnSdlsLoudspeaker) {
  TakeSetup t(2, false, "sdl:System audio output device");
  t.Start(50);
  ASSERT_TRUE(t.WaitFinished(8));
  ASSERT_EQ(S_OK, t.capture->StopEncoders());
  ExpectAligned(t, t.voice);
  for (int s : t.receiver.Sizes())
    ASSERT_EQ(8820, s);
  EXPECT_FALSE(avtest::Exists(t.Mp4()));  // sound mode: no camera file
  // SDL's disk device played the accompaniment (left into right) from its first frame on.
  const Samples played = avtest::ReadRaw(t.dev.Path("sdl-out.raw"));
  const Samples heard = t.Heard();
  size_t first = 0, lead = 0;
  while (first < played.size() && played[first] == 0)
    ++first;
  while (lead < heard.size() && heard[lead] == 0)
    ++lead;
  ASSERT_LT(first, played.size());
  ASSERT_GE(first, lead);
  EXPECT_GT(avtest::FirstDifference(played, first - lead, heard, 0, heard.size()), heard.size() / 2);
}

TEST(CaptureGraph, PauseAndResumeKeepTheAlignment) {
  TakeSetup t(3);
  t.Start(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  ASSERT_EQ(S_OK, t.capture->Pause());
  const double at = t.capture->GetBkgMusicPosition();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_NEAR(at, t.capture->GetBkgMusicPosition(), 0.001);  // the accompaniment holds
  EXPECT_EQ(0, t.player.finished.load());
  ASSERT_EQ(S_OK, t.capture->Resume());
  ASSERT_TRUE(t.WaitFinished(8));
  ASSERT_EQ(S_OK, t.capture->StopEncoders());
  ExpectAligned(t, t.voice);  // nothing lost or doubled across the pause
}

// Forward: the voice PCM gets silence up to the new position and goes on there; backward: it is cut there. The
// accompaniment WAV stays the accompaniment's own frames throughout.
TEST(CaptureGraph, SeeksKeepTheAlignment) {
  for (const double to : {2.5, 0.4}) {
    SCOPED_TRACE(to);
    TakeSetup t(3.5);
    t.Start(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_EQ(S_OK, t.capture->SeekBkgMusic(to));
    ASSERT_TRUE(t.WaitFinished(8));
    ASSERT_EQ(S_OK, t.capture->StopEncoders());
    const Samples pcm = avtest::ReadRaw(t.Pcm());
    const avtest::Wav wav = avtest::ReadWav(t.Wav());
    ASSERT_EQ(t.accompany.size(), pcm.size());
    ASSERT_EQ(pcm.size(), wav.data.size());
    EXPECT_EQ(wav.data.size(), avtest::FirstDifference(wav.data, 0, t.Heard(), 0, wav.data.size()));
    const size_t q = static_cast<size_t>(to * 44100) * 2;
    uint64_t drops = MicDrops(t);
    // Where the voice was when the seek came.
    size_t voiceAt = 0;
    const size_t p = FollowVoice(pcm, 0, t.voice, &voiceAt, &drops);
    if (to > 1.2) {
      ASSERT_LT(p, q);
      EXPECT_GT(p, static_cast<size_t>(0.8 * 44100) * 2);
      ASSERT_TRUE(AllSilent(pcm, p, q));
      EXPECT_EQ(pcm.size(), FollowVoice(pcm, q, t.voice, &voiceAt, &drops));
    } else {
      ASSERT_GE(p, q);
      // After the cut the singer goes on from where they were.
      size_t from = 0;
      for (from = q; from < t.voice.size(); from += 2) {
        if (avtest::FirstDifference(pcm, q, t.voice, from, 64) == 64)
          break;
      }
      ASSERT_LT(from, t.voice.size());
      EXPECT_GT(from, static_cast<size_t>(0.8 * 44100) * 2);
      // To the voice file's end; silence after it.
      const size_t end = FollowVoice(pcm, q, t.voice, &from, &drops);
      EXPECT_TRUE(from == t.voice.size() || end == pcm.size()) << from << " " << end;
      EXPECT_TRUE(AllSilent(pcm, end, pcm.size()));
    }
  }
}

TEST(CaptureGraph, EarBackPlaysTheVoiceOnTheLoudspeaker) {
  TakeSetup t(1.5);
  t.capture->SetEarBack(1);
  t.capture->SetReverbType(10);
  t.capture->SetMusicVolume(0.0f);
  t.Start(10);
  ASSERT_TRUE(t.WaitFinished(6));
  // The take ends with its last voice block still queued for the loudspeaker: it is heard (or dropped, and
  // counted) within as many periods as the ear-back queue holds (8 blocks).
  const std::string speaker = t.dev.Path("speaker.raw");
  auto heardBytes = [&] {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(speaker, ec);
    return ec ? uintmax_t{0} : size;
  };
  const uintmax_t heardAtEnd = heardBytes();
  ASSERT_TRUE(avtest::WaitUntil([&] { return heardBytes() >= heardAtEnd + 8 * 441 * 4; }, 5));
  t.capture->StopEncoders();
  t.capture->Stop();
  t.capture->SetEarBack(0);
  t.capture->SetMusicVolume(1.0f);
  // The voice is heard a few periods late, otherwise unchanged: block by block, in order. A loaded machine may
  // make the loudspeaker fall behind; the ear-back blocks it then drops are counted, never played late.
  const Samples played = avtest::ReadRaw(speaker);
  CCaptureGraph* graph = static_cast<CCaptureGraph*>(t.capture);
  const CCaptureGraph::Stats stats = graph->GetStats();
  EXPECT_EQ(0u, stats.micDrops);
  const size_t kBlock = 2 * 441;
  const size_t blocks = t.voice.size() / kBlock;
  size_t at = 0, found = 0;
  for (size_t k = 0; k < blocks; ++k) {
    // The next voice block lies within a few blocks of the last one heard.
    const size_t limit = std::min(played.size() - std::min(played.size(), kBlock), at + 12 * kBlock);
    for (size_t from = at; from <= limit && from + kBlock <= played.size(); from += 2) {
      if (avtest::FirstDifference(played, from, t.voice, k * kBlock, kBlock) == kBlock) {
        ++found;
        at = from + kBlock;
        break;
      }
    }
  }
  if (stats.earDrops == 0)
    EXPECT_EQ(blocks, found);
  else
    EXPECT_GE(found + stats.earDrops + 1, blocks) << stats.earDrops << " ear-back blocks dropped";
  EXPECT_GT(found, blocks / 2);
}

// What is heard follows the key shift and the guide vocal; the take's accompaniment WAV stays the accompaniment.
TEST(CaptureGraph, TheHeardAccompanimentFollowsKeyAndGuideVocal) {
  TakeSetup t(3);
  ASSERT_TRUE(avtest::WriteScrambled(t.dev.Path("MID_guide.pcm"), avtest::Sine(3, 440, 440, 0.3)));
  t.capture->SetKeyShift(12);
  ASSERT_EQ(S_OK, t.Build());
  ASSERT_EQ(S_OK, t.capture->Run());
  ASSERT_EQ(2, t.capture->InitBkgMusicDecoder(avtest::W(t.dev.Path("MID_accompany.pcm")).c_str(),
                                              avtest::W(t.dev.Path("MID_guide.pcm")).c_str()));
  t.capture->SetPlayMusicDelegate(&t.player);
  ASSERT_EQ(S_OK, t.capture->StartEncoders(L"", avtest::W(t.Wav()).c_str(), avtest::W(t.Pcm()).c_str()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  t.capture->SetKeyShift(0);
  t.capture->SetGuideVocal(TRUE);
  ASSERT_TRUE(t.WaitFinished(8));
  // The changes were no jumps: the position ran on through them to the end (the take's length is read here).
  EXPECT_NEAR(3.0, t.capture->GetBkgMusicPosition(), 0.05);
  t.capture->StopEncoders();
  t.capture->SetGuideVocal(FALSE);
  ExpectAligned(t, t.voice);
  const Samples played = avtest::ReadRaw(t.dev.Path("speaker.raw"));
  size_t start = 0;
  while (start < played.size() && played[start] == 0)
    ++start;
  start /= 2;
  // An octave up (330 Hz played at 660 Hz), then the guide vocal at its own key.
  const size_t window = 8820;
  EXPECT_GT(avtest::ToneEnergy(played, start + 22050, window, 0, 660), 0.01);
  EXPECT_LT(avtest::ToneEnergy(played, start + 22050, window, 0, 330), 0.001);
  EXPECT_GT(avtest::ToneEnergy(played, start + 100000, window, 0, 440), 0.01);
  EXPECT_LT(avtest::ToneEnergy(played, start + 100000, window, 0, 330), 0.001);
}

TEST(CaptureGraph, AMicrophoneThatGoesAwayClosesTheTakesFiles) {
  TakeSetup t(4, true);
  ICantixDevice* device = nullptr;
  ASSERT_TRUE(CreateCantixDevice(&device));
  Observer observer;
  device->SetObserver(&observer);
  t.Start(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The singer's file leaves the fake-device file: the monitor sees it by itself.
  t.dev.Write({}, {{"file:" + t.dev.Path("speaker.raw"), "Speaker"}},
              {{"lavfi:testsrc2=size=640x480:rate=25", "Test picture"}}, false);
  CCaptureGraph* graph = static_cast<CCaptureGraph*>(t.capture);
  ASSERT_TRUE(avtest::WaitUntil([&] { return graph->DeviceLost(); }, 5));
  EXPECT_TRUE(avtest::WaitUntil([&] { return observer.changes.load() == 1; }, 5));
  // The files are whole and aligned as far as the take went.
  const Samples pcm = avtest::ReadRaw(t.Pcm());
  const avtest::Wav wav = avtest::ReadWav(t.Wav());
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.declaredBytes, wav.data.size() * 2);
  EXPECT_EQ(pcm.size(), wav.data.size());
  EXPECT_GT(pcm.size(), static_cast<size_t>(0.8 * 44100) * 2);
  EXPECT_LT(pcm.size(), t.voice.size());
  EXPECT_EQ(pcm.size(), avtest::FirstDifference(pcm, 0, t.voice, 0, pcm.size()));
  const int frames = avtest::ProbeVideoFrames(t.Mp4());
  EXPECT_NEAR(static_cast<double>(pcm.size() / 2) * 25 / 44100, frames, 2);
  // Nothing hangs: the dialog's stop steps return, and a new take needs a new build.
  EXPECT_EQ(S_OK, t.capture->StopEncoders());
  EXPECT_EQ(S_OK, t.capture->StopBkgMusic());
  EXPECT_EQ(E_FAIL, t.capture->StartEncoders(L"", avtest::W(t.Wav()).c_str(), avtest::W(t.Pcm()).c_str()));
  EXPECT_EQ(S_OK, t.capture->Stop());
  device->RemoveObserver(&observer);
  DestroyCantixDevice(device);
}

TEST(CaptureGraph, TheTakeNeedsABuiltRunningGraphAndAnAccompaniment) {
  TakeSetup t(1);
  EXPECT_EQ(E_FAIL, t.capture->Run());  // not built
  EXPECT_EQ(0, t.capture->InitBkgMusicDecoder(avtest::W(t.dev.Path("MID_accompany.pcm")).c_str(), L""));
  ASSERT_EQ(S_OK, t.Build());
  EXPECT_EQ(E_FAIL, t.capture->StartEncoders(L"", avtest::W(t.Wav()).c_str(), avtest::W(t.Pcm()).c_str()));
  ASSERT_EQ(S_OK, t.capture->Run());
  EXPECT_EQ(0, t.capture->InitBkgMusicDecoder(avtest::W(t.dev.Path("missing.pcm")).c_str(), L""));
  EXPECT_EQ(1, t.capture->InitBkgMusicDecoder(avtest::W(t.dev.Path("MID_accompany.pcm")).c_str(),
                                              avtest::W(t.dev.Path("missing.pcm")).c_str()));
  EXPECT_EQ(2, t.capture->InitBkgMusicDecoder(avtest::W(t.dev.Path("MID_accompany.pcm")).c_str(),
                                              avtest::W(t.dev.Path("MID_accompany.pcm")).c_str()));
  EXPECT_EQ(E_FAIL, t.capture->StartEncoders(L"", avtest::W(t.Wav()).c_str(), L""));
  EXPECT_EQ(E_FAIL, t.capture->BuildCantixGraph(L"", L"file:/not/listed.raw", L"", 10));
}

}  // namespace
