// The record-song dialog as a user meets it: a song started as the main window starts it, downloaded from the
// stand-in, decoded, the graph built on the fake devices, a take recorded from a voice file, the preview; the
// questions that guard a take, a download error, a busy camera, the device test's messages, snapshots.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <CantixCommon/AccompanyScrambler.h>
#include <CantixCommon/FilePath.h>
#include <HBHost/CantixHelpers.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolSongInfo.h>
#include <win/clock.h>
#include <win/file.h>
#include <win/tray.h>
#include <win/text.h>

#include "CantixInterface_Common.h"
#include "LogCapture.h"
#include "RecordTestSupport.h"
#include "Record/CHBDeviceTestDlg.h"
#include "windows/CCPUUsageQueryThread.h"

namespace record_test {
namespace {

// The dialog hands out its paths in the client's form; they are turned into native ones before the
// tests open the files.
std::string Native(const CStringW& path) {
  return win::ToNativePath(path.GetString());
}

// The length the header declares is kept apart from the samples really present, so that a test can
// compare the two.
struct Wav {
  bool ok = false;
  uint32_t declared = 0;
  Samples data;
};
// Expects the plain 44-byte header, with the data length at offset 40. The sample count comes from
// the file's size and not from that field: 176444 bytes give 88200 samples. A file that is too
// short or lacks the RIFF mark comes back with ok false and no samples.
Wav ReadWav(const CStringW& path) {
  const std::string bytes = songroad_test::ReadFile(Native(path));
  Wav w;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0)
    return w;
  w.ok = true;
  memcpy(&w.declared, bytes.data() + 40, 4);
  w.data.resize((bytes.size() - 44) / 2);
  memcpy(w.data.data(), bytes.data() + 44, w.data.size() * 2);
  return w;
}

// Frames from `from` on where a and b agree, up to `count` samples.
size_t Same(const Samples& a, size_t aFrom, const Samples& b, size_t bFrom, size_t count) {
  size_t i = 0;
  // The end of either buffer also stops the count, so a take that is too short gives a smaller
  // number than asked for and fails the caller's comparison without a read past the end.
  while (i < count && aFrom + i < a.size() && bFrom + i < b.size() && a[aFrom + i] == b[bFrom + i])
    ++i;
  return i;
}

// The numbers checked below: frame 0 is no song, 1 the download, 2 the building of the graph, 3
// recording and 5 the preview. Record state 0 is stopped, 1 waiting for the start button, 2
// recording and 3 paused; the preview uses 2 for playing, 3 for paused and 0 for stopped.
class RecordSong : public RecordTest {};

TEST_F(RecordSong, ASongStartedDownloadsDecodesBuildsAndRecordsATakeWhoseFilesAreAligned) {
  LogCapture& log = *trace_;
  dlg_->Create(nullptr);
  dlg_->ShowWindow(SW_SHOW);
  dlg_->StartSong(kMid, L"", L"Morning Scale");
  // The same text is met on many polls; the set keeps each one once.
  std::set<std::string> progress;
  ASSERT_TRUE(Until([&] {
    if (dlg_->GetFrame() == 1)
      progress.insert(Narrow(driver_->Text(Find(L"DownloadProgress"))));
    return dlg_->GetFrame() == 3 && dlg_->GetRecordState() == 2;
  }, 40000));
  const std::string suffix = "% 歌曲加载中...";
  bool shown = false;
  // The size check keeps the subtraction from wrapping on a short text, and being strictly longer
  // it also demands something in front of the percent sign.
  for (const std::string& text : progress)
    shown = shown || (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0);
  EXPECT_TRUE(shown) << "the download's progress is shown";
  // The polling above may miss a frame that passes quickly; the log proves that each step was
  // taken, and from which frame.
  EXPECT_TRUE(log.Has(L"[CRecordSongDlg] ChangeToNewFrame from 0 to 1", 2));
  EXPECT_TRUE(log.Has(L"[CRecordSongDlg] ChangeToNewFrame from 1 to 2", 2));
  EXPECT_TRUE(log.Has(L"[CRecordSongDlg] ChangeToNewFrame from 2 to 3", 2));
  // The decode job made the song's PCM and removed the downloaded tracks.
  EXPECT_TRUE(melodex::PathFileExistsW(SongFile(L"_accompany.pcm")));
  EXPECT_FALSE(melodex::PathFileExistsW(SongFile(L"_accompany.aac")));
  EXPECT_TRUE(dlg_->HasTake());
  EXPECT_EQ(dlg_->GetLastBuildDevice(0), CStringW(win::Utf8ToWide(micId_).c_str()));
  EXPECT_TRUE(dlg_->GetCameraFile().IsEmpty()) << "sound mode has no camera file";
  EXPECT_TRUE(Visible(L"FrmRecordingContainer"));
  EXPECT_FALSE(Visible(L"FrmPrepareResource"));
  CStringW session;
  status_->get_SessionText(&session);
  EXPECT_EQ(session, CStringW(kMid));

  // A second of singing, then on near the end of the song: the take ends with the accompaniment.
  Until([&] { return dlg_->GetCapture()->GetBkgMusicPosition() > 1.2; }, 10000);
  dlg_->GetCapture()->SeekBkgMusic(dlg_->GetCapture()->GetBkgMusicDuration() - 2.0);
  ASSERT_TRUE(Until([&] { return dlg_->GetFrame() == 5; }, 20000));
  EXPECT_EQ(dlg_->GetPreviewState(), 2) << "the take plays at once";
  EXPECT_TRUE(Visible(L"FrmPreviewContainer"));
  // About 1.2 s is sung before the jump and 2 s after it, yet more than 15 s must be reported: the
  // stretch that was skipped counts towards the take's length.
  EXPECT_GT(dlg_->GetRecordedMs(), 15000);

  const Samples pcm = ReadRaw(Native(dlg_->GetVoicePcm()));
  const Wav wav = ReadWav(dlg_->GetAccompanyWav());
  ASSERT_TRUE(wav.ok);
  // The header's length is in bytes and a sample takes two, so this fails if the header does not
  // match what was finally written.
  EXPECT_EQ(wav.declared, wav.data.size() * 2);
  EXPECT_EQ(pcm.size(), wav.data.size()) << "voice and accompaniment cover the same time";
  // The voice file, sample for sample, from the take's start.
  const size_t second = 44100 * 2;
  // 88200 samples are one second of stereo at 44100 Hz. The jump came only after 1.2 s of the
  // song, so the first second is one unbroken stretch that can be compared exactly.
  EXPECT_EQ(Same(pcm, 0, voice_, 0, second), second);
  // The accompaniment as heard: the song's decoded accompaniment (left channel on both sides).
  std::string decoded = songroad_test::ReadFile(Native(SongFile(L"_accompany.pcm")));
  Samples accompany(decoded.size() / 2);
  // The decoded file is kept scrambled on disk. It is restored in place before the copy into
  // samples; compared as read, it would not match the WAV.
  melodex::DescrambleAccompanyBuffer(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size());
  memcpy(accompany.data(), decoded.data(), accompany.size() * 2);
  // Samples are interleaved, so L0 R0 L1 R1 becomes L0 L0 L1 L1.
  for (size_t i = 0; i + 1 < accompany.size(); i += 2)
    accompany[i + 1] = accompany[i];
  EXPECT_EQ(Same(wav.data, 0, accompany, 0, second), second);
}

TEST_F(RecordSong, StartingASongDuringATakeAsksAndTheAnswerTwoKeepsTheTake) {
  ASSERT_TRUE(StartAndRecord());
  const CStringW pcm = dlg_->GetVoicePcm();
  // The answer has to be in place before the call, because the question is asked and answered
  // inside StartSong: the box is checked right after it returns.
  answers_ = {2};
  dlg_->StartSong(L"000vcDemo0002A", L"", L"Other");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "确认丢弃已经录制的内容，录制新的歌曲吗？");
  EXPECT_EQ(boxes_[0].caption, "提示");
  EXPECT_EQ(boxes_[0].type, 1u);
  EXPECT_EQ(dlg_->GetRecordState(), 2) << "recording goes on";
  EXPECT_EQ(dlg_->GetMid(), CStringW(kMid));
  EXPECT_TRUE(dlg_->HasTake());
  // Leaves time for a change of frame that was only queued by the refused song; without the wait,
  // the checks below could pass too early.
  songroad_test::PumpFor(300);
  EXPECT_EQ(dlg_->GetFrame(), 3);
  EXPECT_TRUE(melodex::PathFileExistsW(pcm.GetString()));

