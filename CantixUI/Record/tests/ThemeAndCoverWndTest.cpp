// The theme and cover window as an anchor meets it before going live: the theme cut while typing and checked
// on start, the cover file's size and format, the three ways to start (own devices, audio only, an outside tool
// after the push address came), the device test when a device is missing, the edited cover pre-uploaded by its
// MD5, and its picture.
#include <openssl/evp.h>

#include <fstream>

#include <HB/Automation.h>
#include <HBHost/IStatusMgrHost.h>
#include <HBHost/UserLoginInfo.h>
#include <win/surface.h>

#include "Record/CHBDeviceTestDlg.h"
#include "RecordTestSupport.h"
#include "testing/TestHome.h"
#include "windows/HBSetThemeAndCoverWnd.h"

namespace {

using record_test::Narrow;
using record_test::RecordTest;

// Returns lower-case hex, two characters for each digest byte, so an MD5 gives 32. The cover test
// compares it with img_md5 as plain text, where letter case counts.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // The high four bits come first: a byte 0xA7 is written as "a7".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

class ThemeAndCover : public RecordTest {
 protected:
  void SetUp() override {
    // The flag belongs to the base fixture, so it is set before the base SetUp runs.
    pickSong_ = false;
    RecordTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function; without this check the
    // lines below would go on with a half-built fixture.
    if (HasFatalFailure())
      return;
    // The record is read, changed and written back whole, so its other fields keep their values.
    // The nick is where the default theme "Anchor的直播间" comes from.
    status_->get_UserLoginInfo(&login_);
    login_.strFullNick = L"Anchor";
    status_->put_UserLoginInfo(login_);
  }
  void TearDown() override {
    wnd_.Destroy();
    // The device test dialog is a single shared instance that outlives a test, so one left open
    // here would still be open in the next test.
    CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
    if (test->IsWindow())
      test->Destroy();
    RecordTest::TearDown();
  }
  void Open() {
    wnd_.Create(parent_.hwnd());
    ASSERT_TRUE(wnd_.IsWindow());
    wnd_.ShowWindow(SW_SHOW);
    driver_->Pump();
  }
  hb::test::Elem E(const wchar_t* name) { return driver_->Find(wnd_.GetHMainWindow(), name); }
  std::wstring Theme() { return driver_->Text(E(L"EditLiveShowTheme")); }
  void ClearTheme() {
    driver_->DoubleClick(E(L"EditLiveShowTheme"));  // all of it selected
    driver_->Key(VK_DELETE);
  }
  // Binary mode keeps the CR and LF bytes of the PNG signature as they are. The temporary stream
  // is closed at the end of its statement, so the file is complete before the path is returned.
  std::wstring File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return win::Utf8ToWide(path);
  }
  // Reads the record afresh, because login_ is only the copy the fixture last wrote and does not
  // show what the window changed.
  UserLoginInfo Login() {
    UserLoginInfo info;
    status_->get_UserLoginInfo(&info);
    return info;
  }

  // Declared before wnd_ and therefore destroyed after it, so the parent outlives its child
  // window.
  songroad_test::MessageRecorder parent_;
  HBSetThemeAndCoverWnd wnd_;
};

TEST_F(ThemeAndCover, TheThemeIsCutToTwentyWhileTypingAndTheWarningComesWhenTheEditLetsGo) {
  Open();
  EXPECT_EQ(L"Anchor的直播间", Theme());
  ClearTheme();
  ASSERT_EQ(L"", Theme());
  driver_->Type(L"abcdefghijklmnopqrstuvwxy");  // 25
  // Of the 25 letters the first 20 stay; "uvwxy" is dropped without a box so far.
  EXPECT_EQ(L"abcdefghijklmnopqrst", Theme());
  EXPECT_TRUE(boxes_.empty()) << "the warning waits for the edit to let go";
  driver_->Click(E(L"btnCheck3rdLiveMode"));  // the focus leaves the edit (457)
  ASSERT_EQ(1u, boxes_.size());
  EXPECT_EQ("输入字符超过限制，将会被截断", boxes_[0].text);
  EXPECT_EQ("错误", boxes_[0].caption);
  // A text within the limit is neither cut nor warned about.
  ClearTheme();
  driver_->Type(L"短主题");
  driver_->Click(E(L"btnCheck3rdLiveMode"));
  EXPECT_EQ(L"短主题", Theme());
  // boxes_ was not cleared, so the count of 1 is still the first warning.
  EXPECT_EQ(1u, boxes_.size());
}

