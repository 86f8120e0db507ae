// The preview on a file loudspeaker: what it plays follows the volumes, the end is told once, the camera file
// is shown in step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <CantixAVCapture/CantixAVCapture.h>

#include "GraphFixtures.h"
#include "MediaFixtures.h"
#include "preview/CPreviewGraph.h"
#include "testing/TestHome.h"

namespace {

using avtest::Samples;

// Counts the finishes and answers E_NOTIMPL to the rest, so the preview has to get along with a
// delegate that handles only one event. The counter is atomic because the test polls it while the
// preview runs.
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

// Keeps the height with its sign, since in a BITMAPINFOHEADER the sign tells the order of the
// rows: negative is top-down, positive bottom-up.
class Frames : public IVideoRenderDelegate {
 public:
  HRESULT InitRenderBuffer(const BITMAPINFOHEADER* h) override {
    height = h->biHeight;
    return S_OK;
  }
  HRESULT OnVideoFrame(const BYTE*, int) override {
    ++frames;
    return S_OK;
  }
  std::atomic<int> frames{0};
  std::atomic<long> height{0};
};

// Voice and music are tones of different pitch, 440 and 660 Hz at amplitude 0.3, so the level of
// each can be measured separately in the mixed output.
struct PreviewSetup {
  explicit PreviewSetup(double seconds) : dev(vocora::testing::MakeTempDir("preview")) {
    voice = avtest::Sine(seconds, 440, 440, 0.3);
    music = avtest::Sine(seconds, 660, 660, 0.3);
    EXPECT_TRUE(avtest::WriteRaw(dev.Path("Capture.pcm"), voice));
    EXPECT_TRUE(avtest::WriteWav(dev.Path("BkgAudio.wav"), music));
    // The speaker's id is the same "file:" string that Open passes as its last argument; the two
    // must stay equal.
    dev.Write({}, {{"file:" + dev.Path("speaker.raw"), "Speaker"}}, {});
    EXPECT_TRUE(CreateCantixPreview(&preview));
  }
  // Without an MP4 the path is empty and the preview plays sound only.
  HRESULT Open(const std::string& mp4 = "") {
    return preview->Open(avtest::W(mp4).c_str(), avtest::W(dev.Path("BkgAudio.wav")).c_str(),
                         avtest::W(dev.Path("Capture.pcm")).c_str(), avtest::W("file:" + dev.Path("speaker.raw")).c_str());
  }
  avtest::TestDevices dev;
  Samples voice, music;
  ICantixPreview* preview = nullptr;
};

TEST(PreviewGraph, WhatItPlaysFollowsTheVolumes) {
  PreviewSetup s(4);
  Player player;
  s.preview->SetPlayMusicDelegate(&player);
  // The levels checked below are simply 0.3 times the volume, so the effects stay at settings that
  // leave the tones' pitch and level alone.
  s.preview->SetReverbType(10);
  s.preview->SetKeyShift(0);
  s.preview->SetVoiceChangeType(0);
  s.preview->SetVoiceOffset(0);
  ASSERT_EQ(S_OK, s.Open());
  EXPECT_NEAR(4.0, s.preview->GetDuration(), 1e-9);
  s.preview->SetVoiceVolume(1.0f);
  s.preview->SetMusicVolume(0.0f);
  ASSERT_EQ(S_OK, s.preview->Run());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The volumes change while the preview runs, at about 1 s and 2 s, which gives the output three
  // stretches.
  s.preview->SetVoiceVolume(0.0f);
  s.preview->SetMusicVolume(1.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  s.preview->SetVoiceVolume(0.5f);
  s.preview->SetMusicVolume(2.0f);
  ASSERT_TRUE(avtest::WaitUntil([&] { return player.finished.load() > 0; }, 6));
  // Time for a second finish to arrive, if there were one, before the count is compared with 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1, player.finished.load());
  s.preview->Stop();
  // The delegate is a local made after the setup, so it is destroyed first and has to be taken
  // away before that.
  s.preview->RemovePlayMusicDelegate(&player);
  const Samples out = avtest::ReadRaw(s.dev.Path("speaker.raw"));
  // 200 ms windows well inside each stretch: (voice, music) amplitudes 0.3 * volume.
  struct Window {
    double at;
    double voice;
    double music;
  };
  // Windows start late enough after a change for sound already buffered to run out. The third
  // expects 0.3 * 0.5 = 0.15 and 0.3 * 2 = 0.6; their sum of 0.75 stays below full scale, so
  // nothing clips.
  for (const Window w : {Window{0.5, 0.3, 0.0}, Window{1.6, 0.0, 0.3}, Window{3.0, 0.15, 0.6}}) {
    SCOPED_TRACE(w.at);
    const size_t from = static_cast<size_t>(w.at * 44100);
    // In 8820 frames (0.2 s) there are 88 whole cycles of 440 Hz and 132 of 660 Hz, so neither
    // tone leaks into the other's measure. The root of twice the energy gives the amplitude back:
    // 0.045 becomes 0.3.
    const double v = avtest::ToneEnergy(out, from, 8820, 0, 440);
    const double m = avtest::ToneEnergy(out, from, 8820, 0, 660);
    EXPECT_NEAR(std::sqrt(2 * v), w.voice, 0.02);
    EXPECT_NEAR(std::sqrt(2 * m), w.music, 0.02);
  }
}

TEST(PreviewGraph, PositionSeekAndPause) {
  PreviewSetup s(3);
  ASSERT_EQ(S_OK, s.Open());
  EXPECT_EQ(0.0, s.preview->GetPosition());
  ASSERT_EQ(S_OK, s.preview->Seek(1.0f));
  EXPECT_NEAR(1.0, s.preview->GetPosition(), 1e-6);  // paused: a seek only moves the start
  ASSERT_EQ(S_OK, s.preview->Run());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(S_OK, s.preview->Pause());
  const double at = s.preview->GetPosition();
  // Started at 1.0 and run for half a second, it should stand near 1.5; the bounds leave room for
  // buffering and a slow machine.
  EXPECT_GT(at, 1.3);
  EXPECT_LT(at, 1.8);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NEAR(at, s.preview->GetPosition(), 1e-6);
  ASSERT_EQ(S_OK, s.preview->Seek(2.5f));
  s.preview->Stop();
  EXPECT_NEAR(2.5, s.preview->GetPosition(), 1e-6) << "a Stop keeps where a seek put it";
  EXPECT_EQ(E_FAIL, s.preview->Open(avtest::W(s.dev.Path("none.mp4")).c_str(), L"/no/such.wav", L"/no/such.pcm", L""));
}

TEST(PreviewGraph, TheCameraFileIsShownTopDown) {
  PreviewSetup s(2);
  const std::string mp4 = s.dev.Path("Capture.mp4");
  ASSERT_TRUE(avtest::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p", mp4}));
  Frames frames;
  s.preview->SetVideoRenderDelegate(&frames);
  ASSERT_EQ(S_OK, s.Open(mp4));
  ASSERT_EQ(S_OK, s.preview->Run());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  s.preview->Stop();
  s.preview->RemoveVideoRenderDelegate(&frames);
  EXPECT_EQ(-240, frames.height.load());  // painted as it comes: top-down rows
  // One second at 25 frames a second is about 25 frames. A preview that showed frames as fast as
  // it decodes them could get through all 50 of the file and break the upper bound.
  EXPECT_GE(frames.frames.load(), 18);
  EXPECT_LE(frames.frames.load(), 30);
}

}  // namespace
