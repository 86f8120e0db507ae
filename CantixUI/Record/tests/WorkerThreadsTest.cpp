// The worker threads around the record dialog: the processor load from a counters file on the manual clock, the
// camera test thread's results, the graph build's retry without camera, and the decode job of a downloaded song.
#include <gtest/gtest.h>

#include <fstream>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/AccompanyScrambler.h>
#include <CantixCommon/FilePath.h>
#include <HBHost/HandleAAC.h>
#include <win/clock.h>
#include <win/text.h>
#include <win/thread.h>

#include "LogCapture.h"
#include "Record/CBuildGraphThread.h"
#include "RecordTestSupport.h"
#include "SongRoadSupport.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"
#include "windows/CBuildVideoTestThread.h"
#include "windows/CCPUUsageQueryThread.h"

namespace record_test {
namespace {

using songroad_test::MessageRecorder;
using songroad_test::PumpUntil;

void WriteStat(const std::string& path, unsigned long long busy, unsigned long long idle) {
  std::ofstream out(path, std::ios::trunc);
  // user nice system idle iowait irq softirq steal
  out << "cpu  " << busy << " 0 0 " << idle << " 0 0 0 0 0 0\ncpu0 1 0 0 1 0 0 0 0 0 0\n";
}

TEST(CpuUsage, TheLoadIsTheBusyShareBetweenTwoSamplesOneSecondApart) {
  const std::string dir = vocora::testing::MakeTempDir("cpu");
  const std::string stat = dir + "/stat";
  WriteStat(stat, 1000, 9000);
  win::ManualClock& clock = win::InstallManualClock(win::NowMs());
  {
    CCPUUsageQueryThread cpu;
    cpu.SetStatPath(stat);
    cpu.StartQuery();
    EXPECT_EQ(cpu.GetUsage(), -1.0) << "no value before a second reading";
    // The first reading was taken; then 800 of 1000 jiffies busy, read once a second of the clock has passed.
    WriteStat(stat, 1800, 9200);
    ASSERT_TRUE(PumpUntil([&] {
      clock.Advance(100);
      return cpu.GetUsage() >= 0;
    }, 10000));
    EXPECT_NEAR(cpu.GetUsage(), 80.0, 0.01);
    cpu.StopQuery();
    EXPECT_EQ(cpu.GetUsage(), -1.0);
    EXPECT_NE(cpu.GetState(), CBaseThread::kRunning);
    cpu.StopQuery();  // twice is harmless
    EXPECT_EQ(cpu.GetUsage(), -1.0);
  }
  {
    // No counters: nothing runs, the load stays unknown.
    CCPUUsageQueryThread cpu;
    cpu.SetStatPath(dir + "/missing");
    cpu.StartQuery();
    EXPECT_EQ(cpu.GetState(), CBaseThread::kIdle);
    EXPECT_EQ(cpu.GetUsage(), -1.0);
  }
  win::SetClock(nullptr);
}

class CameraThread : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vocora::testing::MakeTempDir("camera");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("VOCORA_AV_DEVICES", (dir_ + "/devices.json").c_str(), 1);
    std::ofstream out(dir_ + "/devices.json");
    out << R"({"microphones": [], "loudspeakers": [], "cameras": [)"
        << R"({"id": "lavfi:testsrc2=size=320x240:rate=15", "name": "Test picture"},)"
        << R"({"id": "busy:cam1", "name": "Busy"}]})" << "\n";
    out.close();
    ASSERT_TRUE(CreateCantixDevice(&device_));
  }
  void TearDown() override {
    if (device_) {
      device_->StopVideoTest();
      DestroyCantixDevice(device_);
    }
  }
  std::string dir_;
  ICantixDevice* device_ = nullptr;
};

TEST_F(CameraThread, OpenAndCloseReportTheirResultsToTheWindow) {
  MessageRecorder window;
  CBuildVideoTestThread thread;
  EXPECT_EQ(thread.StartOpenDevice(device_, nullptr, L"lavfi:testsrc2=size=320x240:rate=15"), 0);
  EXPECT_EQ(thread.StartOpenDevice(nullptr, window.hwnd(), L"x"), 0);
  EXPECT_EQ(thread.StartCloseDevice(nullptr), 0);

  // Two opens in a row: the second waits for the first, each posts its own result.
  EXPECT_EQ(thread.StartOpenDevice(device_, window.hwnd(), L"busy:cam1"), 1);
  EXPECT_EQ(thread.StartOpenDevice(device_, window.hwnd(), L"lavfi:testsrc2=size=320x240:rate=15"), 1);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_VIDEOTEST_OPEN_RESULT) == 2; }));
  const auto opens = window.Of(WM_VIDEOTEST_OPEN_RESULT);
  EXPECT_EQ(HRESULT(opens[0].Code()), HRESULT_CAMERA_BUSY);
  EXPECT_EQ(HRESULT(opens[1].Code()), S_OK);

  EXPECT_EQ(thread.StartCloseDevice(device_), 1);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_VIDEOTEST_CLOSE_RESULT) == 1; }));
  EXPECT_EQ(HRESULT(window.Last(WM_VIDEOTEST_CLOSE_RESULT)->Code()), E_FAIL);
}

