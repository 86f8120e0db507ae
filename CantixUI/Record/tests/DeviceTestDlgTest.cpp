// The device test as the user meets it: the fake devices listed, the microphone's live level, the choice kept in
// the status manager and the opener told when the dialog goes; a missing microphone answers 1529 instead.
#include <gtest/gtest.h>

#include <unistd.h>

#include <win/text.h>

#include "Record/CHBDeviceTestDlg.h"
#include "RecordTestSupport.h"

namespace record_test {
namespace {

using songroad_test::MessageRecorder;

class DeviceTest : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    if (HasFatalFailure())
      return;
    second_ = "file:" + dir_ + "/voice2.raw";
    ASSERT_TRUE(WriteRaw(dir_ + "/voice2.raw", Noise(30, 3, 0.5)));
    WriteDevices({{"lavfi:testsrc2=size=320x240:rate=15", "Test picture"}},
                 {{micId_, "Singer"}, {second_, "Second"}});
    ASSERT_TRUE(WaitMicrophone(second_));
    status_->put_AudioCaptureDeviceID(L"");
    test_ = CHBDeviceTestDlg::GetInstance();
    test_->Create(nullptr);
    ASSERT_TRUE(test_->IsWindow());
    test_->SetOwnerWnd(owner_.hwnd());
  }
  void TearDown() override {
    if (test_ && test_->IsWindow()) {
      test_->StopAllDeviceTest();
      test_->Destroy();
    }
    RecordTest::TearDown();
  }
  hb::test::Elem In(const wchar_t* name) { return driver_->Find(test_->GetHMainWindow(), name); }
  std::vector<std::string> Items(const wchar_t* combo) {
    CComQIPtr<IHBComboBox2> c{In(combo).el.p};
    std::vector<std::string> out;
    LONG n = 0;
    if (c)
      c->get_ItemCount(&n);
    for (LONG i = 0; i < n; ++i) {
      CComBSTR text;
      c->GetItem(i, &text);
      out.push_back(Narrow(std::wstring(text ? static_cast<LPCWSTR>(text) : L"")));
    }
    return out;
  }
  CHBDeviceTestDlg* test_ = nullptr;
  std::string second_;
  MessageRecorder owner_;
};

TEST_F(DeviceTest, ListsTheDevicesShowsTheLevelStoresTheChoiceAndTellsItsOpener) {
  // The system's own devices (SDL's disk driver) come first.
  EXPECT_EQ(Items(L"Combo2_CaptureDevice"),
            (std::vector<std::string>{"System audio capture device", "Singer", "Second"}));
  EXPECT_EQ(Items(L"Combo2_RenderDevice"), (std::vector<std::string>{"System audio output device", "Speaker"}));
  EXPECT_EQ(Items(L"Combo2_VideoCaptureDevice"), (std::vector<std::string>{"禁用", "Test picture"}));
  EXPECT_EQ(Items(L"Combo2_CaptureFilter").size(), 8u);

  test_->ShowWithMode(0);
  EXPECT_EQ(test_->GetTestState(), int(CHBDeviceTestDlg::TS_Audio));
  EXPECT_EQ(Narrow(driver_->Text(In(L"StaticTitle"))), "音频调试");
  // Automatic selection: the first microphone, its test started and its level shown.
  ASSERT_TRUE(Until([&] {
    CStringW id;
    status_->get_AudioCaptureDeviceID(&id);
    return !id.IsEmpty();
  }));
  CStringW name;
  status_->get_AudioCaptureDeviceName(&name);
  EXPECT_EQ(Narrow(name), "System audio capture device");
  CComQIPtr<IHBSlider> level{In(L"Slider_CaptureDec").el.p};
  ASSERT_TRUE(level);
  ASSERT_TRUE(Until([&] {
    LONG pos = 0;
    level->get_Pos(&pos);
    return pos > 0;
  }));
  // A singer loud enough: no low-level notice on the way to the video page.
  ASSERT_TRUE(Until([&] { return test_->GetPeakMicLevel() >= 10; }, 10000));
  CStringW render;
  status_->get_AudioRenderDeviceName(&render);
  EXPECT_EQ(Narrow(render), "Speaker") << "the configured loudspeaker is kept";

  // On to the video page, then finish: hidden, and the owner hears 1526.
  driver_->Click(In(L"Btn_Next"));
  EXPECT_EQ(test_->GetTestState(), int(CHBDeviceTestDlg::TS_Video));
  driver_->Click(In(L"Btn_Next_Video"));
  ASSERT_TRUE(Until([&] { return owner_.Count(WM_RECORD_DEVICES_CHOSEN) == 1; }, 5000));
  EXPECT_EQ(owner_.Last(WM_RECORD_DEVICES_CHOSEN)->wParam, WPARAM(1));
  EXPECT_TRUE(test_->GetHidden());
}