  // Closing asks too; answer 2 stays.
  answers_ = {2};
  EXPECT_FALSE(dlg_->CloseRecord());
  EXPECT_EQ(boxes_.back().text, "关闭录制界面将舍弃已完成的录制，是否确认关闭？");
  EXPECT_EQ(dlg_->GetRecordState(), 2);
  EXPECT_EQ(dlg_->GetFrame(), 3);
}

TEST_F(RecordSong, ADownloadErrorShowsItsCodeAndClosesTheWindow) {
  // The fault is set before the song starts, so the first request for this track already meets the
  // 404.
  ASSERT_NE(service().AddFault(R"({"path": "/VAvcA0001A.aac", "mode": "status", "status": 404})"), 0);
  dlg_->Create(nullptr);
  dlg_->StartSong(kMid, L"", L"Morning Scale");
  ASSERT_TRUE(Until([&] { return !boxes_.empty(); }, 60000));
  // Only the beginning of the text is compared; the code inside the brackets is left open and
  // printed on failure.
  EXPECT_EQ(boxes_[0].text.rfind("下载出错，错误码[", 0), 0u) << boxes_[0].text;
  EXPECT_EQ(boxes_[0].caption, "错误");
  EXPECT_EQ(boxes_[0].type, 0u);
  EXPECT_EQ(dlg_->GetFrame(), 0);
  EXPECT_FALSE(dlg_->HasTake());
}

