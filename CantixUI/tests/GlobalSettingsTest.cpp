// The settings dialog: what each page stores in the status manager and gives the device object, the live page's
// theme and cover rules, and the cover picture read as outside input.
#include <CantixCommon/CUseGDIPlus.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <HB/TestDriver.h>
#include <HBHost/IStatusMgrHost.h>
#include <HBHost/UserLoginInfo.h>
#include <gtest/gtest.h>
#include <testing/TestHome.h>
#include <win/clock.h>
#include <win/commdlg.h>

#include <cmath>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SongRoadSupport.h"
#include "windows/HBGlobalSettingsDlg.h"

namespace {

// The device object of the test: two of each device; the calls made on it.
class FakeDevice : public ICantixDevice {
 public:
  // The comma operator assigns the list first and then yields S_OK as the result. The other
  // one-line methods work the same way.
  HRESULT GetAudioCaptureDevices(CantixDeviceList* d) override { return *d = mics, S_OK; }
  // Just one speaker is offered, so index 0 is the one valid choice for the render device.
  HRESULT GetAudioRenderDevices(CantixDeviceList* d) override { return *d = {{L"spk1", L"Speaker"}}, S_OK; }
  HRESULT GetVideoCaptureDevices(CantixDeviceList* d) override {
    return *d = {{L"cam1", L"Cam"}, {L"cam2", L"Cam 2"}}, S_OK;
  }
  HRESULT StartMicTest(const wchar_t* id) override { return calls.push_back(L"mic:" + std::wstring(id)), S_OK; }
  HRESULT StopMicTest() override { return S_OK; }
  HRESULT StartRenderTest(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT StopRenderTest() override { return S_OK; }
  // The call is recorded even when it fails. A test sets cameraResult beforehand to play a camera
  // that cannot be opened.
  HRESULT StartVideoTest(const wchar_t* camera) override {
    calls.push_back(L"cam:" + std::wstring(camera));
    return cameraResult;
  }
  HRESULT StopVideoTest() override { return calls.push_back(L"stopcam"), S_OK; }
  HRESULT SetVideoRenderDelegate(IVideoRenderDelegate*) override { return S_OK; }
  HRESULT RemoveVideoRenderDelegate(IVideoRenderDelegate*) override { return S_OK; }
  HRESULT SetMicVolume(float v) override { return micVolume = v, S_OK; }
  HRESULT SetRenderVolume(float v) override { return renderVolume = v, S_OK; }
  HRESULT SetObserver(ICantixDeviceObserverDelgate*) override { return S_OK; }
  HRESULT RemoveObserver(ICantixDeviceObserverDelgate*) override { return S_OK; }
  HRESULT SetReverbType(int type) override { return reverb = type, S_OK; }
  HRESULT SetEarBack(int on) override { return earBack = on, S_OK; }

  // Copied out at each request, so a test can add a microphone later and see whether the dialog
  // asks again.
  CantixDeviceList mics = {{L"mic1", L"Mic One"}, {L"mic2", L"Mic Two"}};
  std::vector<std::wstring> calls;
  HRESULT cameraResult = S_OK;
  // -1 stands for "not set yet", because 0 is a real value for a volume, a reverb type or the
  // ear-back switch.
  float micVolume = -1, renderVolume = -1;
  int reverb = -1, earBack = -1;
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes a manager left from earlier, so that each test starts without stored choices.
    DestroyStatusMgrHost();
    ASSERT_EQ(CreateStatusMgrHost(&mgr_), 1);
    dlg_.SetDevice(&device_);
    dlg_.SetStatusMgr(mgr_);
    // Replaces the real box: the text is kept as "caption|text" and the user's answer is whatever
    // answer_ holds, so no window opens and no test waits for a click.
    dlg_.SetMessageBox([this](const wchar_t* text, const wchar_t* caption, unsigned) {
      boxes_.push_back(std::wstring(caption) + L"|" + text);
      return answer_;
    });
    // Comes after SetDevice, since the lists are filled with what the device object reports.
    dlg_.FillDeviceLists();
    ASSERT_TRUE(gdiplus_.InitGdiplus()) << "the client starts the picture library at start-up";
  }
  void TearDown() override {
    gdiplus_.UninitGdiplus();
    DestroyStatusMgrHost();
  }
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // when the path is returned. The path is widened byte by byte, which is right for ASCII names
  // alone.
  std::wstring File(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return std::wstring(path.begin(), path.end());
  }

