/*
 * Runs one camera for the callers of a COM object and delivers its pictures to registered
 * receivers. Opening, starting and closing are queued as jobs for a capture thread, which alone
 * touches m_camera, while the other settings are stored under m_lock and picked up by the next
 * frame. Each frame is scaled to I420, cut for portrait, retouched, then handed to the output
 * receivers and, converted to BGR, to the preview receivers. Results of an open come back through
 * the state and a message posted to the registered window, not through the return value of
 * OpenCamera.
 */
#include "CameraService.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <CantixCommon/Log.h>
#include <win/text.h>
#include <win/window.h>

#include "device/CAudioDevices.h"

namespace liveaide {

namespace {

// A null text becomes an empty string, so callers need no check of their own.
std::wstring Wide(const char* text) {
  return text ? win::MultiByteToWide(text, 936) : std::wstring();
}

std::string Narrow(const std::wstring& text) {
  return win::WideToMultiByte(text, 936);
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, wcslen(prefix), prefix) == 0;
}

std::string SizeText(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// "WxH" of positive even-able numbers; false otherwise.
bool ParseSize(const char* text, int* w, int* h) {
  unsigned a = 0, b = 0;
  // Catches trailing text: "1280x720" fills two fields and passes, "1280x720p" fills three and is
  // refused.
  char rest = 0;
  if (!text || sscanf(text, "%u x %u%c", &a, &b, &rest) != 2 || a == 0 || b == 0 || a > 8192 || b > 8192)
    return false;
  *w = static_cast<int>(a);
  *h = static_cast<int>(b);
  return true;
}

// The sizes of a video4linux capture node, for its first pixel format.
std::vector<std::pair<int, int>> V4l2Sizes(const std::string& node) {
  std::vector<std::pair<int, int>> sizes;
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return sizes;
  v4l2_fmtdesc format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctl(fd, VIDIOC_ENUM_FMT, &format) == 0) {
    v4l2_frmsizeenum size{};
    size.pixel_format = format.pixelformat;
    // The driver ends the list by failing the call; the bound of 64 ends it for a driver that
    // never does.
    for (size.index = 0; size.index < 64 && ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
        continue;
      }
      // A range: the usual sizes that fall in it.
      static const std::pair<int, int> kUsual[] = {{1920, 1080}, {1280, 720}, {960, 540}, {640, 480},
                                                   {640, 360},   {320, 240}};
      for (auto [w, h] : kUsual) {
        if (w >= int(size.stepwise.min_width) && w <= int(size.stepwise.max_width) &&
            h >= int(size.stepwise.min_height) && h <= int(size.stepwise.max_height))
          sizes.emplace_back(w, h);
      }
      // A stepwise or continuous range is described by a single entry, so there is nothing more to
      // enumerate.
      break;
    }
  }
  close(fd);
  return sizes;
}

// Raised in the constructor and lowered as the destructor's last step, so an object stops counting
// only after its thread has been joined.
std::atomic<long> g_live{0};

}  // namespace

long CameraService::Live() {
  return g_live.load();
}

std::vector<std::string> CameraSizes(const std::wstring& id) {
  std::vector<std::pair<int, int>> sizes;
  if (StartsWith(id, L"v4l2:")) {
    sizes = V4l2Sizes(win::WideToUtf8(id.substr(5)));
  } else if (!StartsWith(id, L"busy:")) {
    // A test source or a clip offers its own size.
    std::unique_ptr<CCameraSource> probe;
    if (CCameraSource::Open(id, &probe) == S_OK)
      sizes.emplace_back(probe->Width(), probe->Height());
  }
  // Pairs compare by width, then height, so 1280x720 comes before 960x540. Sorting also puts equal
  // sizes side by side, which unique needs in order to drop them.
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::vector<std::string> texts;
  for (auto [w, h] : sizes)
    texts.push_back(SizeText(w, h));
  return texts;
}

CameraService::CameraService() {
  ++g_live;
  // Started in the constructor body, when the members that Run uses have already been constructed.
  m_thread = std::thread([this] { Run(); });
}

