// The cover snapshot window as the anchor meets it: the camera of the settings on the video test thread, a
// frame taken, cut to its centred square and saved as a PNG, a retake, a close while the camera opens, and the
// save that the avatar editor (not in this client yet) refuses.
#include <win/gdi.h>

#include <fstream>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/IStatusMgrHost.h>

#include "RecordTestSupport.h"
#include "testing/TestHome.h"
#include "windows/HBTakePhotoWnd.h"

namespace {

using record_test::RecordTest;

// A bottom-up frame whose every pixel tells its column (B = x & 0xFF, G = x >> 8) and row (R).
std::vector<BYTE> Frame(int width, int height, int bits) {
  const int pixel = bits / 8;
  std::vector<BYTE> frame(size_t(width) * height * pixel);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      BYTE* p = &frame[(size_t(height - 1 - y) * width + x) * pixel];
      p[0] = BYTE(x & 0xFF);
      p[1] = BYTE(x >> 8);
      p[2] = BYTE(y & 0xFF);
      if (pixel == 4)
        p[3] = 0xFF;
    }
  return frame;
}

TEST(TakePhotoWnd, APhotoIsTheFramesCentredSquareAsAPng) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  const std::string dir = vocora::testing::MakeTempDir("photo");
  struct Case {
    int width, height, bits, side, firstColumn, firstRow;
  };
  for (const Case& c : {Case{640, 480, 32, 480, 80, 0}, Case{640, 480, 24, 480, 80, 0},
                        Case{480, 640, 24, 480, 0, 80}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
    const std::vector<BYTE> frame = Frame(c.width, c.height, c.bits);
    int side = 0;
    const std::vector<BYTE> square = HBTakePhotoWnd::CutSquare(frame.data(), frame.size(), c.width, c.height, c.bits, &side);
    ASSERT_EQ(c.side, side);
    // DIB rows: padded to 4 bytes.
    EXPECT_EQ(((size_t(side) * c.bits + 31) / 32) * 4 * side, square.size());
    const std::wstring path = win::Utf8ToWide(dir + "/photo.png");
    ASSERT_TRUE(HBTakePhotoWnd::SavePng(path, square, side, c.bits));
    Gdiplus::Bitmap png(path.c_str());
    ASSERT_EQ(UINT(side), png.GetWidth());
    ASSERT_EQ(UINT(side), png.GetHeight());
    for (auto [x, y] : {std::pair{0, 0}, std::pair{side - 1, 0}, std::pair{17, 300}, std::pair{side - 1, side - 1}}) {
      Gdiplus::Color px;
      png.GetPixel(x, y, &px);
      EXPECT_EQ(c.firstColumn + x, px.GetB() | (px.GetG() << 8)) << x << "," << y;
      EXPECT_EQ((c.firstRow + y) & 0xFF, px.GetR()) << x << "," << y;
    }
  }
  int side = -1;
  EXPECT_TRUE(HBTakePhotoWnd::CutSquare(nullptr, 0, 640, 480, 32, &side).empty());
  EXPECT_TRUE(HBTakePhotoWnd::CutSquare(Frame(8, 8, 24).data(), 10, 8, 8, 24, &side).empty());
  EXPECT_EQ(0, side);
  Gdiplus::GdiplusShutdown(token);
}

class TakePhoto : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    if (HasFatalFailure())
      return;
    WriteDevices({{kCamera, "Test picture"}, {kSecond, "Second picture"}});
    ICantixDevice* device = nullptr;
    ASSERT_TRUE(CreateCantixDevice(&device));
    // The registry follows the file by itself.
    ASSERT_TRUE(Until([&] {
      CantixDeviceList cameras;
      device->GetVideoCaptureDevices(&cameras);
      return cameras.size() == 2;
    }));
    DestroyCantixDevice(device);
    status_->put_VideoCaptureDeviceID(CStringW(win::Utf8ToWide(kCamera).c_str()));
  }
  hb::test::Elem Button(const wchar_t* name) { return driver_->Find(wnd_.GetHMainWindow(), name); }

  static constexpr const char* kCamera = "lavfi:testsrc2=size=320x240:rate=25";
  static constexpr const char* kSecond = "lavfi:testsrc2=size=160x120:rate=25";
  songroad_test::MessageRecorder parent_;
  HBTakePhotoWnd wnd_;
};