  CUseGDIPlus gdiplus_;
  IStatusMgrHost* mgr_ = nullptr;
  // Declared before the dialog and so destroyed after it. The dialog's pointer to the device stays
  // valid for the dialog's whole life.
  FakeDevice device_;
  CHBGlobalSettingsDlg dlg_;
  std::vector<std::wstring> boxes_;
  // 1 is IDOK and 2 is IDCANCEL, so the user agrees unless a test says otherwise.
  unsigned answer_ = 1;
  std::string dir_ = vocora::testing::MakeTempDir("cover");
};

TEST_F(Settings, TheAudioPageStoresAndAppliesItsChoices) {
  dlg_.SelectTab(L"BtnAudioSettings");
  EXPECT_EQ(dlg_.CurrentPage(), CHBGlobalSettingsDlg::kAudioPage);
  dlg_.OnReverbChosen(7);
  int filter = 0;
  mgr_->get_AudioCaptureFilter(&filter);
  // The position in the list and the stored value differ: entry 7 is stored, and given to the
  // device, as 17. The table of names is indexed by the position.
  EXPECT_EQ(filter, 17) << "老唱片";
  EXPECT_EQ(device_.reverb, 17);
  EXPECT_STREQ(CHBGlobalSettingsDlg::kReverbNames[7], L"老唱片");

  // The sliders count in percent and the stored value is a factor: 150 becomes 1.5 and 40 becomes
  // 0.4. The microphone may go above 100.
  dlg_.OnMicVolumeMoved(150);
  dlg_.OnSpeakerVolumeMoved(40);
  float mic = 0, music = 0;
  mgr_->get_AudioCaptureVolumn(&mic);
  mgr_->get_BkgMusicVolumn(&music);
  EXPECT_FLOAT_EQ(mic, 1.5f);
  EXPECT_FLOAT_EQ(music, 0.4f);
  EXPECT_FLOAT_EQ(device_.micVolume, 1.5f);
  EXPECT_FLOAT_EQ(device_.renderVolume, 0.4f);

  // Choosing a microphone starts a test on the device. The id and name are looked up in the
  // manager after the result has come in on the next line.
  dlg_.OnMicrophoneChosen(1);
  EXPECT_EQ(device_.calls.back(), L"mic:mic2");
  dlg_.OnMicTestResult(true);
  CString id, name;
  mgr_->get_AudioCaptureDeviceID(&id);
  mgr_->get_AudioCaptureDeviceName(&name);
  EXPECT_EQ(id, L"mic2");
  EXPECT_EQ(name, L"Mic Two");
  // A failed test clears the stored id, even though the same microphone had just been accepted,
  // and tells the user.
  dlg_.OnMicTestResult(false);
  mgr_->get_AudioCaptureDeviceID(&id);
  EXPECT_EQ(id, L"");
  EXPECT_EQ(boxes_.back(), L"失败|麦克风无法使用");

  dlg_.OnSpeakerChosen(0);
  mgr_->get_AudioRenderDeviceID(&id);
  EXPECT_EQ(id, L"spk1");
}

TEST_F(Settings, TheCameraPageStoresTheCameraThatWorksAndClearsOneThatDoesNot) {
  dlg_.SelectTab(L"BtnVideoSettings");
  EXPECT_EQ(dlg_.CurrentPage(), CHBGlobalSettingsDlg::kVideoPage);
  dlg_.OnCameraChosen(2);
  EXPECT_EQ(device_.calls.back(), L"cam:cam2") << "combo index k is camera k - 1";
  CString id;
  mgr_->get_VideoCaptureDeviceID(&id);
  EXPECT_EQ(id, L"cam2");

  device_.cameraResult = HRESULT(0x800705AA);
  // The same failure has two outcomes. cam2 is the stored camera, so the dialog takes it to be in
  // use by the client itself, shows a hint and keeps it. Choosing cam1 below, which is not stored,
  // reports an occupied camera and clears the setting.
  dlg_.OnCameraChosen(2);
  EXPECT_EQ(boxes_.back(), L"提示|Vocora正在使用此摄像头，无需设置");
  mgr_->get_VideoCaptureDeviceID(&id);
  EXPECT_EQ(id, L"cam2") << "the camera in use stays";
  dlg_.OnCameraChosen(1);
  EXPECT_EQ(boxes_.back(), L"失败|摄像头被占用，请确认摄像头设备可用后再重试");
  mgr_->get_VideoCaptureDeviceID(&id);
  EXPECT_EQ(id, L"");

  device_.cameraResult = S_OK;
  // Stores a working camera again, so that choosing entry 0 on the next line has something to
  // clear.
  dlg_.OnCameraChosen(1);
  dlg_.OnCameraChosen(0);
  EXPECT_EQ(device_.calls.back(), L"stopcam");
  mgr_->get_VideoCaptureDeviceID(&id);
  EXPECT_EQ(id, L"") << "禁用 clears the camera";
}

TEST_F(Settings, EarBackIsOnlyStoredWhenTheUserAgrees) {
  answer_ = 2;
  dlg_.OnEarBackClick();
  // Starts at -1, so the 0 read back shows that the getter delivered a value and that the refusal
  // left ear-back off.
  int on = -1;
  mgr_->get_EnableEarBack(&on);
  EXPECT_EQ(on, 0);
  answer_ = 1;
  dlg_.OnEarBackClick();
  mgr_->get_EnableEarBack(&on);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(device_.earBack, 1);
  dlg_.OnEarBackClick();
  mgr_->get_EnableEarBack(&on);
  EXPECT_EQ(on, 0) << "switching off asks nothing";
}

TEST_F(Settings, TheLivePageSavesTheThemeAndCover) {
  dlg_.SelectTab(L"BtnLiveSettings");
  EXPECT_EQ(dlg_.CurrentPage(), CHBGlobalSettingsDlg::kLivePage);
  // A theme made of spaces alone counts as empty and is refused.
  dlg_.SetTheme(L"    ");
  dlg_.SaveLiveSettings();
  EXPECT_EQ(boxes_.back(), L"提示|请输入直播主题。");

  // 25 characters, two of them emoticon codes.
  dlg_.SetTheme(L"ab[em]e100[/em]cdefghijklmnop[em]e2[/em]qrstuvw");
  dlg_.SaveLiveSettings();
  EXPECT_EQ(boxes_.back(), L"提示|直播信息保存成功！");
  // A code counts as one character, so the 20 that remain are ab (2), the first code (1), c to p
  // (14), the second code (1) and qr (2). Cutting by plain length would end in the middle of the
  // text and could tear a code apart.
  EXPECT_EQ(dlg_.ShortTheme(), CStringW(L"ab[em]e100[/em]cdefghijklmnop[em]e2[/em]qr"))
      << dlg_.ShortTheme().GetString();
  UserLoginInfo info;
  mgr_->get_UserLoginInfo(&info);
  // Saving also writes the cover's path into the login info, so both places have to agree
  // afterwards.
  EXPECT_EQ(info.strLiveCoverPath, dlg_.CoverPath());
}

TEST(EmoticonText, ACodeCountsAsOneCharacter) {
  // The two codes count as 1 and 2, and x is the third character. yz falls away.
  EXPECT_EQ(CHBGlobalSettingsDlg::TruncateEmoticonText(L"[em]a[/em][em]b[/em]xyz", 3), L"[em]a[/em][em]b[/em]x");
  EXPECT_EQ(CHBGlobalSettingsDlg::TruncateEmoticonText(L"[em]open", 3), L"[em") << "an open code is plain text";
  EXPECT_EQ(CHBGlobalSettingsDlg::TruncateEmoticonText(L"short", 20), L"short");
}

TEST_F(Settings, ACoverOverTenMegabytesIsRefusedAndAGifIsUnsupported) {
  // Starts the file like a real PNG, so that the size is what gets it refused and not the format.
  std::string pngHead("\x89PNG\r\n\x1a\n", 8);
  // 0xA00000 is 10,485,760 bytes, which is 10 MB. One byte more is the smallest size above that
  // limit.
  std::wstring big = File("big.png", pngHead + std::string(0xA00000 + 1 - pngHead.size(), '\0'));
  EXPECT_EQ(CHBGlobalSettingsDlg::CheckCoverImage(big.c_str()), CHBGlobalSettingsDlg::kCoverTooLarge);
  EXPECT_EQ(dlg_.PickCoverImage(big.c_str()), -1);
  EXPECT_EQ(boxes_.back(), L"错误|上传图片超过了10M，请重新选择图片上传");

  // The length is given because the text holds zero bytes, at which a plain literal would end.
  std::wstring gif = File("a.png", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
  EXPECT_EQ(CHBGlobalSettingsDlg::CheckCoverImage(gif.c_str()), CHBGlobalSettingsDlg::kCoverUnsupported)
      << "the bytes decide, not the name";
  EXPECT_EQ(dlg_.PickCoverImage(gif.c_str()), -1);
  EXPECT_EQ(boxes_.back(), L"错误|图片格式不正确，请重新选择图片。");

  // The file begins like a JPEG but holds no picture, so matching first bytes are not enough to be
  // accepted.
  std::wstring fake = File("fake.jpg", std::string("\xFF\xD8\xFF\xE0 not really a picture", 26));
  EXPECT_EQ(CHBGlobalSettingsDlg::CheckCoverImage(fake.c_str()), CHBGlobalSettingsDlg::kCoverUnsupported);
  EXPECT_EQ(CHBGlobalSettingsDlg::CheckCoverImage(L"/no/such/file.png"), CHBGlobalSettingsDlg::kCoverUnreadable);
}

TEST_F(Settings, ARealPictureIsTakenButTheEditorIsNotThereYet) {
  // A 1 x 1 PNG.
  static const char kPng[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
      "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87"
      "\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  // The length leaves out the literal's closing zero, and it is needed because the picture has
  // zero bytes inside. The name ends in .bin, so acceptance cannot come from the extension.
  std::wstring wide = File("ok.bin", std::string(kPng, sizeof kPng - 1));
  EXPECT_EQ(CHBGlobalSettingsDlg::CheckCoverImage(wide.c_str()), CHBGlobalSettingsDlg::kCoverOk);
  LogCapture log;
  // The result 0 means that the picture passed the checks, not that the cover changed: the path is
  // still empty below.
  EXPECT_EQ(dlg_.PickCoverImage(wide.c_str()), 0);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(log.HasPart(L"CEditPersonalImageWnd")) << "the picture editor's failure path";
  EXPECT_EQ(dlg_.CoverPath(), L"") << "the cover stays as it was";

  log.Clear();
  dlg_.OnTakePhoto();
  EXPECT_TRUE(log.HasPart(L"HBTakePhotoWnd"));
}

// The dialog's window on the engine, driven as a user meets it: its tabs, lists, sliders, the live page and the
// cover's file chosen through the window, with the client's own message box.
class SettingsWindow : public Settings {
 protected:
  void SetUp() override {
    Settings::SetUp();
    // The manual clock is installed before the engine and the driver are made, so time moves when
    // a test advances it and timers can be checked to the millisecond.
    clock_ = &win::InstallManualClock(1000);
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty());
    driver_ = std::make_unique<hb::test::Driver>(*clock_);
    // Puts the client's real box in place of the recording one from the base class. boxes_
    // therefore stays empty in these tests, and the texts are read from the window through
    // BoxDuring.
    dlg_.SetMessageBox([this](const wchar_t* text, const wchar_t* caption, unsigned type) {
      return HBMessageBox(dlg_.GetHMainWindow(), text, caption, type, L"", L"", L"", -1);
    });
    dlg_.Create(nullptr);
    ASSERT_TRUE(dlg_.IsWindow());
    dlg_.ShowWindow(SW_SHOW);
    wnd_ = dlg_.GetHMainWindow();
    driver_->Pump();
  }
  void TearDown() override {
    // The window goes first, and the pump delivers what its end has queued while the engine still
    // exists. The clock is released after the driver, which was built on it, and the base class
    // comes last because it removes the status manager.
    dlg_.Destroy();
    driver_->Pump();
    driver_.reset();
    engine_.reset();
    win::SetClock(nullptr);
    Settings::TearDown();
  }
  // Looks the element up again at each use, in the window made by SetUp. It does not follow a
  // window created later.
  hb::test::Elem E(const wchar_t* name) { return driver_->Find(wnd_, name); }
  // Picks the list's next item with the keyboard, as many times as asked.
  void Down(const wchar_t* combo, int times) {
    driver_->Click(E(combo));
    driver_->Click(E(combo));  // the second click closes the drop-down the first one opened
    for (int i = 0; i < times; ++i)
      driver_->Key(VK_DOWN);
  }
  // The next message box's caption and text, answered with OK, while `action` runs.
  std::wstring BoxDuring(const std::function<void()>& action) {
    std::wstring seen;
    // Registered before the action runs, because a modal box holds the action up until someone has
    // clicked OK.
    driver_->OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND box) {
      seen = d.Text(d.Find(box, L"TitleText")) + L"|" + d.Text(d.Find(box, L"text"));
      d.Click(d.Find(box, L"okBtn"));
    });
    action();
    // If the box came up during the action, the text is already there and this ends at the first
    // check. Otherwise it pumps for up to five seconds, and an empty result then fails the
    // caller's comparison.
    songroad_test::PumpUntil([&] {
      driver_->Pump();
      return !seen.empty();
    }, 5000);
    return seen;
  }