// The closing job is queued before m_stopping is set, and Run leaves only once the queue is empty,
// so jobs still waiting are carried out and the camera is closed on its own thread. The scalers
// are freed after the join, when no frame can be using them.
CameraService::~CameraService() {
  Post([this] { CloseNow(); });
  {
    std::lock_guard hold(m_queueLock);
    m_stopping = true;
  }
  m_queueWake.notify_all();
  m_thread.join();
  sws_freeContext(m_scale);
  sws_freeContext(m_toBgr);
  --g_live;
}

STDMETHODIMP CameraService::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_ILiveAideCameraService)
    return E_NOINTERFACE;
  *ppv = static_cast<ILiveAideCameraService*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CameraService::AddRef() {
  return ++m_refs;
}

STDMETHODIMP_(ULONG) CameraService::Release() {
  // The new count is kept in a local because m_refs no longer exists after the delete. The last
  // Release also waits for the capture thread to finish.
  const ULONG left = --m_refs;
  if (left == 0)
    delete this;
  return left;
}

void CameraService::Post(std::function<void()> job) {
  {
    std::lock_guard hold(m_queueLock);
    m_queue.push_back(std::move(job));
  }
  m_queueWake.notify_all();
}

void CameraService::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock hold(m_queueLock);
      m_queueWake.wait(hold, [&] { return m_stopping || !m_queue.empty(); });
      // Tested instead of m_stopping, so that a stop request still lets the queued jobs run first.
      if (m_queue.empty())
        return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Runs with m_queueLock released, so callers can queue more work during a slow open.
    job();
  }
}

// Takes m_lock itself, so callers come here without holding it. Only the open and failed states
// replace m_lastOpen; closing a camera leaves the result of its open readable. The handler is
// copied under the lock and the message posted after it is released.
void CameraService::SetState(int state, HRESULT hr) {
  HWND handler = nullptr;
  {
    std::lock_guard hold(m_lock);
    m_state = state;
    if (state == kLiveAideCameraOpen || state == kLiveAideCameraFailed)
      m_lastOpen = hr;
    handler = m_handler;
  }
  if (handler)
    PostMessageW(handler, kLiveAideCameraEventMessage, static_cast<WPARAM>(state), static_cast<LPARAM>(hr));
}

// Runs on the capture thread only, as part of a job. Without a camera it does nothing and posts no
// closed event.
void CameraService::CloseNow() {
  if (!m_camera)
    return;
  m_camera->Stop();  // no frame after this
  m_camera.reset();
  SetState(kLiveAideCameraClosed, S_OK);
}

STDMETHODIMP CameraService::GetCameraInfoList(const char* sourceId, LiveAideCameraInfoCallback callback,
                                              void* context) {
  if (!callback)
    return E_POINTER;
  CAudioDevices::Instance().Refresh();
  std::vector<std::string> texts;
  // Texts are stored in pairs, name first and then id, matching the order of the callback's
  // arguments.
  for (auto& [id, name] : CAudioDevices::Instance().List(DeviceKind::kCamera)) {
    texts.push_back(Narrow(name));
    texts.push_back(Narrow(id));
  }
  // The texts of the last list die here, as the interface says.
  std::lock_guard list(m_listLock);
  m_cameraTexts = std::move(texts);
  // The callbacks run with m_listLock held, so a list call on another thread cannot replace the
  // texts while they are being handed out.
  for (size_t i = 0; i + 1 < m_cameraTexts.size(); i += 2)
    callback(m_cameraTexts[i].c_str(), m_cameraTexts[i + 1].c_str(), context);
  return S_OK;
}

STDMETHODIMP CameraService::GetCameraResolutionList(const char* sourceId, LiveAideResolutionCallback callback,
                                                    void* context) {
  if (!callback)
    return E_POINTER;
  // The device id is copied so that m_lock is free while CameraSizes opens the device, which would
  // otherwise hold up frames and setters. A source that is not the current one gets no callbacks
  // and still S_OK.
  std::string device;
  {
    std::lock_guard hold(m_lock);
    if (sourceId && m_source == sourceId)
      device = m_device;
  }
  std::vector<std::string> sizes = device.empty() ? std::vector<std::string>() : CameraSizes(Wide(device.c_str()));
  std::lock_guard list(m_listLock);
  m_sizeTexts = std::move(sizes);
  for (const std::string& size : m_sizeTexts)
    callback(size.c_str(), context);
  return S_OK;
}