TEST_F(ThemeAndCover, AThemeOfSpacesIsNoThemeAndAGoodOneStartsWithTheOwnDevicesOrAudioOnly) {
  // A generated test picture stands in for the camera; with no camera set, the same click opens
  // the device test instead of starting.
  status_->put_VideoCaptureDeviceID(L"lavfi:testsrc2=size=320x240:rate=25");
  Open();
  ClearTheme();
  driver_->Type(L"   ");
  driver_->Click(E(L"BtnStartLiveShow"));
  ASSERT_EQ(1u, boxes_.size());
  EXPECT_EQ("请输入直播主题。", boxes_[0].text);
  EXPECT_EQ("提示", boxes_[0].caption);
  // A posted message needs the queue to run, so a count of zero means something only after some
  // pumping.
  songroad_test::PumpFor(50);
  EXPECT_EQ(0, parent_.Count(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST));

  ClearTheme();
  // Two spaces in front and one behind: both getters must return the theme trimmed.
  driver_->Type(L"  晚上好 ");
  driver_->Click(E(L"BtnStartLiveShow"));
  ASSERT_TRUE(Until([&] { return parent_.Count(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST) == 1; }));
  EXPECT_EQ(0, parent_.Last(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST)->Code());
  EXPECT_EQ(L"晚上好", wnd_.GetTheme());
  EXPECT_EQ(L"晚上好", wnd_.GetCoverInfo().strTitle);
  EXPECT_EQ(0, Login().bIsAudioLive);
  EXPECT_FALSE(wnd_.IsAudioOnly());
}

TEST_F(ThemeAndCover, TheAudioOnlyStartShowsOnlyWithAudioSupportAndMarksTheLoginRecord) {
  // The order matters: the last pass leaves audio support at 1 in the login record, and the window
  // opened after the loop needs it for its audio button.
  for (int support : {0, 1}) {
    SCOPED_TRACE(support);
    login_.nSupportAudio = support;
    status_->put_UserLoginInfo(login_);
    Open();
    EXPECT_EQ(support != 0, driver_->IsVisible(E(L"BtnStartLiveShowAudio")));
    wnd_.Destroy();
    driver_->Pump();
  }
  Open();
  // No camera is set in this test either, yet the start goes through with code 0 and without the
  // device test.
  driver_->Click(E(L"BtnStartLiveShowAudio"));
  ASSERT_TRUE(Until([&] { return parent_.Count(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST) == 1; }));
  EXPECT_EQ(0, parent_.Last(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST)->Code());
  EXPECT_EQ(1, Login().bIsAudioLive);
  EXPECT_TRUE(wnd_.IsAudioOnly());
}

TEST_F(ThemeAndCover, ACoverFileIsCheckedForItsSizeAndFormatOnTheWorker) {
  Open();
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  struct Case {
    const char* name;
    std::string bytes;
    const char* box;  // null: accepted (and handed to the avatar editor, which is not built)
  };
  // 0xA00000 is 10 * 1024 * 1024 = 10485760 bytes. The 8 signature bytes are subtracted from the
  // padding, so the first file is exactly at the limit and passes, and one byte more is refused.
  // cover.png holds a GIF header, which shows that the content decides and not the extension. The
  // explicit lengths keep the zero bytes inside the literals.
  const Case cases[] = {
      {"exactly10m.png", png + std::string(0xA00000 - png.size(), '\0'), nullptr},
      {"over10m.png", png + std::string(0xA00000 + 1 - png.size(), '\0'), "错误|上传图片超过了10M，请重新选择图片上传"},
      {"cover.png", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), "错误|图片格式不正确，请重新选择图片。"},
      {"cover.bmp", std::string("BM") + std::string(64, '\0'), nullptr},
      {"cover.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, '\0'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = File(c.name, c.bytes);
    // The path is captured by value because the window keeps the chooser after this pass of the
    // loop has ended.
    wnd_.SetFileChooser([path] { return CStringW(path.c_str()); });
    // Both records are emptied before the click; a box or trace line from the previous case would
    // end the wait below at once.
    boxes_.clear();
    trace_->Clear();
    driver_->Click(E(L"BtnUploadPhoto"));
    // The check ends in one of two ways, a box for a refused file or the editor's trace line for
    // an accepted one, so the wait takes either.
    ASSERT_TRUE(Until([&] { return !boxes_.empty() || trace_->HasPart(L"CEditPersonalImageWnd"); }, 10000));
    EXPECT_EQ(CStringW(path.c_str()), wnd_.GetChosenFilePath());
    if (c.box) {
      ASSERT_EQ(1u, boxes_.size());
      EXPECT_EQ(c.box, boxes_[0].caption + "|" + boxes_[0].text);
    } else {
      EXPECT_TRUE(boxes_.empty());
    }
  }
  // A cancelled dialog changes nothing.
  wnd_.SetFileChooser([] { return CStringW(); });
  boxes_.clear();
  driver_->Click(E(L"BtnUploadPhoto"));
  songroad_test::PumpFor(100);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ThemeAndCover, WithoutACameraTheStartOpensTheDeviceTestOnItsLivePage) {
  Open();
  driver_->Click(E(L"BtnStartLiveShow"));
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  ASSERT_TRUE(test->IsWindow());
  // 4 is the live page.
  EXPECT_EQ(4, test->GetShowContext());
  EXPECT_TRUE(trace_->HasPart(L"HandleClickStartLiveShowBtn(), strMic="));
  songroad_test::PumpFor(50);
  EXPECT_EQ(0, parent_.Count(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST));
}

