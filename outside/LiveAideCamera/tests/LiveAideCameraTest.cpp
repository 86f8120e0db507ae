// The camera service as the live rooms reach it: registered in the test HOME and made with CoCreateInstance,
// cameras from the fake-devices file (a test picture of 640x480, a held camera).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <LiveAideCamera/ILiveAideCameraService.h>
#include <LiveAideCamera/Registration.h>
#include <win/com.h>

#include "device/CAudioDevices.h"
#include "testing/TestHome.h"

namespace {

constexpr const char* kSource = "source_camera";
constexpr const char* kPicture = "lavfi:testsrc2=size=640x480:rate=25";

// One object serves as both kinds of receiver. The callbacks do not run on the test's thread, so
// the lock guards the two lists and the last pictures, and the bytes are copied because the tests
// look at them after the call has returned.
struct Receiver : ILivePreviewVideoReceiver, ILiveOutputVideoReceiver {
  void OnLocalVideo(const BYTE* frame, int width, int height, int format, int size) override {
    std::lock_guard hold(lock);
    previews.push_back({width, height, format, size});
    lastBgr.assign(frame, frame + size);
  }
  void OnOutputVideo(const BYTE* frame, int width, int height, int format, int size) override {
    std::lock_guard hold(lock);
    outputs.push_back({width, height, format, size});
    lastI420.assign(frame, frame + size);
  }
  struct Seen {
    int width, height, format, size;
  };
  // Locked because the test's thread polls this count while pictures are still being added.
  size_t Outputs() {
    std::lock_guard hold(lock);
    return outputs.size();
  }
  std::mutex lock;
  std::vector<Seen> previews, outputs;
  std::vector<uint8_t> lastBgr, lastI420;
};

// Polls every 5 ms. The condition is tested before the clock, so one that already holds succeeds
// at once.
template <class F>
bool WaitUntil(F done, int seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each test gets a new fixture and with it a service of its own, so modes and beauty levels set in
// one test do not reach the next.
class LiveAideCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const std::string dir = vocora::testing::MakeTempDir("cam");
    const std::string devices = dir + "/devices.json";
    // The temporary stream closes at the end of this statement, so the whole list is written
    // before the variable names it and Refresh() runs.
    std::ofstream(devices) << "{\"cameras\": [{\"id\": \"" << kPicture << "\", \"name\": \"Test picture\"},"
                           << " {\"id\": \"busy:Held\", \"name\": \"Held camera\"}]}";
    setenv("VOCORA_AV_DEVICES", devices.c_str(), 1);
    CAudioDevices::Instance().Refresh();
    ASSERT_TRUE(liveaide::RegisterCameraService());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_LiveAideCameraService, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ILiveAideCameraService, reinterpret_cast<void**>(&service_)));
  }
  // Runs even when SetUp() failed, hence the null check. The service is released while COM is
  // still initialised.
  void TearDown() override {
    if (service_)
      service_->Release();
    CoUninitialize();
  }

  int State() {
    int state = -1;
    service_->GetCameraState(kSource, &state, nullptr);
    return state;
  }

  // Opens the test picture at 640x480 and waits for `frames` output pictures.
  void Run(Receiver* receiver, size_t frames) {
    // Both receivers are registered before the camera starts, so the first pictures count too. A
    // failed ASSERT in here leaves only this helper, which is why callers check HasFatalFailure()
    // afterwards.
    ASSERT_EQ(S_OK, service_->RegOutputVideoReceiver(receiver, kLiveAideOutputReceiver));
    ASSERT_EQ(S_OK, service_->RegPreviewVideoReceiver(receiver, kLiveAidePreviewReceiver));
    ASSERT_EQ(S_OK, service_->OpenCamera(kSource, kPicture));
    ASSERT_EQ(S_OK, service_->SetCameraResolution(kSource, "640x480"));
    ASSERT_EQ(S_OK, service_->StartAfterOpen());
    ASSERT_TRUE(WaitUntil([&] { return receiver->Outputs() >= frames; }));
    // The receiver lives on the caller's stack, so the service must drop both pointers before this
    // function returns.
    service_->UnregOutputVideoReceiver(receiver);
    service_->UnregPreviewVideoReceiver(receiver);
    service_->CloseCamera(kSource);
    // Commands are carried out on the capture thread, so the closed state is waited for; the next
    // Run() on the same service then starts from a closed camera.
    ASSERT_TRUE(WaitUntil([&] { return State() == kLiveAideCameraClosed; }));
  }

  ILiveAideCameraService* service_ = nullptr;
};