TEST_F(RecordSong, ABusyCameraRecordsWithoutCameraAndForgetsItInTheSettings) {
  WriteDevices({{"busy:cam0", "Busy camera"}});
  status_->put_VideoCaptureDeviceID(L"busy:cam0");
  status_->put_VideoCaptureDeviceName(L"Busy camera");
  LogCapture& log = *trace_;
  ASSERT_TRUE(StartAndRecord());
  EXPECT_TRUE(log.Has(L"Camera is Occupied by other App, try BuildGraph Without Camera", 2));
  // Both start as "x", so a getter that writes nothing cannot pass for an emptied setting.
  CStringW camera = L"x", name = L"x";
  status_->get_VideoCaptureDeviceID(&camera);
  status_->get_VideoCaptureDeviceName(&name);
  EXPECT_TRUE(camera.IsEmpty());
  EXPECT_TRUE(name.IsEmpty());
  // The build falls back to sound mode (1). Slot 2 of the last build is the camera's, as slot 0 is
  // the microphone's, and it must stay empty.
  EXPECT_EQ(dlg_->GetRecordMode(), 1);
  EXPECT_TRUE(dlg_->GetLastBuildDevice(2).IsEmpty());
  EXPECT_FALSE(driver_->IsEnabled(Find(L"Record_BtnVideoMode")));
}

TEST_F(RecordSong, TheDeviceTestsMessagesPauseStopAndLeaveTheTake) {
  ASSERT_TRUE(StartAndRecord());
  Post(WM_RECORD_PAUSE_TAKE);
  EXPECT_EQ(dlg_->GetRecordState(), 3);
  EXPECT_TRUE(Visible(L"RecordMaskFrame"));
  // A pause that comes from the device test offers no resume button on the mask, unlike the user's
  // own pause, where the button is shown: here the device test's answer decides how the take goes
  // on.
  EXPECT_FALSE(Visible(L"BtnMaskResumeRecord"));

  // The same devices chosen again: the take resumes where it was paused.
  Post(WM_RECORD_DEVICES_CHOSEN, 1);
  // With unchanged devices the paused take simply continues and frame 3 is never left; a changed
  // microphone would send the dialog back to frame 2.
  EXPECT_EQ(dlg_->GetRecordState(), 2);
  EXPECT_EQ(dlg_->GetFrame(), 3);

  // Stop and reset: nothing recording, the graph reset.
  Post(WM_RECORD_STOP_TAKE);
  EXPECT_EQ(dlg_->GetRecordState(), 0);

  // Leaving from the device test: frame 0, the window hidden.
  Post(WM_RECORD_LEAVE);
  EXPECT_EQ(dlg_->GetFrame(), 0);
  EXPECT_FALSE(IsWindowVisible(dlg_->GetHMainWindow()));
}