  win::ManualClock* clock_ = nullptr;
  std::unique_ptr<hb::test::EngineForTests> engine_;
  std::unique_ptr<hb::test::Driver> driver_;
  HWND wnd_ = nullptr;
};

TEST_F(SettingsWindow, EachPageStoresItsChoicesInTheStatusManagerAndAppliesThem) {
  EXPECT_TRUE(driver_->IsVisible(E(L"Frame_AudioDevice")));
  EXPECT_FALSE(driver_->IsVisible(E(L"Frame_VideoDevice")));
  EXPECT_FALSE(driver_->IsVisible(E(L"liveSettingsFrame")));
  EXPECT_FALSE(driver_->IsEnabled(E(L"Slider_CaptureDec"))) << "the level meters only show";

  // Audio: the second microphone, tested and stored; the last reverb; the microphone volume.
  Down(L"Combo2_CaptureDevice", 1);
  // Calling back() on an empty vector is undefined, so the test stops here if the choice did not
  // reach the device.
  ASSERT_FALSE(device_.calls.empty());
  EXPECT_EQ(device_.calls.back(), L"mic:mic2");
  // Plays the result of the microphone test as the window message the dialog receives. The id is
  // stored when the pump delivers it.
  PostMessageW(wnd_, CHBGlobalSettingsDlg::kMicTestResult, S_OK, 0);
  driver_->Pump();
  CString mic;
  mgr_->get_AudioCaptureDeviceID(&mic);
  EXPECT_EQ(mic, L"mic2");
  // Seven steps down from the first entry lead to entry 7, which is stored as 17.
  Down(L"Combo2_CaptureFilter", 7);
  EXPECT_EQ(driver_->Text(E(L"Combo2_CaptureFilter")), L"老唱片");
  int filter = 0;
  mgr_->get_AudioCaptureFilter(&filter);
  EXPECT_EQ(filter, 17);
  EXPECT_EQ(device_.reverb, 17);
  hb::test::Elem slider = E(L"Slider_CaptureVol");
  const RECT r = driver_->ScreenRect(slider);
  // A click at three quarters of the width lands somewhere above 100. The exact spot depends on
  // how the slider is drawn, so the test reads the position back and compares both volumes with
  // position / 100.
  driver_->ClickAt(slider, POINT{(r.right - r.left) * 3 / 4, (r.bottom - r.top) / 2});
  LONG pos = -1;
  CComQIPtr<IHBSlider>(slider.el.p)->get_Pos(&pos);
  EXPECT_GT(pos, 100);
  float volume = 0;
  mgr_->get_AudioCaptureVolumn(&volume);
  EXPECT_NEAR(volume, pos / 100.0f, 1e-4);
  EXPECT_NEAR(device_.micVolume, pos / 100.0f, 1e-4);

  // Camera: its own page; the first camera works and is stored.
  driver_->Click(E(L"BtnVideoSettings"));
  EXPECT_TRUE(driver_->IsVisible(E(L"Frame_VideoDevice")));
  EXPECT_FALSE(driver_->IsVisible(E(L"Frame_AudioDevice")));
  EXPECT_EQ(dlg_.CurrentPage(), CHBGlobalSettingsDlg::kVideoPage);
  EXPECT_EQ(driver_->Text(E(L"Combo2_VideoCaptureDevice")), L"禁用");
  // The list starts at 禁用, so one step down picks the first camera.
  Down(L"Combo2_VideoCaptureDevice", 1);
  EXPECT_EQ(device_.calls.back(), L"cam:cam1");
  CString camera;
  mgr_->get_VideoCaptureDeviceID(&camera);
  EXPECT_EQ(camera, L"cam1");

  // Live: the camera test stops; an empty theme is refused, a real one saved.
  driver_->Click(E(L"BtnLiveSettings"));
  EXPECT_TRUE(driver_->IsVisible(E(L"liveSettingsFrame")));
  // Leaving the camera page has to stop the running camera test, otherwise the camera would stay
  // on behind the live page.
  EXPECT_EQ(device_.calls.back(), L"stopcam");
  CComQIPtr<IHBEdit>(E(L"EditLiveShowTheme").el.p)->put_Text(L"   ");
  EXPECT_EQ(BoxDuring([&] { driver_->Click(E(L"BtnSaveLiveSettings")); }), L"提示|请输入直播主题。");
  driver_->Click(E(L"EditLiveShowTheme"));
  // Selects the spaces left from the refused attempt, so that typing replaces them instead of
  // adding to them.
  CComQIPtr<IHBEdit>(E(L"EditLiveShowTheme").el.p)->SelectAll();
  driver_->Type(L"今晚唱老歌");
  EXPECT_EQ(BoxDuring([&] { driver_->Click(E(L"BtnSaveLiveSettings")); }), L"提示|直播信息保存成功！");
  EXPECT_EQ(dlg_.Theme(), L"今晚唱老歌");

  driver_->Click(E(L"BtnClose"));
  EXPECT_FALSE(dlg_.IsWindow());
}

