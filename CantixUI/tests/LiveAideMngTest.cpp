// The live rooms' camera beauty settings and camera manager, against a service that records what it is told
// and, for the camera itself, against the camera service's stand-in made through its registration.
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <LiveAideCamera/ILiveAideCameraService.h>
#include <LiveAideCamera/Registration.h>
#include <win/com.h>
#include <win/text.h>

#include "LiveShow/CCameraBeautifySettings.h"
#include "LiveShow/CLiveAideMng.h"
#include "LogCapture.h"
#include "testing/TestHome.h"

namespace {

// Records the calls it gets; lists what the test gives it, in texts that die with the next list call.
class RecordingService : public ILiveAideCameraService {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The count is kept but nothing is deleted at zero: a test holds the service on its stack,
  // declared before the object that uses it, so that it outlives that object.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // Hands out pointers into texts, which stay good only until the next call replaces the vector. A
  // receiver must copy the texts while it is being called.
  STDMETHODIMP GetCameraInfoList(const char*, LiveAideCameraInfoCallback callback, void* context) override {
    calls.push_back("cameras");
    texts = cameras;  // the last list's texts are gone
    // The list is flat, name then id, so four texts make two cameras. The bound i + 1 drops a last
    // name that has no id and also holds for an empty list.
    for (size_t i = 0; i + 1 < texts.size(); i += 2)
      callback(texts[i].c_str(), texts[i + 1].c_str(), context);
    return S_OK;
  }
  STDMETHODIMP GetCameraResolutionList(const char*, LiveAideResolutionCallback callback, void* context) override {
    calls.push_back("sizes");
    for (const std::string& s : sizes)
      callback(s.c_str(), context);
    return S_OK;
  }
  STDMETHODIMP SetCameraResolution(const char* source, const char* resolution) override {
    // A null resolution is written as "(null)", since adding a null pointer to a string is
    // undefined; the case with no sizes expects this text.
    calls.push_back(std::string("resolution ") + source + " " + (resolution ? resolution : "(null)"));
    return S_OK;
  }
  STDMETHODIMP OpenCamera(const char* source, const char* id) override {
    calls.push_back(std::string("open ") + source + " " + id);
    return S_OK;
  }
  STDMETHODIMP CloseCamera(const char* source) override {
    calls.push_back(std::string("close ") + source);
    return S_OK;
  }
  STDMETHODIMP RegCameraEventHandler(HWND) override { return S_OK; }
  STDMETHODIMP SetBeautyParam(const char* source, int id, float level) override {
    // Levels go to params and not to calls, so the resolution test can compare calls as a whole
    // without listing beauty levels.
    params.emplace_back(id, level);
    return S_OK;
  }
  STDMETHODIMP RegPreviewVideoReceiver(ILivePreviewVideoReceiver*, int kind) override {
    calls.push_back("preview " + std::to_string(kind));
    return S_OK;
  }
  STDMETHODIMP UnregPreviewVideoReceiver(ILivePreviewVideoReceiver*) override { return S_OK; }
  STDMETHODIMP RegOutputVideoReceiver(ILiveOutputVideoReceiver*, int kind) override {
    calls.push_back("output " + std::to_string(kind));
    return S_OK;
  }
  STDMETHODIMP UnregOutputVideoReceiver(ILiveOutputVideoReceiver*) override { return S_OK; }
  STDMETHODIMP SetModeVertical() override { return S_OK; }
  STDMETHODIMP_(int) SetModeHorizon() override { return 0; }
  STDMETHODIMP SetRatioClass(int c) override {
    calls.push_back("ratio " + std::to_string(c));
    return S_OK;
  }
  STDMETHODIMP StartAfterOpen() override {
    calls.push_back("start");
    return S_OK;
  }
  STDMETHODIMP GetBeautyParam(const char*, int, float*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCameraState(const char*, int*, HRESULT*) override { return E_NOTIMPL; }
  STDMETHODIMP_(int) GetRatioClass() override { return 0; }

  // The last level each parameter got.
  std::map<int, float> Last() const {
    // Walks params in sending order, so a later level replaces an earlier one: a zero sent first
    // remains only for an id that gets nothing after it.
    std::map<int, float> last;
    for (auto [id, level] : params)
      last[id] = level;
    return last;
  }

  ULONG refs = 1;
  std::vector<std::string> calls, cameras, sizes, texts;
  std::vector<std::pair<int, float>> params;
};

using Params = std::vector<std::pair<int, float>>;

// Keeps the order of kLiveAideBeautyParamIds, because the tests compare sequences of pairs and not
// sets.
Params Zeros() {
  Params zeros;
  for (int id : kLiveAideBeautyParamIds)
    zeros.emplace_back(id, 0.0f);
  return zeros;
}

// The constructor alone does the sending here, and order, count and exact float values all have to
// match. The levels above zero fit the two items enabled by default: a value of 40 gives 0.4 and
// one of 30 gives 0.3.
TEST(CameraBeautify, AFreshObjectSendsTheZerosThenItsTwoDefaults) {
  RecordingService service;
  CCameraBeautifySettings settings("source_camera", &service);
  Params expected = Zeros();
  expected.insert(expected.end(), {{201, 0.4f}, {33, 0.4f}, {34, 0.3f}, {6, 0.0f}, {5, 0.0f}, {20, 0.0f}});
  EXPECT_EQ(expected, service.params);
  EXPECT_EQ(-1, settings.m_nCurrentSelected);
  EXPECT_TRUE(settings.m_bUntouched);
}

TEST(CameraBeautify, EffectsAndItemsGiveTheirParameters) {
  struct Case {
    const char* name;
    std::function<void(CCameraBeautifySettings&)> change;
    std::map<int, float> expected;  // the last level of these parameters
  };
  // In the third case two sources add up on parameter 6: effect 1 gives 0.54 at its default 60,
  // item 4 at 33 adds 0.33, and 0.87 is expected.
  const Case cases[] = {
      {"effect 1 at 60", [](CCameraBeautifySettings& s) { s.SelectEffect(1); },
       {{7, 0.24f}, {11, 0.42f}, {23, -0.6f}, {21, -0.3f}, {6, 0.54f}, {5, 0.6f}, {20, 0.0f}}},
      {"effect 2 at 50", [](CCameraBeautifySettings& s) { s.SelectEffect(2); },
       {{7, 0.075f}, {11, 0.125f}, {21, 0.1f}, {22, -0.05f}, {6, 0.27f}, {5, 0.3f}, {20, 0.15f}}},
      {"item 4 at 33 with effect 1",
       [](CCameraBeautifySettings& s) {
         // Writing the item's fields sends nothing, so they are set before SelectEffect, whose
         // sending then takes them in.
         s.m_pItems[4].nValue = 33;
         s.m_pItems[4].bEnabled = true;
         s.SelectEffect(1);
       },
       {{6, 0.87f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingService service;
    CCameraBeautifySettings settings("source_camera", &service);
    // Drops what the constructor sent, so that the 13 zeros checked below come from the change
    // itself.
    service.params.clear();
    c.change(settings);
    // Asserted first, because begin() + 13 on a shorter vector would be undefined.
    ASSERT_EQ(service.params.size() >= 13, true);
    EXPECT_EQ(Zeros(), Params(service.params.begin(), service.params.begin() + 13));
    const std::map<int, float> last = service.Last();
    // Only the listed ids are compared. at() throws for an id that was never sent, so a missing
    // parameter fails the test instead of passing as zero.
    for (auto [id, level] : c.expected)
      EXPECT_FLOAT_EQ(level, last.at(id)) << id;
  }
  // Effect 3 is only stored: nothing is sent.
  RecordingService service;
  CCameraBeautifySettings settings("source_camera", &service);
  service.params.clear();
  settings.SelectEffect(3);
  EXPECT_EQ(3, settings.m_nCurrentSelected);
  // Not even the leading zeros go out, so the service is left with the levels it had.
  EXPECT_TRUE(service.params.empty());
}

TEST(CameraBeautify, JsonAndSummary) {
  CCameraBeautifySettings settings("source_camera", nullptr);  // no service: nothing sent, the items still change
  // Gives Reset something to undo: currentSelected has to return from 2 to -1.
  settings.SelectEffect(2);
  settings.Reset();
  EXPECT_EQ(
      L"{\"currentSelected\":-1,\"settings\":["
      L"{\"defaultValue\":40,\"enabled\":true,\"id\":0,\"value\":40},"
      L"{\"defaultValue\":60,\"enabled\":false,\"id\":1,\"value\":60},"
      L"{\"defaultValue\":50,\"enabled\":false,\"id\":2,\"value\":50},"
      L"{\"defaultValue\":0,\"enabled\":false,\"id\":3,\"value\":0},"
      L"{\"defaultValue\":0,\"enabled\":false,\"id\":4,\"value\":0},"
      L"{\"defaultValue\":0,\"enabled\":false,\"id\":5,\"value\":0},"
      L"{\"defaultValue\":0,\"enabled\":false,\"id\":6,\"value\":0},"
      L"{\"defaultValue\":30,\"enabled\":true,\"id\":7,\"value\":30}]}\n",
      settings.ToJson());
  // Item 0 gives "1_" and its value, item 7 gives "#19_" and its value. The "#" belongs to the
  // second part and is no separator, so it stays in front when item 0 is off.
  EXPECT_EQ("1_40#19_30", settings.GetSummary());
  settings.m_pItems[0].bEnabled = false;
  EXPECT_EQ("#19_30", settings.GetSummary());
  settings.m_pItems[7].bEnabled = false;
  EXPECT_EQ("", settings.GetSummary());
}

TEST(LiveAideMng, TheResolutionIsPickedByRatio) {
  struct Case {
    std::vector<std::string> sizes;
    int ratioClass;
    const char* chosen;
  };
  // The class follows the shape of the chosen size: 640x360 and 1920x1080 are 16:9 and give 1,
  // 320x240 is 4:3 and gives 0, 360x480 is 3:4 and gives 2. With no size at all the class is 4 and
  // the resolution is null. Where 640x360 is listed it wins over larger 16:9 sizes.
  const Case cases[] = {
      {{"1280x720", "640x360", "1920x1080"}, 1, "640x360"},
      {{"1280x720", "1920x1080"}, 1, "1920x1080"},
      {{"320x240", "1280x720"}, 0, "320x240"},
      {{"480x640", "360x480"}, 2, "360x480"},
      {{"1280x720x1", "1024x600", "640x360"}, 1, "640x360"},
      {{}, 4, "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    RecordingService service;
    CLiveAideMng mng(&service);
    // The sizes must be in place before OpenCamera, which asks for them while it runs.
    service.sizes = c.sizes;
    LogCapture log;
    mng.OpenCamera("lavfi:cam");
    EXPECT_EQ(c.ratioClass, mng.RatioClass());
    // The whole sequence counts: the sizes are asked for after the open, and the start comes last,
    // once resolution and ratio are set. Constructing the manager must leave no entry either.
    EXPECT_EQ((std::vector<std::string>{"open source_camera lavfi:cam", "sizes",
                                        std::string("resolution source_camera ") + c.chosen,
                                        "ratio " + std::to_string(c.ratioClass), "start"}),
              service.calls);
    EXPECT_TRUE(mng.IsCameraOpened());
    const bool invalid = log.HasPart(L"got invalid resolution format , current camera resolution :1280x720x1");
    // Only the fifth case has a malformed size. The count is tested first, so the empty list is
    // never indexed.
    EXPECT_EQ(c.sizes.size() == 3 && c.sizes[0] == "1280x720x1", invalid);
    // 1024x600 is well formed but about 1.71 wide to high, neither 16:9 nor 4:3, so it is passed
    // over without the message for a bad format.
    EXPECT_FALSE(log.HasPart(L"current camera resolution :1024x600"));
  }
}

TEST(LiveAideMng, WithoutAServiceEveryOperationOnlyLogs) {
  LogCapture log;
  CLiveAideMng mng(nullptr);
  mng.OpenCamera("lavfi:cam");
  mng.GetLiveAideCameraInfoList();
  mng.setModeVertical();
  // -1 tells a missing service from the 0 that the service's own SetModeHorizon returns.
  EXPECT_EQ(-1, mng.setModeHorizon());
  EXPECT_EQ(0, mng.RegPreviewVideoReceiver(nullptr));
  mng.CloseCamera();
  EXPECT_FALSE(mng.IsCameraOpened());
  for (const wchar_t* line : {L"CLiveAideMng::OpenCamera()", L"CLiveAideMng::GetLiveAideCameraInfoList()",
                              L"CLiveAideMng::setModeVertical()", L"CLiveAideMng::setModeHorizon()",
                              L"CLiveAideMng::RegPreviewVideoReceiver()", L"CLiveAideMng::CloseCamera()"})
    EXPECT_TRUE(log.Has(line, 2)) << win::WideToUtf8(line);
  EXPECT_FALSE(log.HasPart(L"GetCameraResolutionList"));  // the open went no further
}

TEST(LiveAideMng, TheCameraListIsCopiedAndTheSettingsSavedAndReported) {
  RecordingService service;
  service.cameras = {"Test picture", "lavfi:testsrc2", "Held camera", "busy:Held"};
  CLiveAideMng mng(&service);
  mng.GetLiveAideCameraInfoList();
  // The direct call below puts these texts in place of the old ones without the manager knowing.
  // Had it kept pointers, its list would now show other text or read freed memory.
  service.cameras = {"Other", "lavfi:other"};
  std::vector<std::string> seen;
  service.GetCameraInfoList("x", [](const char*, const char*, void*) {}, nullptr);  // the old texts die
  ASSERT_EQ(2u, mng.CameraList().size());
  EXPECT_EQ(std::make_pair(std::string("Test picture"), std::string("lavfi:testsrc2")), mng.CameraList()[0]);
  EXPECT_EQ(std::make_pair(std::string("Held camera"), std::string("busy:Held")), mng.CameraList()[1]);

  // Cleared by hand because a fresh settings object starts with it true.
  mng.BeautifySettings()->m_bUntouched = false;
  const BeautifyReportInfo report = mng.BuildBeautifyReport();
  EXPECT_EQ(0, report.nFirst);
  EXPECT_EQ(1, report.nSecond);
  EXPECT_EQ(0, report.nThird);
  EXPECT_EQ(1, report.nFourth);
  EXPECT_EQ(1, report.nFifth);
  // The same text GetSummary gives for the default items.
  EXPECT_EQ("1_40#19_30", report.strFirst);
  EXPECT_EQ("", report.strSecond);

  mng.SaveBeautifySettings();
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  wchar_t* value = nullptr;
  // Asserted because value stays null on failure and must not be compared then. The store
  // allocated the text, so it goes back through FreeString of the same store.
  ASSERT_TRUE(store->GetString(L"DOMAIN_GLOBAL", L"curCameraBeautifySettings", &value));
  EXPECT_EQ(mng.BeautifySettings()->ToJson(), value);
  store->FreeString(value);
}

// Keeps the last frame's measures from each receiver. The lock is there because frames can arrive
// on another thread while the test polls.
struct Frames : ILivePreviewVideoReceiver, ILiveOutputVideoReceiver {
  void OnLocalVideo(const BYTE*, int width, int height, int format, int size) override {
    std::lock_guard hold(lock);
    preview = {width, height, format, size};
  }
  void OnOutputVideo(const BYTE*, int width, int height, int format, int size) override {
    std::lock_guard hold(lock);
    output = {width, height, format, size};
  }
  bool Both() {
    std::lock_guard hold(lock);
    // The arrays start as zeros, so a width other than zero means that a frame has come.
    return preview[0] && output[0];
  }
  std::mutex lock;
  std::array<int, 4> preview{}, output{};
};

TEST(LiveAideMng, TheRegisteredStandInOpensTheCamera) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const std::string dir = vocora::testing::MakeTempDir("cam");
  std::ofstream(dir + "/devices.json")
      << "{\"cameras\": [{\"id\": \"lavfi:testsrc2=size=640x480:rate=25\", \"name\": \"Test picture\"}]}";
  // Set before the service is registered and asked for cameras, so that its list includes this
  // device. The temporary stream above has already closed the file.
  setenv("VOCORA_AV_DEVICES", (dir + "/devices.json").c_str(), 1);
  // Not registered: no service (the manager's operations then only log).
  liveaide::UnregisterCameraService();
  EXPECT_EQ(nullptr, CLiveAideMng::CreateCameraService());
  ASSERT_TRUE(liveaide::RegisterCameraService());
  // Taken after the registration; the 0 from setModeHorizon, not -1, shows that this manager has a
  // service.
  CLiveAideMng* mng = CLiveAideMng::GetInstance();
  EXPECT_EQ(0, mng->setModeHorizon());
  mng->GetLiveAideCameraInfoList();
  ASSERT_FALSE(mng->CameraList().empty());
  EXPECT_EQ("Test picture", mng->CameraList().back().first);
  Frames frames;
  mng->RegPreviewVideoReceiver(&frames);
  mng->RegOutputVideoReceiver(&frames);
  mng->OpenCamera(mng->CameraList().back().second);
  EXPECT_EQ(0, mng->RatioClass());
  // Waits at most ten seconds. Running out of time does not fail here: the arrays stay zero and
  // the comparisons at the end fail.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!frames.Both() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The manager is shared and outlives this test, while frames is a local, so both receivers are
  // taken out before it goes.
  mng->UnregPreviewVideoReceiver(&frames);
  mng->UnregOutputVideoReceiver(&frames);
  mng->CloseCamera();
  std::lock_guard hold(frames.lock);
  // BGR24 takes 3 bytes a pixel, 921600 for 640x480. I420 takes one and a half, with its two
  // colour planes at quarter size, so 460800.
  EXPECT_EQ((std::array<int, 4>{640, 480, kLiveAideFormatBgr24, 640 * 480 * 3}), frames.preview);
  EXPECT_EQ((std::array<int, 4>{640, 480, kLiveAideFormatI420, 640 * 480 * 3 / 2}), frames.output);
  CoUninitialize();
}

}  // namespace