TEST_F(RecordSong, OtherDevicesChosenDuringATakeBuildTheGraphAgainAndRecordANewTake) {
  ASSERT_TRUE(StartAndRecord());
  Post(WM_RECORD_PAUSE_TAKE);
  const std::string other = "file:" + dir_ + "/voice2.raw";
  ASSERT_TRUE(WriteRaw(dir_ + "/voice2.raw", Noise(30, 9, 0.2)));
  WriteDevices({}, {{micId_, "Singer"}, {other, "Second"}});
  // The new microphone has to be available before it is stored as the choice, or the build that
  // follows could fail for want of a device.
  ASSERT_TRUE(WaitMicrophone(other));
  status_->put_AudioCaptureDeviceID(CStringW(win::Utf8ToWide(other).c_str()));
  LogCapture& log = *trace_;
  Post(WM_RECORD_DEVICES_CHOSEN, 1);
  // A mere resume would also end in frame 3 and state 2, so the step back to frame 2 is what shows
  // that the graph was built anew.
  EXPECT_TRUE(log.Has(L"[CRecordSongDlg] ChangeToNewFrame from 3 to 2", 2));
  ASSERT_TRUE(Until([&] { return dlg_->GetFrame() == 3 && dlg_->GetRecordState() == 2; }));
  EXPECT_EQ(dlg_->GetLastBuildDevice(0), CStringW(win::Utf8ToWide(other).c_str()));
}

TEST_F(RecordSong, StoppingAShortTakeIsRefusedAndRecordingResumes) {
  ASSERT_TRUE(StartAndRecord());
  dlg_->Create(nullptr);  // a second Create only logs
  driver_->Click(Find(L"Record_BtnStopRecord"));
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "您演唱的时间太短啦，再多唱几句吧！");
  EXPECT_EQ(boxes_.back().caption, "完成录制");
  // The refusal must not leave the take stopped or paused: recording is on again once the message
  // is answered.
  EXPECT_EQ(dlg_->GetRecordState(), 2);
  // The record button pauses and resumes.
  driver_->Click(Find(L"Record_RecordSong"));
  EXPECT_EQ(dlg_->GetRecordState(), 3);
  EXPECT_TRUE(Visible(L"BtnMaskResumeRecord"));
  driver_->Click(Find(L"BtnMaskResumeRecord"));
  EXPECT_EQ(dlg_->GetRecordState(), 2);
  EXPECT_FALSE(Visible(L"RecordMaskFrame"));
}

TEST_F(RecordSong, TheRecordingStateMachineRefusesWhatTheTakeCannotDo) {
  ASSERT_TRUE(StartAndRecord());
  LogCapture& log = *trace_;
  // StartAndRecord has already logged its own state changes; they are cleared so that the checks
  // below see this test's requests only.
  log.Clear();
  // Asking for the current state succeeds without running a transition, so no "End" line is
  // logged, but the previous state is overwritten with the current one.
  EXPECT_TRUE(dlg_->ChangeRecordState(2));
  EXPECT_EQ(dlg_->GetPrevRecordState(), 2) << "a request for the current state sets the previous state";
  EXPECT_FALSE(log.HasPart(L"End ChangeRecordState"));
  EXPECT_TRUE(dlg_->ChangeRecordState(0));
  log.Clear();
  EXPECT_FALSE(dlg_->ChangeRecordState(2)) << "no take from stopped";
  EXPECT_FALSE(dlg_->ChangeRecordState(3)) << "no pause without a take";
  // A refused request logs its start and never its end, and the state stays what it was.
  EXPECT_TRUE(log.Has(L"[CRecordSongDlg] Start ChangeRecordState From 0 to 2", 2));
  EXPECT_FALSE(log.HasPart(L"End ChangeRecordState"));
  EXPECT_EQ(dlg_->GetRecordState(), 0);
}