STDMETHODIMP CameraService::SetCameraResolution(const char* sourceId, const char* resolution) {
  int w = 0, h = 0;
  if (resolution && !ParseSize(resolution, &w, &h))
    return E_INVALIDARG;
  std::lock_guard hold(m_lock);
  // Made even because 4:2:0 chroma has half the width and height: 641x481 becomes 640x480. A null
  // resolution leaves both at 0, which tells OnCameraFrame to use the frame's own size. The change
  // applies from the next frame, without reopening.
  m_width = w & ~1;
  m_height = h & ~1;
  return S_OK;
}

// S_OK means only that the open was queued. There is one camera for the whole service, so opening
// for another source replaces the current one.
STDMETHODIMP CameraService::OpenCamera(const char* sourceId, const char* cameraDeviceId) {
  if (!sourceId || !cameraDeviceId)
    return E_POINTER;
  // Copied because the job may run after the caller's texts are gone.
  const std::string source = sourceId, device = cameraDeviceId;
  {
    std::lock_guard hold(m_lock);
    // Set before the job is queued, so that CloseCamera, GetCameraResolutionList and
    // GetCameraState recognise the source at once.
    m_source = source;
    m_device = device;
    m_state = kLiveAideCameraOpening;
  }
  Post([this, device] {
    // The previous camera goes first, so reopening the same device does not compete with its own
    // earlier use.
    CloseNow();
    std::unique_ptr<CCameraSource> camera;
    const HRESULT hr = CCameraSource::Open(Wide(device.c_str()), &camera);
    if (hr != S_OK) {
      melodex::WriteLog(melodex::kLogError, L"LiveAideCamera: camera [%S] not opened: 0x%08X", device.c_str(),
                        static_cast<unsigned>(hr));
      SetState(kLiveAideCameraFailed, hr);
      return;
    }
    m_camera = std::move(camera);
    SetState(kLiveAideCameraOpen, S_OK);
  });
  return S_OK;
}

STDMETHODIMP CameraService::CloseCamera(const char* sourceId) {
  {
    std::lock_guard hold(m_lock);
    if (!sourceId || m_source != sourceId)
      return S_FALSE;
  }
  Post([this] { CloseNow(); });
  return S_OK;
}

STDMETHODIMP CameraService::StartAfterOpen() {
  // Queued like the open, so it may be called straight after OpenCamera without waiting. If that
  // open failed, m_camera is null and nothing starts.
  Post([this] {
    if (m_camera)
      m_camera->Start(this);
  });
  return S_OK;
}

STDMETHODIMP CameraService::RegCameraEventHandler(HWND handler) {
  std::lock_guard hold(m_lock);
  m_handler = handler;
  return S_OK;
}

STDMETHODIMP CameraService::SetBeautyParam(const char* sourceId, int paramId, float level) {
  if (!sourceId)
    return E_POINTER;
  if (std::find(std::begin(kLiveAideBeautyParamIds), std::end(kLiveAideBeautyParamIds), paramId) ==
      std::end(kLiveAideBeautyParamIds))
    return E_INVALIDARG;
  std::lock_guard hold(m_lock);
  // Clamp lets NaN through, so it is turned into 0 first; 2.5 is stored as 1. Levels are kept per
  // source and may be set before its camera is opened.
  m_beauty[sourceId][paramId] = std::isnan(level) ? 0.0f : std::clamp(level, -1.0f, 1.0f);
  return S_OK;
}

STDMETHODIMP CameraService::GetBeautyParam(const char* sourceId, int paramId, float* level) {
  if (!sourceId || !level)
    return E_POINTER;
  std::lock_guard hold(m_lock);
  auto source = m_beauty.find(sourceId);
  // A parameter that was never set gives S_FALSE and leaves *level untouched.
  if (source == m_beauty.end() || !source->second.count(paramId))
    return S_FALSE;
  *level = source->second[paramId];
  return S_OK;
}

