/*
 * Answers the device lists from the registry and runs the microphone, loudspeaker and camera
 * tests, each held by a pointer that m_ctl guards. Control calls take m_ctl; levels, frames and
 * list changes arrive on other threads and take m_delegates, which guards the observer and the
 * video delegate. The Stop methods therefore move a test out under m_ctl and destroy it after the
 * lock is released, since the destruction waits for threads that may be inside a callback.
 * Volumes, reverb and ear-back are kept here, so they outlive a single test.
 */
#include "device/CCantixDevice.h"

#include <algorithm>

#include <CantixCommon/Log.h>

#include "capture/CCaptureGraph.h"
#include "decode/PcmSource.h"

CCantixDevice::CCantixDevice() {
  CAudioDevices::Instance().AddListener(this);
}

// The tests are stopped here and not left to the member destructors: m_delegates and m_frames are
// declared after the test pointers, so they would be destroyed first while callbacks still used
// them.
CCantixDevice::~CCantixDevice() {
  CAudioDevices::Instance().RemoveListener(this);
  StopMicTest();
  StopRenderTest();
  StopVideoTest();
}

HRESULT CCantixDevice::GetAudioCaptureDevices(CantixDeviceList* devices) {
  if (!devices)
    return E_INVALIDARG;
  *devices = CAudioDevices::Instance().List(DeviceKind::kMicrophone);
  return S_OK;
}

HRESULT CCantixDevice::GetAudioRenderDevices(CantixDeviceList* devices) {
  if (!devices)
    return E_INVALIDARG;
  *devices = CAudioDevices::Instance().List(DeviceKind::kLoudspeaker);
  return S_OK;
}

HRESULT CCantixDevice::GetVideoCaptureDevices(CantixDeviceList* devices) {
  if (!devices)
    return E_INVALIDARG;
  *devices = CAudioDevices::Instance().List(DeviceKind::kCamera);
  return S_OK;
}

// ---- Microphone -------------------------------------------------------------------------------------------

HRESULT CCantixDevice::StartMicTestLocked() {
  // The caller holds m_ctl. The old graph goes before the new one is built, so the two do not hold
  // the microphone at once; if building or running fails, m_micTest stays empty.
  m_micTest.reset();
  auto graph = std::make_unique<CCaptureGraph>();
  graph->SetLevelListener([this](int level) { ReportMicLevel(level); });
  // The kept settings are put in before the graph is built, so a restart for ear-back sounds as
  // the test did before.
  graph->SetVoiceVolume(m_micVolume.load());
  graph->SetReverbType(m_reverb);
  graph->SetEarBack(m_earBack ? 1 : 0);
  // Ear-back is heard on the system's default loudspeaker.
  HRESULT hr = graph->BuildCantixGraph(L"", m_micId.c_str(), L"", 10);
  if (hr == S_OK)
    hr = graph->Run();
  if (hr != S_OK)
    return hr;
  m_micTest = std::move(graph);
  return S_OK;
}

HRESULT CCantixDevice::StartMicTest(const wchar_t* micId) {
  std::lock_guard lock(m_ctl);
  m_micId = micId ? micId : L"";
  return StartMicTestLocked();
}

HRESULT CCantixDevice::StopMicTest() {
  std::unique_ptr<CCaptureGraph> test;
  {
    std::lock_guard lock(m_ctl);
    test = std::move(m_micTest);
  }
  test.reset();  // outside the lock: its streaming thread may be reporting a level
  return S_OK;
}

// m_delegates is held through the call, so RemoveObserver on another thread returns after a
// running callback has ended. The mutex is recursive, so the observer may remove itself from
// inside the callback.
void CCantixDevice::ReportMicLevel(int level) {
  std::lock_guard lock(m_delegates);
  if (m_observer)
    m_observer->OnMicLevel(level);
}

HRESULT CCantixDevice::SetMicVolume(float volume) {
  // Stored before the lock is taken: a test being started at this moment either reads the new
  // value itself or is found in m_micTest below. A volume of 3.0 is kept as 2.0.
  m_micVolume.store(std::clamp(volume, 0.0f, 2.0f));
  std::lock_guard lock(m_ctl);
  if (m_micTest)
    m_micTest->SetVoiceVolume(m_micVolume.load());
  return S_OK;
}