TEST_F(RecordSong, ThePreviewPlaysTheTakeWithEffectsChangedWhilePlaying) {
  ASSERT_TRUE(StartAndRecord());
  // The result is not checked here: if the song does not advance, the wait for frame 5 below fails
  // instead.
  Until([&] { return dlg_->GetCapture()->GetBkgMusicPosition() > 0.5; }, 10000);
  dlg_->GetCapture()->SeekBkgMusic(dlg_->GetCapture()->GetBkgMusicDuration() - 1.0);
  ASSERT_TRUE(Until([&] { return dlg_->GetFrame() == 5; }, 20000));
  ASSERT_EQ(dlg_->GetPreviewState(), 2);
  // Starts at -1 so that the 0 expected below must really have been written by the getter.
  int voiceChange = -1;
  status_->get_SessionValue3(&voiceChange);
  EXPECT_EQ(voiceChange, 0) << "entering the preview resets the voice change";

  driver_->Click(Find(L"img_ktv"));
  int reverb = 0;
  status_->get_AudioCaptureFilter(&reverb);
  EXPECT_EQ(reverb, 11);
  EXPECT_TRUE(Visible(L"img_ktvselect"));
  EXPECT_FALSE(Visible(L"img_wuselect"));

  driver_->Click(Find(L"bs_man"));
  status_->get_SessionValue3(&voiceChange);
  EXPECT_EQ(voiceChange, 5);

  // Volumes from the sliders: the far right of the voice slider is 2.0.
  hb::test::Elem voice = Find(L"Slider_CaptureVolumn");
  const RECT r = driver_->ScreenRect(voice);
  // The point counts from the slider's own corner, so the last column inside it is the width less
  // one: x is 199 for a slider 200 wide. The bound of 1.8 leaves room below the full 2.0.
  driver_->ClickAt(voice, POINT{r.right - r.left - 1, (r.bottom - r.top) / 2});
  float volume = 0;
  status_->get_AudioCaptureVolumn(&volume);
  EXPECT_GT(volume, 1.8f);

  driver_->Click(Find(L"Preview_BtnCaptureRight"));
  EXPECT_TRUE(driver_->IsEnabled(Find(L"Preview_BtnToLocal")));
  EXPECT_EQ(dlg_->GetPreviewState(), 2) << "still playing";

  // Pause and play again.
  driver_->Click(Find(L"Preview_PlaySong"));
  EXPECT_EQ(dlg_->GetPreviewState(), 3);
  driver_->Click(Find(L"Preview_PlaySong"));
  EXPECT_EQ(dlg_->GetPreviewState(), 2);

  // Singing again from the preview asks, then records a new take.
  answers_ = {1};
  driver_->Click(Find(L"Preview_BtnTryAgain"));
  EXPECT_EQ(boxes_.back().text, "重唱将舍弃已完成的录制，是否确认重唱？");
  // These are read without waiting: when the click returns, the preview is stopped and the new
  // take already records.
  EXPECT_EQ(dlg_->GetPreviewState(), 0);
  EXPECT_EQ(dlg_->GetFrame(), 3);
  EXPECT_EQ(dlg_->GetRecordState(), 2);
}