STDMETHODIMP CameraService::GetCameraState(const char* sourceId, int* state, HRESULT* lastOpen) {
  if (!sourceId || !state)
    return E_POINTER;
  std::lock_guard hold(m_lock);
  // Only the source of the latest OpenCamera has a state; any other reads as closed with S_OK.
  const bool ours = m_source == sourceId;
  *state = ours ? m_state : kLiveAideCameraClosed;
  if (lastOpen)
    *lastOpen = ours ? m_lastOpen : S_OK;
  return S_OK;
}

STDMETHODIMP CameraService::RegPreviewVideoReceiver(ILivePreviewVideoReceiver* receiver, int kind) {
  if (!receiver)
    return E_POINTER;
  std::lock_guard hold(m_lock);
  // A receiver registered twice is still called once per frame, and one Unreg call removes it.
  if (std::find(m_previews.begin(), m_previews.end(), receiver) == m_previews.end())
    m_previews.push_back(receiver);
  return S_OK;
}

STDMETHODIMP CameraService::UnregPreviewVideoReceiver(ILivePreviewVideoReceiver* receiver) {
  // OnCameraFrame holds the same lock while it calls receivers, so this waits for a delivery in
  // progress; once it returns, the receiver may be destroyed.
  std::lock_guard hold(m_lock);
  m_previews.erase(std::remove(m_previews.begin(), m_previews.end(), receiver), m_previews.end());
  return S_OK;
}

STDMETHODIMP CameraService::RegOutputVideoReceiver(ILiveOutputVideoReceiver* receiver, int kind) {
  if (!receiver)
    return E_POINTER;
  std::lock_guard hold(m_lock);
  if (std::find(m_outputs.begin(), m_outputs.end(), receiver) == m_outputs.end())
    m_outputs.push_back(receiver);
  return S_OK;
}

STDMETHODIMP CameraService::UnregOutputVideoReceiver(ILiveOutputVideoReceiver* receiver) {
  std::lock_guard hold(m_lock);
  m_outputs.erase(std::remove(m_outputs.begin(), m_outputs.end(), receiver), m_outputs.end());
  return S_OK;
}

STDMETHODIMP CameraService::SetModeVertical() {
  std::lock_guard hold(m_lock);
  m_portrait = true;
  return S_OK;
}

STDMETHODIMP_(int) CameraService::SetModeHorizon() {
  std::lock_guard hold(m_lock);
  m_portrait = false;
  return 0;
}

STDMETHODIMP CameraService::SetRatioClass(int ratioClass) {
  if (ratioClass < 0 || ratioClass > 4)
    return E_INVALIDARG;
  std::lock_guard hold(m_lock);
  m_ratioClass = ratioClass;
  return S_OK;
}

STDMETHODIMP_(int) CameraService::GetRatioClass() {
  std::lock_guard hold(m_lock);
  return m_ratioClass;
}