class BuildThread : public RecordTest {};

TEST_F(BuildThread, ABusyCameraIsRetriedWithoutCameraAndReportedAsBusy) {
  WriteDevices({{"busy:cam0", "Busy camera"}});
  ICantixAVCapture* capture = nullptr;
  ASSERT_TRUE(CreateCantixAVCapture(&capture));
  MessageRecorder window;
  CBuildGraphThread thread;
  EXPECT_EQ(thread.Start(capture, nullptr, L"", L"", L"", 10), 0);
  EXPECT_EQ(thread.Start(nullptr, window.hwnd(), L"", L"", L"", 10), 0);

  const std::wstring mic = win::Utf8ToWide(micId_), speaker = win::Utf8ToWide(speakerId_);
  LogCapture& log = *trace_;
  EXPECT_NE(thread.Start(capture, window.hwnd(), L"busy:cam0", mic.c_str(), speaker.c_str(), 50), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_BUILDGRAPH_COMPLETE) == 1; }));
  EXPECT_EQ(HRESULT(window.Last(WM_BUILDGRAPH_COMPLETE)->Code()), HRESULT_CAMERA_BUSY);
  EXPECT_TRUE(log.Has(L"Camera is Occupied by other App, try BuildGraph Without Camera", 2));
  ASSERT_TRUE(PumpUntil([&] { return thread.GetState() != CBaseThread::kRunning; }));

  // Without camera it builds on the first try.
  EXPECT_NE(thread.Start(capture, window.hwnd(), L"", mic.c_str(), speaker.c_str(), 10), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_BUILDGRAPH_COMPLETE) == 2; }));
  EXPECT_EQ(HRESULT(window.Last(WM_BUILDGRAPH_COMPLETE)->Code()), S_OK);
  capture->Reset();
}

// The decode job, pair by pair: a decoded file already there, a scrambled track decoded, a missing track, a
// track that is no audio.
TEST(DecodeJob, EachTrackIsDecodedOnceAndItsDownloadRemoved) {
  const std::string dir = vocora::testing::MakeTempDir("aac");
  auto W = [&](const std::string& name) { return CStringW(win::Utf8ToWide(dir + "/" + name).c_str()); };
  ASSERT_EQ(vocora::testing::RunProgram({"ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=1", "-ac", "2", "-c:a", "aac",
                                         dir + "/plain.aac"}),
            0);
  std::string plain = songroad_test::ReadFile(dir + "/plain.aac");
  ASSERT_FALSE(plain.empty());
  std::string scrambled = plain;
  melodex::ScrambleAccompanyBuffer(reinterpret_cast<unsigned char*>(scrambled.data()), scrambled.size());
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  };
  write("good.aac", scrambled);
  write("noise.aac", std::string(4096, '\x5a'));
  write("done.aac", scrambled);
  write("done.pcm", "decoded before");

  const struct {
    const char* aac;
    const char* pcm;
    int result;
    bool pcmMade;
  } cases[] = {
      {"done.aac", "done.pcm", kAACOk, true},
      {"good.aac", "good.pcm", kAACOk, true},
      {"missing.aac", "missing.pcm", kAACAccompanyNotDescrambled, false},
      {"noise.aac", "noise.pcm", kAACAccompanyNotDecoded, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HandleOneAAC(W(c.aac), W(c.pcm), kAACAccompanyNotDecoded, kAACAccompanyNotDescrambled), c.result)
        << c.aac;
    EXPECT_FALSE(melodex::PathFileExistsW(W(c.aac).GetString())) << c.aac << " is removed";
    EXPECT_EQ(bool(melodex::PathFileExistsW(W(c.pcm).GetString())), c.pcmMade) << c.pcm;
  }
  EXPECT_EQ(songroad_test::ReadFile(dir + "/done.pcm"), "decoded before");
  // 1 s of 44100 Hz stereo 16-bit (the encoder's padding aside).
  EXPECT_GE(songroad_test::ReadFile(dir + "/good.pcm").size(), 176400u * 9 / 10);

  // The job posts both results; the second track's codes are its own.
  write("good2.aac", scrambled);
  // (22849 is also a track download's number, whose record the recorder would free: the message is taken from
  // the queue before it is dispatched.)
  MessageRecorder window;
  HandleAAC(W("good2.aac"), W("good2.pcm"), W("gone.aac"), W("gone.pcm"), window.hwnd());
  MSG posted{};
  ASSERT_TRUE(PeekMessageW(&posted, window.hwnd(), WM_DECODE_AUDIO_COMPLETE, WM_DECODE_AUDIO_COMPLETE, PM_REMOVE));
  EXPECT_EQ(int(posted.wParam), kAACOk);
  EXPECT_EQ(int(posted.lParam), kAACSecondNotDescrambled);
  EXPECT_TRUE(melodex::PathFileExistsW(W("good2.pcm").GetString()));
}

}  // namespace
}  // namespace record_test