TEST_F(RecordSong, SnapshotsOfTheRecordingAndPreviewFrames) {
  ASSERT_TRUE(StartAndRecord());
  // Paused, so that the clock texts and the blinking mark hold still.
  driver_->Click(Find(L"Record_RecordSong"));
  ASSERT_EQ(dlg_->GetRecordState(), 3);
  // The pause falls at a slightly different position in each run, so the clock text and the slider
  // are overwritten with fixed values before a picture is taken. A failed ASSERT_ inside leaves
  // the lambda, not the test.
  auto fix = [&](const wchar_t* text, const wchar_t* slider, const wchar_t* clock) {
    CComQIPtr<IHBControl> t{Find(clock).el.p};
    ASSERT_TRUE(t);
    t->put_Text(text);
    CComQIPtr<IHBSlider> s{Find(slider).el.p};
    ASSERT_TRUE(s);
    s->put_Pos(250);
  };
  fix(L"00:05 | 00:20", L"Record_BkgMusicProgress", L"recordCurPos");
  HWND wnd = dlg_->GetHMainWindow();
  EXPECT_EQ("", driver_->Snapshot(wnd).CompareGolden(std::string(RECORD_GOLDEN_DIR) + "/RecordSongRecording.png", 3));

  // The take has to run again to reach its end; the preview is then paused for the same reason as
  // the recording was.
  driver_->Click(Find(L"BtnMaskResumeRecord"));
  Until([&] { return dlg_->GetCapture()->GetBkgMusicPosition() > 0.3; }, 10000);
  dlg_->GetCapture()->SeekBkgMusic(dlg_->GetCapture()->GetBkgMusicDuration() - 1.0);
  ASSERT_TRUE(Until([&] { return dlg_->GetFrame() == 5; }, 20000));
  driver_->Click(Find(L"Preview_PlaySong"));
  ASSERT_EQ(dlg_->GetPreviewState(), 3);
  fix(L"00:05 | 00:20", L"Preview_Progress", L"previewCurPos");
  EXPECT_EQ("", driver_->Snapshot(wnd).CompareGolden(std::string(RECORD_GOLDEN_DIR) + "/RecordSongPreview.png", 3));
}

TEST_F(RecordSong, AFailedBuildOpensTheDeviceTestInModeTwo) {
  status_->put_AudioCaptureDeviceID(L"file:/nonexistent/voice.raw");
  dlg_->Create(nullptr);
  dlg_->StartSong(kMid, L"", L"Morning Scale");
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  ASSERT_TRUE(Until([&] { return test->IsWindow() && !test->GetHidden(); }, 40000));
  EXPECT_EQ(test->GetShowContext(), 2);
  EXPECT_EQ(dlg_->GetFrame(), 2);
  // A failed build leaves no microphone noted as built, so the dialog holds no device that never
  // worked.
  EXPECT_TRUE(dlg_->GetLastBuildDevice(0).IsEmpty());
  // The device test answers with the devices chosen: the graph is built again, and now works.
  status_->put_AudioCaptureDeviceID(CStringW(win::Utf8ToWide(micId_).c_str()));
  // Hiding the device test is what sends the dialog back to building, so the working microphone
  // must be in the settings before this line.
  test->ShowWindow(SW_HIDE);
  ASSERT_TRUE(Until([&] { return dlg_->GetFrame() == 3 && dlg_->GetRecordState() == 2; }));
}