TEST_F(ThemeAndCover, AnOutsideToolStartsOnlyOnceThePushAddressCame) {
  wnd_.SetRoomId(L"R100");
  Open();
  EXPECT_EQ(L"开始视频直播", driver_->Text(E(L"BtnStartLiveShow")));
  driver_->Click(E(L"btnCheck3rdLiveMode"));
  EXPECT_EQ(L"开始第三方推流直播", driver_->Text(E(L"BtnStartLiveShow")));
  Mark();
  driver_->Click(E(L"BtnStartLiveShow"));
  // The click itself tells the anchor nothing: the address is asked first.
  EXPECT_EQ(0, parent_.Count(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST));
  ASSERT_TRUE(Until([&] { return parent_.Count(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST) == 1; }));
  const songroad_test::Posted* start = parent_.Last(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST);
  // 3000 marks the start with an outside tool, where the other two starts send 0; this message
  // also carries the push address record.
  EXPECT_EQ(3000, start->Code());
  EXPECT_EQ(L"vocora-demo-R100", start->As<OBSUrlInfo>().strCode);
  EXPECT_EQ(1u, Requests("/fcgi-bin/fcg_room_push_url").size());
  EXPECT_TRUE(trace_->HasPart(L"HandleUserMsg(), strUrl=rtmp://"));
  // Leaving asks first; OK tells the anchor 1.
  driver_->Click(E(L"BtnClose"));
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ("是否确认退出直播", boxes_.back().text);
  // The count runs on from the start message, so leaving brings it to 2.
  ASSERT_TRUE(Until([&] { return parent_.Count(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST) == 2; }));
  EXPECT_EQ(1, parent_.Last(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST)->Code());
}

TEST_F(ThemeAndCover, AnEditedCoverIsPreUploadedByItsMd5AndGoesIntoTheLoginRecord) {
  status_->put_VideoCaptureDeviceID(L"lavfi:testsrc2=size=320x240:rate=25");
  Open();
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'c');
  // The message carries only a pointer to this string and is handled later, while the test pumps,
  // so the string has to live until then.
  const CStringW edited = File("edited.png", bytes).c_str();
  Mark();
  ::PostMessageW(wnd_.GetHMainWindow(), WM_THEMEANDCOVER_EDITED, WPARAM(&edited), 0);
  ASSERT_TRUE(Until([&] { return trace_->HasPart(L"CProtocolPreUploadImage::OnTaskNotifyCompleted(), ret = 0"); }));
  songroad_test::PumpFor(50);  // its 10094
  const Json::Value requests = Requests("/fcgi-bin/fcg_image");
  ASSERT_EQ(1u, requests.size());
  // The hash covers the whole file, 8 signature bytes and 3000 letters.
  EXPECT_EQ(Md5Hex(bytes), requests[0]["query"]["img_md5"].asString()) << requests[0].toStyledString();
  EXPECT_EQ(edited, wnd_.GetEditedCoverPath());

  driver_->Click(E(L"BtnStartLiveShow"));
  ASSERT_TRUE(Until([&] { return parent_.Count(WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST) == 1; }));
  EXPECT_EQ(edited, wnd_.GetCoverInfo().strLocalFile);
  // The theme was not touched, so the default one becomes the title.
  EXPECT_EQ(L"Anchor的直播间", wnd_.GetCoverInfo().strTitle);
  EXPECT_EQ(edited, Login().strLiveCoverPath);
}

TEST_F(ThemeAndCover, ThePicture) {
  Open();
  hb::automation::Image image;
  win::SurfaceInfo info;
  driver_->Snapshot(wnd_.GetHMainWindow());
  ASSERT_TRUE(win::ReadWindowSurface(wnd_.GetHMainWindow(), &image.pixels, &info));
  // The surface read fills only the pixels of the image; its size comes separately and has to be
  // set before the comparison.
  image.width = info.width;
  image.height = info.height;
  // An empty text means the pictures match; any other text appears in the failure output.
  EXPECT_EQ("", image.CompareGolden(std::string(RECORD_GOLDEN_DIR) + "/ThemeAndCover.png", 3));
}

}  // namespace