HRESULT CCantixDevice::SetReverbType(int type) {
  std::lock_guard lock(m_ctl);
  // A type outside 10 to 17 leaves the previous one in force, and the call still gives S_OK.
  if (type >= 10 && type <= 17)
    m_reverb = type;
  if (m_micTest)
    m_micTest->SetReverbType(m_reverb);
  return S_OK;
}

HRESULT CCantixDevice::SetEarBack(int on) {
  std::lock_guard lock(m_ctl);
  const bool earBack = on != 0;
  // Without a change a running test is left alone, as a restart would interrupt it.
  if (earBack == m_earBack)
    return S_OK;
  m_earBack = earBack;
  // The loudspeaker of ear-back is part of the test's graph: a running test starts again with it.
  if (m_micTest)
    StartMicTestLocked();
  return S_OK;
}

// ---- Loudspeaker ------------------------------------------------------------------------------------------

CCantixDevice::CRenderTest::CRenderTest(CCantixDevice* owner, std::vector<int16_t> samples)
    : m_owner(owner), m_samples(std::move(samples)) {}

// The stream is stopped first, so OnRender no longer touches the samples. m_stopping is set before
// the Notify, so svc sees it on waking and does not go back to sleep.
CCantixDevice::CRenderTest::~CRenderTest() {
  if (m_speaker)
    m_speaker->Stop();
  m_stopping.store(true);
  m_wake.Notify();
  StopAndWait();
  m_speaker.reset();
}

// Asks for periods of 441 frames, 10 ms at 44100 Hz. The reporting thread starts before the
// stream, so it is there for the first level; if the loudspeaker cannot be opened, neither is
// started.
HRESULT CCantixDevice::CRenderTest::Open(const std::wstring& speakerId) {
  const HRESULT hr = CAudioDevices::Instance().OpenLoudspeaker(speakerId, 441, this, &m_speaker);
  if (hr != S_OK)
    return hr;
  Start();
  m_speaker->Start();
  return S_OK;
}

// Fills 2 * frames interleaved stereo samples and carries m_at over to the next call, so the loop
// has no gap. m_samples must not be empty because of the modulo; StartRenderTest sees to that. The
// gain is read once per block, and a sample of 20000 at gain 2.0 is clamped from 40000 to 32767.
void CCantixDevice::CRenderTest::OnRender(int16_t* samples, int frames) {
  const float gain = m_owner->m_renderVolume.load(std::memory_order_relaxed);
  for (int i = 0; i < 2 * frames; ++i) {
    const float v = m_samples[m_at] * gain;
    samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    m_at = (m_at + 1) % m_samples.size();
  }
  int level = 0;
  // The observer is not called from the audio callback, which it could hold up. The level goes to
  // svc through m_level, where a newer one replaces one not yet taken.
  if (m_meter.Add(samples, frames, 1.0f, &level)) {
    m_level.store(level, std::memory_order_release);
    m_wake.Notify();
  }
}

void CCantixDevice::CRenderTest::svc() {
  while (!m_stopping.load()) {
    // The sequence is read before the level is taken, so that a Notify between the exchange and
    // the Wait counts as a change from seq. A level of -1 means nothing new since the last round.
    const uint32_t seq = m_wake.Seq();
    const int level = m_level.exchange(-1);
    if (level >= 0)
      m_owner->ReportRenderLevel(level);
    m_wake.Wait(seq, 200);
  }
}

HRESULT CCantixDevice::StartRenderTest(const wchar_t* speakerId, const wchar_t* wavPath) {
  // The old test ends before the file is read, so a file that cannot be used leaves no test
  // running.
  StopRenderTest();
  std::unique_ptr<IPcmSource> wav = OpenWavPcmSource(wavPath ? wavPath : L"");
  if (!wav)
    return E_FAIL;
  // A test sound is short: at most 60 s are kept.
  std::vector<int16_t> samples(static_cast<size_t>(std::min(wav->Length(), 60.0) * 44100.0 + 1) * 2);
  int got = 0;
  // Read may give less than asked, so it is repeated until the buffer is full or the data ends. A
  // sound of 0.5 s gets room for 22051 frames, or 88204 bytes; when 88200 are read, the resize
  // leaves 44100 samples and the loop plays no padding.
  auto* bytes = reinterpret_cast<uint8_t*>(samples.data());
  const int want = static_cast<int>(samples.size() * 2);
  while (got < want) {
    const int n = wav->Read(bytes + got, want - got);
    if (n <= 0)
      break;
    got += n;
  }
  samples.resize(static_cast<size_t>(got) / 2);
  if (samples.empty())
    return E_FAIL;
  auto test = std::make_unique<CRenderTest>(this, std::move(samples));
  const HRESULT hr = test->Open(speakerId ? speakerId : L"");
  if (hr != S_OK)
    return hr;
  std::lock_guard lock(m_ctl);
  m_renderTest = std::move(test);
  return S_OK;
}