TEST_F(RecordSong, AMicrophoneGoneDuringATakeStopsItAndTheTakeIsPreviewedWhenTheUserKeepsIt) {
  ASSERT_TRUE(StartAndRecord());
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  test->Create(nullptr);
  // The device test sends its messages to this window; without it, the loss of the microphone
  // could not stop the take.
  test->SetRecordWnd(dlg_->GetHMainWindow());
  Until([&] { return dlg_->GetCapture()->GetBkgMusicPosition() > 1.0; }, 10000);
  // The singer's microphone goes away: the device test comes up by itself (mode 3) and stops the take.
  const std::string other = "file:" + dir_ + "/voice2.raw";
  ASSERT_TRUE(WriteRaw(dir_ + "/voice2.raw", Noise(30, 9, 0.2)));
  WriteDevices({}, {{other, "Second"}});
  ASSERT_TRUE(Until([&] { return test->IsWindow() && !test->GetHidden() && dlg_->GetRecordState() == 0; }, 10000));
  EXPECT_EQ(test->GetShowContext(), 3);
  EXPECT_TRUE(dlg_->HasTake());
  // The song had passed 1.0 s before the microphone went; 900 ms allows a little loss at the end.
  EXPECT_GT(dlg_->GetRecordedMs(), 900);
  const CStringW pcm = dlg_->GetVoicePcm();
  EXPECT_TRUE(melodex::PathFileExistsW(pcm.GetString()));

  // Another microphone chosen: the graph is built again, and the user keeps what was sung.
  status_->put_AudioCaptureDeviceID(CStringW(win::Utf8ToWide(other).c_str()));
  // Answer 2 declines singing again, which is why the dialog goes on to the preview with the old
  // take instead of recording a new one.
  answers_ = {2};
  test->HideDlg();
  ASSERT_TRUE(Until([&] { return dlg_->GetFrame() == 5; }, 20000));
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "重唱将舍弃已完成的录制，是否确认重唱？");
  EXPECT_EQ(dlg_->GetVoicePcm(), pcm) << "the same take";
  // One second of 16-bit stereo at 44100 Hz is 176400 bytes; nine tenths of it, 158760, matches
  // the 900 ms above.
  EXPECT_GE(songroad_test::ReadFile(Native(pcm)).size(), 176400u * 9 / 10);
}

TEST_F(RecordSong, SwitchingToCameraStopsTheTakeUntilStartAndRecordsTheCamera) {
  const std::string camera = "lavfi:testsrc2=size=320x240:rate=15";
  WriteDevices({{camera, "Test picture"}});
  // The camera is stored before the song starts, so that it is known when the graph is built and
  // the video button is enabled.
  status_->put_VideoCaptureDeviceID(CStringW(win::Utf8ToWide(camera).c_str()));
  ASSERT_TRUE(StartAndRecord());
  ASSERT_TRUE(driver_->IsEnabled(Find(L"Record_BtnVideoMode")));
  answers_ = {1};
  driver_->Click(Find(L"Record_BtnVideoMode"));
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "切换为拍摄模式将重新录制歌曲，是否切换？");
  EXPECT_EQ(boxes_.back().caption, "切换为拍摄");
  EXPECT_EQ(dlg_->GetRecordMode(), 2);
  EXPECT_EQ(dlg_->GetRecordState(), 1) << "the take waits for the start button";
  EXPECT_TRUE(Visible(L"BtnMaskStartRecord"));
  EXPECT_TRUE(Visible(L"Record_Frame_VMR"));
  driver_->Click(Find(L"BtnMaskStartRecord"));
  EXPECT_EQ(dlg_->GetRecordState(), 2);
  // The camera file gets its name only with a take in camera mode; in sound mode it is empty, as
  // checked again at the end.
  ASSERT_FALSE(dlg_->GetCameraFile().IsEmpty());
  Until([&] { return dlg_->GetCapture()->GetBkgMusicPosition() > 1.0; }, 10000);
  dlg_->GetCapture()->SeekBkgMusic(dlg_->GetCapture()->GetBkgMusicDuration() - 1.0);
  ASSERT_TRUE(Until([&] { return dlg_->GetFrame() == 5; }, 20000));
  EXPECT_GT(songroad_test::ReadFile(Native(dlg_->GetCameraFile())).size(), 0u) << "the camera recording";
  EXPECT_TRUE(Visible(L"Preview_Frame_VMR"));

  // Back to sound recording from the preview's retry: the mode stays; a switch there starts a new take at once.
  answers_ = {1, 1};
  driver_->Click(Find(L"Preview_BtnTryAgain"));
  ASSERT_EQ(dlg_->GetRecordState(), 2);
  driver_->Click(Find(L"Record_BtnSoundRecordMode"));
  EXPECT_EQ(boxes_.back().text, "切换为录音模式将重新录制歌曲，是否切换？");
  EXPECT_EQ(dlg_->GetRecordMode(), 1);
  // Unlike the change to camera, which waits in state 1 for the start button, the change to sound
  // records at once.
  EXPECT_EQ(dlg_->GetRecordState(), 2);
  EXPECT_TRUE(dlg_->GetCameraFile().IsEmpty());
}