TEST_F(TakePhoto, ATakenFrameBecomesASquarePngAndARetakeReopensTheCameraOfTheSettings) {
  wnd_.Create(parent_.hwnd());
  ASSERT_TRUE(wnd_.IsWindow());
  wnd_.ShowWindow(SW_SHOW);  // the theme and cover window runs it modally
  EXPECT_TRUE(driver_->IsVisible(Button(L"BtnTakePhoto")));
  EXPECT_FALSE(driver_->IsVisible(Button(L"BtnSavePhoto")));
  driver_->Click(Button(L"BtnTakePhoto"));
  EXPECT_FALSE(driver_->IsVisible(Button(L"BtnTakePhoto")));
  EXPECT_TRUE(driver_->IsVisible(Button(L"BtnSavePhoto")));
  EXPECT_TRUE(driver_->IsVisible(Button(L"BtnRetakePhoto")));
  ASSERT_TRUE(Until([&] { return !wnd_.PhotoPath().empty(); }));
  const std::wstring path = wnd_.PhotoPath();
  EXPECT_EQ(0u, path.find(CantixDataMgr::GetInstance()->GetTempPath().GetString()));
  EXPECT_NE(std::wstring::npos, path.find(L"liveShowCover_"));
  {
    Gdiplus::Bitmap png(path.c_str());
    EXPECT_EQ(240u, png.GetWidth());
    EXPECT_EQ(240u, png.GetHeight());
  }
  // The camera closed after the capture (1928); a retake opens the one the settings name now.
  status_->put_VideoCaptureDeviceID(CStringW(win::Utf8ToWide(kSecond).c_str()));
  driver_->Click(Button(L"BtnRetakePhoto"));
  EXPECT_TRUE(driver_->IsVisible(Button(L"BtnTakePhoto")));
  driver_->Click(Button(L"BtnTakePhoto"));
  ASSERT_TRUE(Until([&] { return wnd_.PhotoPath() != path && !wnd_.PhotoPath().empty(); }));
  Gdiplus::Bitmap second(wnd_.PhotoPath().c_str());
  EXPECT_EQ(120u, second.GetWidth());
}

TEST_F(TakePhoto, ClosingWhileTheCameraOpensWaitsForTheThreadThenDestroysTheWindow) {
  wnd_.Create(parent_.hwnd());
  ASSERT_TRUE(wnd_.IsWindow());
  wnd_.ShowWindow(SW_SHOW);
  driver_->Click(Button(L"BtnClose"));
  // Hidden at once; destroyed when the thread reports the camera closed (1928), which may already have come
  // while the click was handled.
  EXPECT_TRUE(wnd_.IsClosed());
  EXPECT_TRUE(!wnd_.IsWindow() || !IsWindowVisible(wnd_.GetHMainWindow()));
  ASSERT_TRUE(Until([&] { return !wnd_.IsWindow(); }));
  EXPECT_NE(CBaseThread::kRunning, wnd_.VideoThreadState());
}

TEST_F(TakePhoto, TheEditorRefusesThePhotoAndTheWindowGoes) {
  wnd_.Create(parent_.hwnd());
  driver_->Click(Button(L"BtnTakePhoto"));
  ASSERT_TRUE(Until([&] { return !wnd_.PhotoPath().empty(); }));
  driver_->Click(Button(L"BtnSavePhoto"));
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ("无效图片，请重新拍照。", boxes_.back().text);
  EXPECT_EQ("错误", boxes_.back().caption);
  EXPECT_FALSE(wnd_.IsWindow());
}

}  // namespace