// On the camera's frame thread: the chosen size, the portrait cut, the beauty work, then the receivers.
void CameraService::OnCameraFrame(const AVFrame* frame) {
  int w = 0, h = 0;
  bool portrait = false;
  BeautyLevels levels;
  {
    // Settings are copied in one go so that the scaling and retouching below run without the lock
    // and one frame never mixes old and new values.
    std::lock_guard hold(m_lock);
    w = m_width;
    h = m_height;
    portrait = m_portrait;
    auto source = m_beauty.find(m_source);
    if (source != m_beauty.end()) {
      auto level = [&](int id) {
        auto found = source->second.find(id);
        // Parameters that were not set count as 0, which leaves their effect off.
        return found == source->second.end() ? 0.0f : found->second;
      };
      levels = {level(201), level(33), level(34), level(6), level(5), level(20)};
    }
  }
  if (w <= 0 || h <= 0) {
    w = frame->width & ~1;
    h = frame->height & ~1;
  }
  if (w < 2 || h < 2)
    return;
  // The context is reused while sizes and format stay the same and rebuilt when they change, so a
  // new resolution needs no other handling.
  m_scale = sws_getCachedContext(m_scale, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w,
                                 h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m_scale)
    return;
  const size_t luma = static_cast<size_t>(w) * h;
  m_full.resize(luma * 3 / 2);
  // Tightly packed planes, as BeautyFilter expects: for 1280x720, U starts at 921600, V at
  // 1152000, and the whole picture takes 1382400 bytes.
  uint8_t* planes[4] = {m_full.data(), m_full.data() + luma, m_full.data() + luma * 5 / 4, nullptr};
  int strides[4] = {w, w / 2, w / 2, 0};
  sws_scale(m_scale, frame->data, frame->linesize, 0, frame->height, planes, strides);

  // Portrait: the centred 3:4 part, upright.
  int ow = w;
  uint8_t* picture = m_full.data();
  if (portrait) {
    // The full height is kept and only the sides are cut: 1280x720 gives ow = 540 and x0 = 370.
    // Both are even so that the chroma cut, at x0 / 2 = 185, stays aligned with the luma. A
    // picture already narrower than 3:4 keeps its width.
    ow = std::min(w, (h * 3 / 4) & ~1);
    const int x0 = ((w - ow) / 2) & ~1;
    m_out.resize(static_cast<size_t>(ow) * h * 3 / 2);
    uint8_t* y = m_out.data();
    uint8_t* u = y + static_cast<size_t>(ow) * h;
    uint8_t* v = u + static_cast<size_t>(ow) * h / 4;
    for (int r = 0; r < h; ++r)
      memcpy(y + static_cast<size_t>(r) * ow, planes[0] + static_cast<size_t>(r) * w + x0, ow);
    for (int r = 0; r < h / 2; ++r) {
      memcpy(u + static_cast<size_t>(r) * (ow / 2), planes[1] + static_cast<size_t>(r) * (w / 2) + x0 / 2, ow / 2);
      memcpy(v + static_cast<size_t>(r) * (ow / 2), planes[2] + static_cast<size_t>(r) * (w / 2) + x0 / 2, ow / 2);
    }
    picture = m_out.data();
  }
  // Done after the cut, so no work goes into columns that are dropped.
  m_filter.Apply(levels, picture, ow, h);
  const int size = ow * h * 3 / 2;

  // Held until the last receiver returns, which is what the Unreg calls rely on; a slow receiver
  // therefore delays every setter. The buffers are reused for the next frame, so receivers must
  // copy what they want to keep.
  std::lock_guard hold(m_lock);
  for (ILiveOutputVideoReceiver* output : m_outputs)
    output->OnOutputVideo(picture, ow, h, kLiveAideFormatI420, size);
  // Without previews the BGR conversion is skipped.
  if (m_previews.empty())
    return;
  m_toBgr = sws_getCachedContext(m_toBgr, ow, h, AV_PIX_FMT_YUV420P, ow, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
  if (!m_toBgr)
    return;
  m_bgr.resize(static_cast<size_t>(ow) * h * 3);
  const uint8_t* in[4] = {picture, picture + static_cast<size_t>(ow) * h, picture + static_cast<size_t>(ow) * h * 5 / 4,
                          nullptr};
  const int inStrides[4] = {ow, ow / 2, ow / 2, 0};
  // Bottom-up rows: the last row first.
  uint8_t* out[4] = {m_bgr.data() + static_cast<size_t>(h - 1) * ow * 3, nullptr, nullptr, nullptr};
  // The negative stride makes the scaler step backwards through the buffer: at 540x720 the top row
  // is written at byte 719 * 1620 and each following row 1620 bytes earlier.
  const int outStrides[4] = {-ow * 3, 0, 0, 0};
  sws_scale(m_toBgr, in, inStrides, 0, h, out, outStrides);
  for (ILivePreviewVideoReceiver* preview : m_previews)
    preview->OnLocalVideo(m_bgr.data(), ow, h, kLiveAideFormatBgr24, ow * h * 3);
}

}  // namespace liveaide