TEST_F(RecordSong, ALateDownloadOfAnotherSongIsIgnoredDuringATake) {
  ASSERT_TRUE(StartAndRecord());
  auto* other = new ProtocolSongInfo;
  other->m_strCantixMid = L"000vcDemo0002A";
  Post(WM_ON_SONG_DOWNLOAD_END, 0, reinterpret_cast<LPARAM>(other));  // the dialog frees it
  // Without this line the test would also pass if the message were never handled, since the checks
  // below expect that nothing changed.
  EXPECT_TRUE(trace_->HasPart(L"downloadCantixMID = 000vcDemo0002A, ignore this download"));
  EXPECT_EQ(dlg_->GetFrame(), 3);
  EXPECT_EQ(dlg_->GetRecordState(), 2);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(driver_->IsEnabled(Find(L"BtnClose")));
}

TEST_F(RecordSong, ABusyProcessorAsksBeforeTheSongAndWithEarBackGivesLongBuffersAndATip) {
  const std::string stat = dir_ + "/stat";
  // Writes the summary line of a /proc/stat file: the first number is user time and the fourth
  // idle time, both running totals. Truncating leaves just the newest line.
  auto writeStat = [&](int busy, int idle) {
    std::ofstream(stat, std::ios::trunc) << "cpu  " << busy << " 0 0 " << idle << " 0 0 0 0\n";
  };
  // The baseline must exist before the query starts, because load is the difference between two
  // readings. From 100 busy and 900 idle to 1000 and 1000 is 900 of 1000, or 90 %; the second
  // file's totals alone would give only 50 %, below the 75 waited for.
  writeStat(100, 900);
  CCPUUsageQueryThread* cpu = CCPUUsageQueryThread::GetInstance();
  cpu->SetStatPath(stat);
  win::ManualClock& clock = win::InstallManualClock(win::NowMs());
  cpu->StartQuery();
  writeStat(1000, 1000);  // 900 of 1000 jiffies busy
  ASSERT_TRUE(Until([&] {
    // Each poll moves the manual clock on by 100 ms, so the sampling interval passes without being
    // waited out.
    clock.Advance(100);
    return cpu->GetUsage() >= 75.0;
  }, 10000));
  win::SetClock(nullptr);  // the song's download and decode run on the real clock; the load stays as sampled

  dlg_->Create(nullptr);
  answers_ = {2};
  dlg_->StartSong(kMid, L"", L"Morning Scale");
  songroad_test::PumpFor(100);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text,
            "您当前的cpu占用过高，可能出现杂音或卡顿的情况哦~ 建议释放系统资源后再试，确定要继续录制吗？");
  EXPECT_EQ(boxes_[0].caption, "小提示");
  EXPECT_EQ(dlg_->GetFrame(), 0) << "not confirmed: no song";

  // Confirmed, with ear-back on: 50 ms buffers in place of 10, and the shell host's tip on the tray icon.
  CComPtr<IShellHost> shell;
  ASSERT_EQ(GetIShellHost(&shell), S_OK);
  songroad_test::MessageRecorder owner;
  shell->CreateTrayNotifyWnd(owner.hwnd());
  shell->ShowTrayIcon();
  status_->put_EnableEarBack(1);
  dlg_->StartSong(kMid, L"", L"Morning Scale");
  ASSERT_TRUE(Until([&] { return dlg_->GetFrame() == 3 && dlg_->GetRecordState() == 2; }, 40000));
  // The buffer length is seen only in the log, on the line that names the raw file of the
  // microphone.
  EXPECT_TRUE(trace_->HasPart(L".raw] 50 ms"));
  const std::vector<win::TrayIcon> icons = win::GetTrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(Narrow(icons[0].info), "您当前的cpu占用过高，耳返可能会因此出现延迟.");
  shell->RemoveTrayIcon();
  // The query object is shared by the whole process, so it is stopped here; left running, it would
  // go on reading this test's file.
  cpu->StopQuery();
}

}  // namespace
}  // namespace record_test