TEST_F(DeviceTest, ClosingWithoutAMicrophoneTellsTheRecordWindowToLeave) {
  MessageRecorder record;
  test_->SetRecordWnd(record.hwnd());
  unlink((dir_ + "/sdl-in.raw").c_str());  // the system's microphone cannot open: nothing to record with
  test_->ShowWithMode(2);
  ASSERT_TRUE(Until([&] { return !boxes_.empty(); }, 5000));
  EXPECT_EQ(boxes_[0].text, "麦克风无法使用");
  EXPECT_EQ(boxes_[0].caption, "失败");
  driver_->Click(In(L"BtnClose"));
  ASSERT_TRUE(Until([&] { return record.Count(WM_RECORD_LEAVE) == 1; }, 5000));
  EXPECT_EQ(boxes_.back().text, "没有添加录音设备无法录歌");
  songroad_test::PumpFor(100);
  EXPECT_EQ(record.Count(WM_RECORD_DEVICES_CHOSEN), 0) << "1529 in place of 1526";
}

TEST_F(DeviceTest, AMicrophoneUnpluggedBetweenSongsIsForgottenWithoutShowingTheTest) {
  // The record window is hidden between songs: the lost microphone leaves the lists and the settings, and the
  // next song's build opens the test (mode 2) instead of this refresh stopping a take that is not there.
  MessageRecorder record;
  test_->SetRecordWnd(record.hwnd());
  ASSERT_FALSE(IsWindowVisible(record.hwnd()));
  status_->put_AudioCaptureDeviceID(CStringW(win::Utf8ToWide(second_).c_str()));
  status_->put_AudioCaptureDeviceName(L"Second");
  WriteDevices({{"lavfi:testsrc2=size=320x240:rate=15", "Test picture"}}, {{micId_, "Singer"}});
  ASSERT_TRUE(Until([&] { return Items(L"Combo2_CaptureDevice").size() == 2; }, 10000));
  EXPECT_EQ(Items(L"Combo2_CaptureDevice"), (std::vector<std::string>{"System audio capture device", "Singer"}));
  CStringW id, name;
  status_->get_AudioCaptureDeviceID(&id);
  status_->get_AudioCaptureDeviceName(&name);
  EXPECT_TRUE(id.IsEmpty()) << Narrow(id);
  EXPECT_TRUE(name.IsEmpty()) << Narrow(name);
  songroad_test::PumpFor(200);
  EXPECT_TRUE(test_->GetHidden());
  EXPECT_EQ(record.Count(WM_RECORD_STOP_TAKE), 0);
}

TEST_F(DeviceTest, TheCameraPageShowsThePictureAndKeepsTheChosenCamera) {
  test_->ShowWithMode(0);
  // Straight on, before the microphone showed any level: the low-level notice comes first.
  bool lowLevel = false;
  driver_->OnWindow(L"AudioCaptureDBMsgWnd", [&](hb::test::Driver& d, HWND h) {
    lowLevel = true;
    d.Click(d.Find(h, L"okBtn"));
    if (IsWindow(h))  // never leave the run hanging
      PostMessageW(h, WM_CLOSE, 0, 0);
  });
  driver_->Click(In(L"Btn_Next"));
  EXPECT_TRUE(lowLevel);
  ASSERT_EQ(test_->GetTestState(), int(CHBDeviceTestDlg::TS_Video));
  // Automatic selection is for the live modes only: choose the camera through the list.
  CComQIPtr<IHBComboBox2> cameras{In(L"Combo2_VideoCaptureDevice").el.p};
  ASSERT_TRUE(cameras);
  cameras->put_CurSel(0);
  cameras->SetFocus();
  driver_->Key(VK_DOWN);
  ASSERT_TRUE(Until([&] {
    CStringW id;
    status_->get_VideoCaptureDeviceID(&id);
    return !id.IsEmpty();
  }, 10000));
  EXPECT_TRUE(driver_->IsVisible(In(L"frame_VideoRender")));
  EXPECT_FALSE(driver_->IsVisible(In(L"frame_VMR")));
}

}  // namespace
// The loudspeaker test's own sound lies beside the program and plays on a loudspeaker of the list.
TEST_F(DeviceTest, TheLoudspeakerTestPlaysTheSoundBesideTheProgram) {
  const CStringW wav = test_->GetRenderTestWavPath();
  ICantixDevice* device = nullptr;
  ASSERT_TRUE(CreateCantixDevice(&device));
  EXPECT_EQ(S_OK, device->StartRenderTest(win::Utf8ToWide(speakerId_).c_str(), wav.GetString()))
      << Narrow(std::wstring(wav.GetString()));
  device->StopRenderTest();
  DestroyCantixDevice(device);
}

}  // namespace record_test