TEST_F(SettingsWindow, AnOverLargeCoverIsRefusedAndAGifShowsTheUnsupportedPictureBox) {
  driver_->Click(E(L"BtnLiveSettings"));
  std::string pngHead("\x89PNG\r\n\x1a\n", 8);
  const std::wstring big = File("big.png", pngHead + std::string(0xA00000 + 1 - pngHead.size(), '\0'));
  const std::wstring gif = File("cover.png", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
  std::wstring chosen = big;
  // The chooser refers to the variable and does not copy it, so assigning to chosen decides what
  // the next click picks.
  dlg_.SetFileChooser([&chosen] { return CStringW(chosen.c_str()); });

  EXPECT_EQ(BoxDuring([&] { driver_->Click(E(L"BtnUploadPhoto")); }), L"错误|上传图片超过了10M，请重新选择图片上传");
  chosen = gif;
  EXPECT_EQ(BoxDuring([&] { driver_->Click(E(L"BtnUploadPhoto")); }), L"错误|图片格式不正确，请重新选择图片。");
  EXPECT_EQ(dlg_.CoverPath(), L"") << "the cover stays as it was";
}

TEST_F(SettingsWindow, UploadPhotoAsksThePictureFileDialog) {
  driver_->Click(E(L"BtnLiveSettings"));
  std::string pngHead("\x89PNG\r\n\x1a\n", 8);
  // 12 MB is well above the 10 MB limit, so the first pick is refused for its size.
  const std::wstring big = File("big12.png", pngHead + std::string(12 * 1024 * 1024 - pngHead.size(), '\0'));
  static const char kPng[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
      "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87"
      "\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  const std::wstring png = File("cover.png", std::string(kPng, sizeof kPng - 1));
  using win::test::FileDialogAnswer;
  // The answers are used up in order: the first click on the upload button gets the large file,
  // the second the small PNG.
  win::test::ScriptFileDialog({{FileDialogAnswer::Pick, big, 0, 0}, {FileDialogAnswer::Pick, png, 0, 0}});
  // Throws away calls recorded before this point, so the count of 2 below covers the two clicks
  // here.
  win::test::TakeFileDialogCalls();
  EXPECT_EQ(BoxDuring([&] { driver_->Click(E(L"BtnUploadPhoto")); }), L"错误|上传图片超过了10M，请重新选择图片上传");
  // A PNG is taken: 10091 reaches the dialog, which opens the picture editor (not there yet).
  LogCapture log;
  driver_->Click(E(L"BtnUploadPhoto"));
  songroad_test::PumpUntil([&] {
    driver_->Pump();
    return log.HasPart(L"CEditPersonalImageWnd");
  }, 5000);
  // The wait above may also end by running out of time, so the line is checked once more.
  EXPECT_TRUE(log.HasPart(L"CEditPersonalImageWnd"));
  std::vector<win::test::FileDialogCall> calls = win::test::TakeFileDialogCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].patterns, (std::vector<std::wstring>{L"*.jpg", L"*.jpeg", L"*.png", L"*.bmp"}));
  // Empties the script, which is kept outside the fixture, so that no answer is left for a later
  // test.
  win::test::ScriptFileDialog({});
}

