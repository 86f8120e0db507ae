// The device registry and the device object, on SDL's disk driver and fake devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <CantixAVCapture/CantixAVCapture.h>
#include <win/text.h>

#include "GraphFixtures.h"
#include "MediaFixtures.h"
#include "device/CAudioDevices.h"
#include "device/CCameraSource.h"
#include "testing/TestHome.h"

namespace {

using avtest::TestDevices;

// Records what a device reports. Its callbacks may run on another thread than the test's, so the
// level lists are guarded by mu and the notice count is atomic.
class Observer : public ICantixDeviceObserverDelgate {
 public:
  HRESULT OnDevicesChanged() override {
    ++changes;
    return S_OK;
  }
  HRESULT OnMicLevel(int level) override {
    std::lock_guard lock(mu);
    mic.push_back(level);
    return S_OK;
  }
  HRESULT OnRenderLevel(int level) override {
    std::lock_guard lock(mu);
    render.push_back(level);
    return S_OK;
  }
  // Returns a copy made under the lock, so the caller can sort or measure it while more levels
  // come in.
  std::vector<int> Mic() {
    std::lock_guard lock(mu);
    return mic;
  }
  // Separates the levels of one measurement from the next; the count of device notices is kept.
  void Clear() {
    std::lock_guard lock(mu);
    mic.clear();
    render.clear();
  }
  std::vector<int> Render() {
    std::lock_guard lock(mu);
    return render;
  }
  std::atomic<int> changes{0};
  std::mutex mu;
  std::vector<int> mic, render;
};

// Counts pictures and keeps only the length of the last one, not its bytes. The header has no lock
// around it, so the test reads it after StopVideoTest.
class Frames : public IVideoRenderDelegate {
 public:
  HRESULT InitRenderBuffer(const BITMAPINFOHEADER* h) override {
    // Copied by value, so nothing here depends on how long the caller's header lives.
    header = *h;
    ++inits;
    return S_OK;
  }
  HRESULT OnVideoFrame(const BYTE*, int length) override {
    lastLength = length;
    ++frames;
    return S_OK;
  }
  BITMAPINFOHEADER header{};
  std::atomic<int> inits{0}, frames{0}, lastLength{0};
};

// Both halves must match: the right id under another name does not count.
bool Has(const CantixDeviceList& list, const std::wstring& id, const std::wstring& name) {
  return std::find(list.begin(), list.end(), std::make_pair(id, name)) != list.end();
}

// Gives the middle level, so a few odd readings at the start or end of a run do not decide the
// result. With an even count it takes the upper middle: 60, 66, 67, 70 gives 67. No readings give
// -1, which fails the range checks of the callers.
int Median(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

TEST(Devices, ListsHoldSdlsDevicesAndTheFakeOnes) {
  TestDevices dev(vocora::testing::MakeTempDir("dev"));
  // The three lists are microphones, loudspeakers and cameras, each entry an id and a name. The
  // relative path and the lavfi loudspeaker are the entries that must be skipped.
  dev.Write({{"file:" + dev.Path("voice.raw"), "Voice file"}, {"file:relative.raw", "Not absolute"}},
            {{"file:" + dev.Path("out.raw"), "Speaker file"}, {"lavfi:testsrc2", "Not a loudspeaker"}},
            {{"lavfi:testsrc2=size=320x240:rate=25", "Test picture"}, {"busy:Held", "Held camera"}});
  ICantixDevice* device = nullptr;
  ASSERT_TRUE(CreateCantixDevice(&device));
  CantixDeviceList mics, speakers, cameras;
  EXPECT_EQ(S_OK, device->GetAudioCaptureDevices(&mics));
  EXPECT_EQ(S_OK, device->GetAudioRenderDevices(&speakers));
  EXPECT_EQ(S_OK, device->GetVideoCaptureDevices(&cameras));
  EXPECT_EQ(E_INVALIDARG, device->GetVideoCaptureDevices(nullptr));
  // The disk driver's own two devices, then the file's (bad entries skipped).
  EXPECT_TRUE(Has(mics, L"sdl:System audio capture device", L"System audio capture device"));
  EXPECT_TRUE(Has(speakers, L"sdl:System audio output device", L"System audio output device"));
  EXPECT_TRUE(Has(mics, avtest::W("file:" + dev.Path("voice.raw")), L"Voice file"));
  EXPECT_TRUE(Has(speakers, avtest::W("file:" + dev.Path("out.raw")), L"Speaker file"));
  EXPECT_TRUE(Has(cameras, L"lavfi:testsrc2=size=320x240:rate=25", L"Test picture"));
  EXPECT_TRUE(Has(cameras, L"busy:Held", L"Held camera"));
  // Has cannot notice an entry that should not be there, so the counts do: one SDL device and one
  // file in each list.
  EXPECT_EQ(2u, mics.size());
  EXPECT_EQ(2u, speakers.size());
  DestroyCantixDevice(device);
}

TEST(Devices, AnEditOfTheFakeDeviceFileGivesOneNotice) {
  TestDevices dev(vocora::testing::MakeTempDir("dev"));
  dev.Write({{"file:" + dev.Path("a.raw"), "A"}}, {}, {});
  ICantixDevice* device = nullptr;
  ASSERT_TRUE(CreateCantixDevice(&device));
  Observer observer;
  // Set before the edit, so that the first notice cannot be missed.
  device->SetObserver(&observer);
  // The monitor notices the edit by itself (inotify), after the writes settle.
  dev.Write({{"file:" + dev.Path("a.raw"), "A"}, {"file:" + dev.Path("b.raw"), "B"}}, {}, {}, false);
  EXPECT_TRUE(avtest::WaitUntil([&] { return observer.changes.load() > 0; }, 5));
  // The wait above ends at the first notice. This pause gives a second one time to arrive, without
  // which a count of 1 would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(1, observer.changes.load());
  CantixDeviceList mics;
  device->GetAudioCaptureDevices(&mics);
  EXPECT_TRUE(Has(mics, avtest::W("file:" + dev.Path("b.raw")), L"B"));
  // Writing the same lists again changes nothing: no notice.
  dev.Write({{"file:" + dev.Path("a.raw"), "A"}, {"file:" + dev.Path("b.raw"), "B"}}, {}, {}, false);
  // There is no event to wait for when nothing should happen, so the test sleeps for a fixed time
  // and then compares the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(1, observer.changes.load());
  // The observer lives on the stack, so it comes off the device before it goes out of scope.
  device->RemoveObserver(&observer);
  DestroyCantixDevice(device);
}

// A sine peaking at -20 dBFS reads (-20 + 60) * 100 / 60 = 66, through a file microphone and through SDL's.
TEST(Devices, AMinus20DbfsMicrophoneReadsSixtyToSeventy) {
  TestDevices dev(vocora::testing::MakeTempDir("dev"));
  // An amplitude of 0.1 is 20 * log10(0.1) = -20 dB.
  const avtest::Samples tone = avtest::Sine(3, 440, 440, 0.1);
  ASSERT_TRUE(avtest::WriteRaw(dev.Path("tone.raw"), tone));
  // The same tone goes to both files, so both kinds of microphone are held to the same range of
  // levels.
  ASSERT_TRUE(avtest::WriteRaw(dev.Path("sdl-in.raw"), tone));
  dev.Write({{"file:" + dev.Path("tone.raw"), "Tone"}}, {}, {});
  // The empty id stands for the file microphone, whose id holds the temporary path and so can only
  // be put together inside the loop.
  for (const wchar_t* id : {L"", L"sdl:System audio capture device"}) {
    const std::wstring mic = *id ? std::wstring(id) : avtest::W("file:" + dev.Path("tone.raw"));
    SCOPED_TRACE(win::WideToUtf8(mic));
    ICantixDevice* device = nullptr;
    ASSERT_TRUE(CreateCantixDevice(&device));
    Observer observer;
    device->SetObserver(&observer);
    ASSERT_EQ(S_OK, device->StartMicTest(mic.c_str()));
    EXPECT_TRUE(avtest::WaitUntil([&] { return observer.Mic().size() >= 6; }, 5));
    device->StopMicTest();
    const std::vector<int> levels = observer.Mic();
    // Stops here if too few levels came, since a median of one or two would say little.
    ASSERT_GE(levels.size(), 6u);
    EXPECT_GE(Median(levels), 60);
    EXPECT_LE(Median(levels), 70);
    // Half the volume is 6 dB less: 10 points.
    observer.Clear();
    // The old levels were cleared after the stop and before this restart, so the second median
    // holds only readings at half volume.
    device->SetMicVolume(0.5f);
    ASSERT_EQ(S_OK, device->StartMicTest(mic.c_str()));
    EXPECT_TRUE(avtest::WaitUntil([&] { return observer.Mic().size() >= 4; }, 5));
    device->StopMicTest();
    // About -26 dBFS reads (-26 + 60) * 100 / 60 = 56, against 66 at full volume. The tolerance of
    // 1 takes up the rounding to whole points.
    EXPECT_NEAR(Median(observer.Mic()), Median(levels) - 10, 1);
    device->RemoveObserver(&observer);
    DestroyCantixDevice(device);
  }
}

TEST(Devices, AMicrophoneNotInTheListsOrHeldFails) {
  TestDevices dev(vocora::testing::MakeTempDir("dev"));
  dev.Write({{"busy:Held", "Held microphone"}}, {{"busy:Held", "Not a loudspeaker"}}, {});
  ICantixDevice* device = nullptr;
  ASSERT_TRUE(CreateCantixDevice(&device));
  CantixDeviceList mics, speakers;
  device->GetAudioCaptureDevices(&mics);
  device->GetAudioRenderDevices(&speakers);
  EXPECT_TRUE(Has(mics, L"busy:Held", L"Held microphone"));
  // A busy: entry is taken as a microphone or camera but skipped in the loudspeaker list.
  EXPECT_FALSE(Has(speakers, L"busy:Held", L"Not a loudspeaker"));
  // A held device gives its own code and an unlisted one gives E_FAIL, so a caller can tell the
  // two apart. The cast is needed because the literal is unsigned and HRESULT is signed.
  EXPECT_EQ(static_cast<HRESULT>(0x800705AA), device->StartMicTest(L"busy:Held"));
  // The id is well formed, but it is not in the lists, and that alone makes it fail.
  EXPECT_EQ(E_FAIL, device->StartMicTest(avtest::W("file:" + dev.Path("nowhere.raw")).c_str()));
  EXPECT_EQ(E_FAIL, device->StartRenderTest(L"sdl:No such speaker", avtest::W(dev.Path("x.wav")).c_str()));
  DestroyCantixDevice(device);
}

TEST(Devices, TheLoudspeakerTestPlaysItsSoundAndReportsItsLevel) {
  TestDevices dev(vocora::testing::MakeTempDir("dev"));
  ASSERT_TRUE(avtest::WriteWav(dev.Path("RenderTest.wav"), avtest::Sine(0.5, 440, 440, 0.1)));
  dev.Write({}, {{"file:" + dev.Path("out.raw"), "Speaker file"}}, {});
  ICantixDevice* device = nullptr;
  ASSERT_TRUE(CreateCantixDevice(&device));
  Observer observer;
  device->SetObserver(&observer);
  ASSERT_EQ(S_OK, device->StartRenderTest(avtest::W("file:" + dev.Path("out.raw")).c_str(),
                                          avtest::W(dev.Path("RenderTest.wav")).c_str()));
  EXPECT_TRUE(avtest::WaitUntil([&] { return observer.Render().size() >= 6; }, 5));
  device->StopRenderTest();
  // The wave has the same -20 dBFS peak as the microphone tone, so it reads 66 as well.
  EXPECT_NEAR(Median(observer.Render()), 66, 2);
  // It plays the sound again and again: the file holds more than one copy.
  const avtest::Samples played = avtest::ReadRaw(dev.Path("out.raw"));
  // More samples than the half-second sound holds can only come from starting it over.
  EXPECT_GT(played.size(), avtest::Sine(0.5, 440, 440, 0.1).size());
  device->RemoveObserver(&observer);
  DestroyCantixDevice(device);
}

TEST(Devices, ABusyCameraGives800705AA) {
  TestDevices dev(vocora::testing::MakeTempDir("dev"));
  dev.Write({}, {}, {{"busy:Held", "Held camera"}, {"lavfi:testsrc2=size=320x240:rate=25", "Test picture"}});
  ICantixDevice* device = nullptr;
  ASSERT_TRUE(CreateCantixDevice(&device));
  EXPECT_EQ(static_cast<HRESULT>(0x800705AA), device->StartVideoTest(L"busy:Held"));
  EXPECT_EQ(static_cast<HRESULT>(0x800705AA), device->StartVideoTest(L"Held camera"));  // by name too
  EXPECT_EQ(E_FAIL, device->StartVideoTest(L"lavfi:color"));  // not in the list: never opened
  // A camera that works gives bottom-up BGR24 pictures of its size.
  Frames frames;
  // Set before the start, so the delegate is there for the one InitRenderBuffer call counted
  // below.
  device->SetVideoRenderDelegate(&frames);
  ASSERT_EQ(S_OK, device->StartVideoTest(L"Test picture"));
  EXPECT_TRUE(avtest::WaitUntil([&] { return frames.frames.load() >= 5; }, 5));
  device->StopVideoTest();
  // The format is announced once for the run, however many pictures follow.
  EXPECT_EQ(1, frames.inits.load());
  EXPECT_EQ(320, frames.header.biWidth);
  // A positive height in a BITMAPINFOHEADER means that the bottom row comes first.
  EXPECT_EQ(240, frames.header.biHeight);
  EXPECT_EQ(24, frames.header.biBitCount);
  // A row is 320 * 3 = 960 bytes, already a multiple of 4, so no padding is added: 230400 bytes a
  // picture.
  EXPECT_EQ(320 * 240 * 3, frames.lastLength.load());
  device->RemoveVideoRenderDelegate(&frames);
  ICantixAVCapture* capture = nullptr;
  ASSERT_TRUE(CreateCantixAVCapture(&capture));
  // Replaces all three lists: the working camera goes, and a microphone and a loudspeaker file
  // come in for the graph.
  dev.Write({{"file:" + dev.Path("v.raw"), "V"}}, {{"file:" + dev.Path("o.raw"), "O"}},
            {{"busy:Held", "Held camera"}});
  ASSERT_TRUE(avtest::WriteRaw(dev.Path("v.raw"), avtest::Sine(1, 440, 440, 0.1)));
  // Camera, microphone and loudspeaker come in that order. Only the camera is held here, and its
  // code must come through as the result of the whole build. No Reset follows, so the failed build
  // must leave the object ready for the next one.
  EXPECT_EQ(static_cast<HRESULT>(0x800705AA),
            capture->BuildCantixGraph(L"busy:Held", avtest::W("file:" + dev.Path("v.raw")).c_str(),
                                      avtest::W("file:" + dev.Path("o.raw")).c_str(), 10));
  // The build thread's retry without camera works.
  EXPECT_EQ(S_OK, capture->BuildCantixGraph(L"", avtest::W("file:" + dev.Path("v.raw")).c_str(),
                                            avtest::W("file:" + dev.Path("o.raw")).c_str(), 10));
  // The capture object is shared by the whole process, so its graph is taken down here and not
  // left running for later tests.
  capture->Reset();
  DestroyCantixDevice(device);
}

}  // namespace