TEST_F(LiveAideCamera, ListsTheDeviceSourcesCamerasAndTheirSizes) {
  std::vector<std::pair<std::string, std::string>> cameras;
  // A lambda without captures converts to the plain function pointer the service takes; the vector
  // travels through the context argument instead.
  auto onCamera = [](const char* name, const char* id, void* context) {
    static_cast<decltype(cameras)*>(context)->emplace_back(name, id);
  };
  ASSERT_EQ(S_OK, service_->GetCameraInfoList(kSource, onCamera, &cameras));
  // Other cameras may be listed before the two from the file, so only the last two are compared.
  // This check also keeps size() - 2 from wrapping around.
  ASSERT_GE(cameras.size(), 2u);
  EXPECT_EQ(cameras[cameras.size() - 2], std::make_pair(std::string("Test picture"), std::string(kPicture)));
  EXPECT_EQ(cameras.back(), std::make_pair(std::string("Held camera"), std::string("busy:Held")));

  std::vector<std::string> sizes;
  auto onSize = [](const char* size, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(size); };
  ASSERT_EQ(S_OK, service_->OpenCamera(kSource, kPicture));
  ASSERT_EQ(S_OK, service_->GetCameraResolutionList(kSource, onSize, &sizes));
  EXPECT_EQ(sizes, std::vector<std::string>{"640x480"});
  // A held camera offers no size and fails to open.
  sizes.clear();
  // Opening a held camera still returns S_OK: the failure shows only later, in the state and the
  // last open result, so the test waits for it.
  ASSERT_EQ(S_OK, service_->OpenCamera(kSource, "busy:Held"));
  ASSERT_EQ(S_OK, service_->GetCameraResolutionList(kSource, onSize, &sizes));
  EXPECT_TRUE(sizes.empty());
  ASSERT_TRUE(WaitUntil([&] { return State() == kLiveAideCameraFailed; }));
  HRESULT last = S_OK;
  int state = 0;
  service_->GetCameraState(kSource, &state, &last);
  // The literal does not fit a signed 32-bit integer and is therefore unsigned; the cast gives
  // both sides the same type.
  EXPECT_EQ(static_cast<HRESULT>(0x800705AA), last);
}

TEST_F(LiveAideCamera, ReceiversGetBottomUpBgrAndI420InBothModes) {
  struct Case {
    bool portrait;
    int width, height;
  };
  // Both cases use the same service and set their mode before opening. Portrait keeps the 480 rows
  // and expects 360 columns, a 3:4 picture from the 4:3 source.
  for (const Case& c : {Case{false, 640, 480}, Case{true, 360, 480}}) {
    SCOPED_TRACE(c.portrait ? "portrait" : "landscape");
    if (c.portrait)
      service_->SetModeVertical();
    else
      EXPECT_EQ(0, service_->SetModeHorizon());
    Receiver receiver;
    Run(&receiver, 3);
    if (HasFatalFailure())
      return;
    std::lock_guard hold(receiver.lock);
    ASSERT_FALSE(receiver.previews.empty());
    const Receiver::Seen& out = receiver.outputs.back();
    EXPECT_EQ(c.width, out.width);
    EXPECT_EQ(c.height, out.height);
    EXPECT_EQ(kLiveAideFormatI420, out.format);
    // I420 has a full luma plane and two chroma planes of a quarter each: 640x480 gives 307200 + 2
    // * 76800 = 460800 bytes, and 360x480 gives 259200.
    EXPECT_EQ(c.width * c.height * 3 / 2, out.size);
    const Receiver::Seen& preview = receiver.previews.back();
    EXPECT_EQ(c.width, preview.width);
    EXPECT_EQ(c.height, preview.height);
    EXPECT_EQ(kLiveAideFormatBgr24, preview.format);
    // Three bytes a pixel with no padding between rows: 921600 bytes in landscape, 518400 in
    // portrait. The row offset below relies on this.
    EXPECT_EQ(c.width * c.height * 3, preview.size);
    // Bottom-up: the picture's top row (testsrc2's white-topped bars) is the buffer's last row, and its upright
    // luma agrees with the I420 picture's first row.
    const uint8_t* bgrTop = receiver.lastBgr.data() + size_t(c.height - 1) * c.width * 3;
    const uint8_t* yTop = receiver.lastI420.data();
    const int x = c.width / 2;
    // The weights follow the byte order blue, green, red.
    const double luma = 0.114 * bgrTop[3 * x] + 0.587 * bgrTop[3 * x + 1] + 0.299 * bgrTop[3 * x + 2];
    // The I420 luma runs from 16 to 235 and is stretched to 0 to 255 before comparing: 16 becomes
    // 0, 126 about 128 and 235 becomes 255. The tolerance is needed because the two pictures went
    // through different conversions and may not be of the same frame.
    EXPECT_NEAR(luma, (yTop[x] - 16) * 255.0 / 219, 24);
  }
}