TEST_F(SettingsWindow, LevelsFromTheDeviceMoveTheMetersAndAChangeRefreshesTheListsOnce) {
  // The levels come in on a thread that is not the window's own. Joining it first makes sure all
  // three calls are made before the pump hands them to the sliders.
  std::thread engine([this] {
    dlg_.OnMicLevel(57);
    dlg_.OnMicLevel(31);
    dlg_.OnRenderLevel(44);
  });
  engine.join();
  driver_->Pump();
  LONG mic = -1, render = -1;
  CComQIPtr<IHBSlider>(E(L"Slider_CaptureDec").el.p)->get_Pos(&mic);
  CComQIPtr<IHBSlider>(E(L"Slider_RenderDec").el.p)->get_Pos(&render);
  // The meter shows the latest level, 31, while the peak checked below keeps the highest, 57.
  EXPECT_EQ(mic, 31);
  EXPECT_EQ(render, 44);
  EXPECT_EQ(dlg_.PeakMicLevel(), 57);

  CComQIPtr<IHBComboBox2> mics(E(L"Combo2_CaptureDevice").el.p);
  LONG count = 0;
  mics->get_ItemCount(&count);
  EXPECT_EQ(count, 2);
  device_.mics.push_back({L"mic3", L"USB Mic"});
  dlg_.OnDevicesChanged();
  driver_->Advance(300);
  dlg_.OnDevicesChanged();  // a second change within 500 ms moves the refresh on
  // The first change would refresh the list at 500 ms. The second, at 300 ms, moves that to 800
  // ms. It is now 700 ms, so the list still has two entries, and the step of 150 ms below reaches
  // 850 ms and brings the third.
  driver_->Advance(400);
  mics->get_ItemCount(&count);
  EXPECT_EQ(count, 2);
  driver_->Advance(150);
  mics->get_ItemCount(&count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(dlg_.Microphones().back().second, L"USB Mic");
}

TEST_F(SettingsWindow, TheAnchorWindowOpensItModallyOnTheCameraPage) {
  // The fixture's own window is closed first, so the window seen by the handler is the one opened
  // by AttachLivePreview.
  dlg_.Destroy();
  songroad_test::MessageRecorder anchor;
  bool ran = false;
  driver_->OnWindow(L"GlobalSettings", [&](hb::test::Driver& d, HWND w) {
    ran = true;
    EXPECT_TRUE(d.IsVisible(d.Find(w, L"Frame_VideoDevice")));
    EXPECT_FALSE(d.IsVisible(d.Find(w, L"Frame_AudioDevice")));
    d.Click(d.Find(w, L"BtnClose"));
  });
  // The call comes back after the handler has clicked the close button, since the dialog runs
  // modally. The handler has to be registered before it, and its flag can be checked straight
  // after without pumping.
  dlg_.AttachLivePreview(anchor.hwnd(), 1, 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(dlg_.CurrentPage(), CHBGlobalSettingsDlg::kVideoPage);
  EXPECT_FALSE(dlg_.IsWindow()) << "the close button ended the modal run";
}

}  // namespace