HRESULT CCantixDevice::StopRenderTest() {
  std::unique_ptr<CRenderTest> test;
  {
    std::lock_guard lock(m_ctl);
    test = std::move(m_renderTest);
  }
  test.reset();
  return S_OK;
}

void CCantixDevice::ReportRenderLevel(int level) {
  std::lock_guard lock(m_delegates);
  if (m_observer)
    m_observer->OnRenderLevel(level);
}

HRESULT CCantixDevice::SetRenderVolume(float volume) {
  m_renderVolume.store(std::clamp(volume, 0.0f, 2.0f));
  return S_OK;
}

// ---- Camera -----------------------------------------------------------------------------------------------

HRESULT CCantixDevice::StartVideoTest(const wchar_t* camera) {
  StopVideoTest();
  std::unique_ptr<CCameraSource> source;
  const HRESULT hr = CCameraSource::Open(camera ? camera : L"", &source);
  if (hr != S_OK)
    return hr;
  {
    std::lock_guard lock(m_delegates);
    // Set before the camera starts, so its first frame announces its format even if the delegate
    // already knew another camera's.
    m_videoNeedsInit = true;
  }
  source->Start(this);
  std::lock_guard lock(m_ctl);
  m_camera = std::move(source);
  return S_OK;
}

HRESULT CCantixDevice::StopVideoTest() {
  std::unique_ptr<CCameraSource> camera;
  {
    std::lock_guard lock(m_ctl);
    camera = std::move(m_camera);
  }
  camera.reset();
  return S_OK;
}

// Runs on the camera thread. Without a delegate the frame is not even converted. The header is
// handed over once before the first picture, and again after a new camera or delegate; it is a
// local, so its pointer is good for the length of the call.
void CCantixDevice::OnCameraFrame(const AVFrame* frame) {
  std::lock_guard lock(m_delegates);
  if (!m_videoDelegate || !m_frames.ToDib(frame))
    return;
  if (m_videoNeedsInit) {
    const BITMAPINFOHEADER header = m_frames.DibHeader();
    m_videoDelegate->InitRenderBuffer(&header);
    m_videoNeedsInit = false;
  }
  m_videoDelegate->OnVideoFrame(m_frames.Dib().data(), static_cast<int>(m_frames.Dib().size()));
}

HRESULT CCantixDevice::SetVideoRenderDelegate(IVideoRenderDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  m_videoDelegate = delegate;
  // A new delegate has not seen the header, so the next frame has to send it again.
  m_videoNeedsInit = true;
  return S_OK;
}

HRESULT CCantixDevice::RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  // Only the delegate now set is cleared, so a late removal by a former one does not cut off its
  // successor. RemoveObserver keeps the same rule.
  if (m_videoDelegate == delegate)
    m_videoDelegate = nullptr;
  return S_OK;
}

// ---- Observer ---------------------------------------------------------------------------------------------

HRESULT CCantixDevice::SetObserver(ICantixDeviceObserverDelgate* observer) {
  std::lock_guard lock(m_delegates);
  m_observer = observer;
  return S_OK;
}

HRESULT CCantixDevice::RemoveObserver(ICantixDeviceObserverDelgate* observer) {
  std::lock_guard lock(m_delegates);
  if (m_observer == observer)
    m_observer = nullptr;
  return S_OK;
}

void CCantixDevice::OnDeviceListChanged() {
  std::lock_guard lock(m_delegates);
  if (m_observer)
    m_observer->OnDevicesChanged();
}