// Mean luma and the energy of horizontal differences of an I420 picture's luma.
void Measure(const std::vector<uint8_t>& i420, int width, int height, double* mean, double* energy) {
  // Reads only the luma plane at the start of the buffer. A row of 10, 14, 14 adds 38 to the sum
  // and 16 + 0 to the differences; squaring makes sharp edges weigh far more than gentle slopes.
  double sum = 0, diff = 0;
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = i420.data() + size_t(r) * width;
    for (int x = 0; x < width; ++x) {
      sum += row[x];
      // The first pixel of a row has no left neighbour, and the one before it in memory belongs to
      // the row above.
      if (x)
        diff += (row[x] - row[x - 1]) * (row[x] - row[x - 1]);
    }
  }
  *mean = sum / (width * height);
  *energy = diff / (width * height);
}

// The unfiltered run comes first as the reference for both later ones. Run() waits for at least
// two pictures, so the last ones kept may be of different frames; the checks therefore ask for a
// clear margin, not exact values.
TEST_F(LiveAideCamera, SmoothingAndBrighteningChangeThePicture) {
  Receiver plain;
  Run(&plain, 2);
  if (HasFatalFailure())
    return;
  double plainMean = 0, plainEnergy = 0;
  Measure(plain.lastI420, 640, 480, &plainMean, &plainEnergy);

  // Levels beyond the range are clamped, and every parameter is kept.
  EXPECT_EQ(S_OK, service_->SetBeautyParam(kSource, 201, 0.4f));
  EXPECT_EQ(S_OK, service_->SetBeautyParam(kSource, 33, 0.4f));
  // Below the lower limit: -3 is stored as -1, which the read-back further down confirms.
  EXPECT_EQ(S_OK, service_->SetBeautyParam(kSource, 23, -3.0f));
  // An unknown parameter id is refused, unlike a level out of range.
  EXPECT_EQ(E_INVALIDARG, service_->SetBeautyParam(kSource, 99, 0.5f));
  float level = 0;
  EXPECT_EQ(S_OK, service_->GetBeautyParam(kSource, 23, &level));
  EXPECT_EQ(-1.0f, level);
  // The levels were set while the camera was closed, so this run also shows that they apply to a
  // camera opened later.
  Receiver smoothed;
  Run(&smoothed, 2);
  if (HasFatalFailure())
    return;
  double mean = 0, energy = 0;
  Measure(smoothed.lastI420, 640, 480, &mean, &energy);
  // Smoothing flattens the steps between neighbouring pixels, so the energy has to fall by more
  // than a fifth.
  EXPECT_LT(energy, plainEnergy * 0.8) << plainEnergy;

  // Levels stay with the service between runs, so 201 has to be put back by hand; 33 and 23 keep
  // their values from above.
  EXPECT_EQ(S_OK, service_->SetBeautyParam(kSource, 201, 0.0f));
  EXPECT_EQ(S_OK, service_->SetBeautyParam(kSource, 34, 0.3f));
  Receiver brighter;
  Run(&brighter, 2);
  if (HasFatalFailure())
    return;
  Measure(brighter.lastI420, 640, 480, &mean, &energy);
  EXPECT_GT(mean, plainMean + 10) << plainMean;
}

}  // namespace
