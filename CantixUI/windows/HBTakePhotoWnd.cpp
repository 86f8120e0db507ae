/*
 * Shows a live camera preview and turns one frame of it into a square PNG in the temp folder.
 * Frames arrive in OnVideoFrame on the capture thread, which fills the render buffer and posts a
 * repaint; if a photo was asked for, it also keeps a copy under m_captureLock and posts
 * WM_TAKEPHOTO_CAPTURED. The UI thread then closes the camera and MakePhoto cuts and writes the
 * picture. Opening and closing the camera share one thread object, so each start waits for the job
 * before it.
 */
#include "windows/HBTakePhotoWnd.h"

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/ForegroundWindow.h>
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/gdi.h>
#include <win/text.h>
#include <win/thread.h>

#include <algorithm>
#include <cstring>

#include "Record/RecordMessageBox.h"
#include "Record/RecordUiHelpers.h"
#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"HBTakePhotoWnd";
constexpr int kThreadWaitMs = 5000;

// Bytes in a DIB row, rounded up to a multiple of four: 5 pixels of 24 bits are 120 bits, (120 +
// 31) / 32 gives 4, so 16 bytes instead of 15.
size_t DibRow(int width, int bits) {
  return ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
}

void Show(IHBFrame* frame, bool show) {
  if (frame)
    frame->put_Hidden(show ? FALSE : TRUE);
}
}  // namespace

HBTakePhotoWnd::HBTakePhotoWnd() = default;

// Destroy has already cleared m_pDevice if the window was still there; the second part frees a
// device that is left when the window went another way.
HBTakePhotoWnd::~HBTakePhotoWnd() {
  if (IsWindow())
    Destroy();
  WaitVideoThread();
  if (m_pDevice) {
    m_pDevice->RemoveVideoRenderDelegate(this);
    DestroyCantixDevice(m_pDevice);
  }
}

void HBTakePhotoWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  m_pStatusMgrHost =
      static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  CreateByXtml(parent, L"platformxtml:Cantix.xml|ShootCoverWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, 48, L"m_pWnd");
    return;
  }
  m_hParentWnd = parent;
  // Kept in a member because the capture thread posts its messages to this handle; it must be set
  // before the preview starts.
  m_hSelf = GetHMainWindow();
  if (!recordui::BindFrame(m_pWnd, kFile, L"BtnClose", m_pBtnClose, L"m_pBtnClose") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnTakePhoto", m_pBtnTakePhoto, L"m_pBtnTakePhoto") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnSavePhoto", m_pBtnSavePhoto, L"m_pBtnSavePhoto") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnRetakePhoto", m_pBtnRetakePhoto, L"m_pBtnRetakePhoto"))
    return;
  ShowButtons(false);
  if (!recordui::BindFrame(m_pWnd, kFile, L"FrameAudioPhoto", m_pAudioTestPhotoFrame, L"m_pAudioTestPhotoFrame"))
    return;
  m_Render.AttachFrame(m_pAudioTestPhotoFrame);
  CenterWindow(m_hSelf, parent);
  InitializeListaner();
  // The delegate is set before StartPreview, so the first frame already has a receiver. Without a
  // device the window still opens, only with no preview.
  if (!m_pDevice) {
    if (CreateCantixDevice(&m_pDevice) && m_pDevice)
      m_pDevice->SetVideoRenderDelegate(this);
    else
      m_pDevice = nullptr;
  }
  if (m_pDevice)
    StartPreview();
}

void HBTakePhotoWnd::Destroy() {
  record::StopPreMessages(m_listener, m_pWnd);
  m_Render.Detach();
  m_pBtnClose.Release();
  m_pBtnTakePhoto.Release();
  m_pBtnSavePhoto.Release();
  m_pBtnRetakePhoto.Release();
  m_pAudioTestPhotoFrame.Release();
  // The device goes with the engine window; the thread must be done with it first.
  WaitVideoThread();
  // The delegate is removed before the device is destroyed, so no frame is sent to a window that
  // is going. The null lets a later Create make a new device and keeps the destructor from freeing
  // this one twice.
  if (m_pDevice) {
    m_pDevice->RemoveVideoRenderDelegate(this);
    DestroyCantixDevice(m_pDevice);
    m_pDevice = nullptr;
  }
  CPWHBWindow::Destroy();
}

void HBTakePhotoWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  if (m_pWnd)
    m_messageHelper.AddMessageListener(m_pWnd, HBMSG_SHOWWINDOW, &HBTakePhotoWnd::OnHBMsg_ShowWindow);
  record::ListenPreMessages(m_listener, this, m_pWnd, &HBTakePhotoWnd::OnPreMessage);
}

HRESULT HBTakePhotoWnd::OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg)
    record::LogAssert(kFile, 300, L"pShowArg");
  return 0;
}

int HBTakePhotoWnd::OnHBHostEvent(long, void*) {
  if (!m_pHost)
    record::LogAssert(kFile, 292, L"m_pHost");
  return 0;
}

// Before a photo only the take button shows; afterwards it gives way to save and retake.
void HBTakePhotoWnd::ShowButtons(bool taken) {
  Show(m_pBtnTakePhoto, !taken);
  Show(m_pBtnSavePhoto, taken);
  Show(m_pBtnRetakePhoto, taken);
}

// Blocks the caller until the camera thread is neither running nor paused, asking every 10 ms.
// 5000 ms make at most 500 rounds; after that an error is logged.
void HBTakePhotoWnd::WaitVideoThread() {
  for (int waited = 0; waited < kThreadWaitMs; waited += 10) {
    const int state = m_VideoTestThread.GetState();
    if (state != CBaseThread::kRunning && state != CBaseThread::kPaused)
      return;
    Sleep(10);
  }
  melodex::WriteLog(melodex::kLogError, L"HBTakePhotoWnd: the video test thread is still busy after %d ms",
                    kThreadWaitMs);
}

void HBTakePhotoWnd::StartPreview() {
  CString camera;
  if (m_pStatusMgrHost)
    m_pStatusMgrHost->get_VideoCaptureDeviceID(&camera);
  // After a retake the close that followed the capture may still be running; the camera can be
  // opened again only when it is through.
  WaitVideoThread();
  m_VideoTestThread.StartOpenDevice(m_pDevice, m_hSelf, camera.GetString());
}

void HBTakePhotoWnd::CloseCamera() {
  if (!m_pDevice)
    return;
  WaitVideoThread();
  m_VideoTestThread.StartCloseDevice(m_pDevice);
}

HRESULT HBTakePhotoWnd::InitRenderBuffer(const BITMAPINFOHEADER* header) {
  if (!header)
    return E_POINTER;
  // The caller's header is const, so the render works on a copy.
  BITMAPINFOHEADER copy = *header;
  m_Render.InitRenderBuffer(copy, TRUE);
  return S_OK;
}

// On the capture thread.
HRESULT HBTakePhotoWnd::OnVideoFrame(const BYTE* bytes, int length) {
  if (!bytes || length <= 0 || m_Render.CheckBufferInvalid(unsigned(length)))
    return S_OK;
  const BITMAPINFOHEADER header = m_Render.GetBMPHeader();
  // A negative biHeight marks a top-down picture; the row count is its absolute value, so -480
  // gives 480.
  const int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  // The device's buffer is const, so the rows are turned in a copy of our own, which serves both
  // the render and the photo.
  m_scratch.assign(bytes, bytes + length);
  if (header.biBitCount == 24)
    FlipImageRows24(m_scratch.data(), header.biWidth, height);
  else if (header.biBitCount == 32)
    FlipImageRows32(m_scratch.data(), header.biWidth, height);
  m_Render.SetRenderBuffer(m_scratch.data(), length);
  // At most one repaint is waiting at a time: the flag stays set until the UI thread handles the
  // message, so a fast camera does not fill the message queue.
  if (!m_repaintPosted.exchange(true))
    ::PostMessageW(m_hSelf, WM_TAKEPHOTO_REPAINT, 0, 0);
  std::lock_guard hold(m_captureLock);
  if (!m_bCapture)
    return S_OK;
  // One click takes one frame. Size and pixels are stored under the same lock, so MakePhoto reads
  // a matching set.
  m_bCapture = false;
  m_captured = m_scratch;
  m_nCapturedWidth = header.biWidth;
  m_nCapturedHeight = height;
  ::PostMessageW(m_hSelf, WM_TAKEPHOTO_CAPTURED, 0, 0);
  return S_OK;
}

HRESULT HBTakePhotoWnd::OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg) {
    record::LogAssert(kFile, 127, L"NULL != pArg");
    return E_FAIL;
  }
  if (arg->uMsg == HBMSG_CLICK) {
    if (!target) {
      record::LogAssert(kFile, 198, L"pTargetFrame");
      return E_FAIL;
    }
    OnButtonClick(record::ElementName(target));
  } else if (arg->uMsg == HBMSG_USER) {
    HandleUserMsg(UINT(arg->p1), WPARAM(arg->p2), LPARAM(arg->p3));
  }
  return S_OK;
}

void HBTakePhotoWnd::OnButtonClick(const std::wstring& name) {
  if (name == L"BtnClose") {
    melodex::WriteLog(melodex::kLogInfo, L"HBTakePhotoWnd::OnButtonClick(), bBtnClose");
    {
      // The block ends the lock before the camera is closed, so OnVideoFrame is not held up while
      // the UI thread waits in CloseCamera.
      std::lock_guard hold(m_captureLock);
      if (m_bCapture)
        return;  // a frame is on its way
    }
    if (m_pDevice)
      m_pDevice->RemoveVideoRenderDelegate(this);
    CloseCamera();
    ShowWindow(SW_HIDE);
    if (m_hParentWnd)
      BringWindowToTop(m_hParentWnd);
    m_bClosed = true;
  } else if (name == L"BtnTakePhoto") {
    {
      // Only the request is set here; the next frame in OnVideoFrame fulfils it and posts the
      // message that leads to MakePhoto.
      std::lock_guard hold(m_captureLock);
      m_bCapture = true;
    }
    ShowButtons(true);
  } else if (name == L"BtnSavePhoto") {
    ShowWindow(SW_HIDE);
    // The avatar editor is not part of this client yet: it accepts no picture, so the photo is refused.
    RecordMessageBox(m_hParentWnd, L"无效图片，请重新拍照。", L"错误", 0, L"确定");
    if (m_hParentWnd)
      BringWindowToTop(m_hParentWnd);
    Destroy();
  } else if (name == L"BtnRetakePhoto") {
    ShowButtons(false);
    StartPreview();
  }
}

void HBTakePhotoWnd::HandleUserMsg(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_TAKEPHOTO_REPAINT) {
    // Cleared before the redraw, so that a frame arriving meanwhile can post a new repaint.
    m_repaintPosted.store(false);
    if (m_pAudioTestPhotoFrame)
      m_Render.InvalidateRect(nullptr);
  } else if (msg == WM_VIDEOTEST_CLOSE_RESULT) {
    // Until BtnClose has set the flag, a close result leaves the window open, as after a capture,
    // when the user still has to save or retake.
    if (m_bClosed)
      Destroy();
  } else if (msg == WM_TAKEPHOTO_CAPTURED) {
    CloseCamera();  // the preview stops
    MakePhoto();
  }
}

// Cuts the largest centred square. A 640 x 480 frame gives side 480 with x0 = 80 and y0 = 0, so
// columns 80 to 559 are kept. Bad sizes, other bit depths or a frame that is too short give an
// empty vector and side 0.
std::vector<BYTE> HBTakePhotoWnd::CutSquare(const BYTE* frame, size_t length, int width, int height, int bits,
                                            int* side) {
  *side = 0;
  if (!frame || width <= 0 || height <= 0 || (bits != 24 && bits != 32))
    return {};
  const size_t pixel = static_cast<size_t>(bits / 8);
  // The frame's rows are taken as packed, without padding, while the result's rows are padded to
  // four bytes as a DIB needs; the two row lengths must not be mixed up.
  const size_t inRow = static_cast<size_t>(width) * pixel;
  if (length < inRow * static_cast<size_t>(height))
    return {};
  // A frame narrower than high gives its centred square too.
  const int s = std::min(width, height);
  const int x0 = (width - s) / 2, y0 = (height - s) / 2;
  const size_t outRow = DibRow(s, bits);
  std::vector<BYTE> dib(outRow * static_cast<size_t>(s), 0);
  for (int r = 0; r < s; ++r)
    memcpy(dib.data() + static_cast<size_t>(r) * outRow,
           frame + static_cast<size_t>(y0 + r) * inRow + static_cast<size_t>(x0) * pixel, static_cast<size_t>(s) * pixel);
  *side = s;
  return dib;
}

bool HBTakePhotoWnd::SavePng(const std::wstring& path, const std::vector<BYTE>& dib, int side, int bits) {
  if (side <= 0 || dib.size() < DibRow(side, bits) * static_cast<size_t>(side))
    return false;
  // The DIB's rows bottom-up, as 32-bit top-down rows for the bitmap.
  const size_t row = DibRow(side, bits), pixel = static_cast<size_t>(bits / 8);
  std::vector<BYTE> top(static_cast<size_t>(side) * side * 4);
  for (int r = 0; r < side; ++r) {
    // Output row r comes from input row side - 1 - r: with side 480, row 0 is read from row 479.
    const BYTE* in = dib.data() + static_cast<size_t>(side - 1 - r) * row;
    BYTE* out = top.data() + static_cast<size_t>(r) * side * 4;
    for (int x = 0; x < side; ++x) {
      // The three colour bytes are taken for 24 and 32 bits alike, and the fourth is set to 0xFF.
      memcpy(out + x * 4, in + x * pixel, 3);
      out[x * 4 + 3] = 0xFF;
    }
  }
  // GDI+ does not copy these pixels, so top has to outlive the bitmap; being declared earlier, it
  // is destroyed later.
  Gdiplus::Bitmap bitmap(side, side, side * 4, PixelFormat32bppRGB, top.data());
  UINT count = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&count, &size);
  std::vector<Gdiplus::ImageCodecInfo> codecs(count);
  Gdiplus::GetImageEncoders(count, size, codecs.data());
  for (const Gdiplus::ImageCodecInfo& codec : codecs) {
    if (wcscmp(codec.MimeType, L"image/png") == 0)
      return bitmap.Save(path.c_str(), &codec.Clsid, nullptr) == Gdiplus::Ok;
  }
  return false;
}

void HBTakePhotoWnd::MakePhoto() {
  const BITMAPINFOHEADER header = m_Render.GetBMPHeader();
  std::vector<BYTE> frame;
  int width = 0, height = 0;
  {
    // The lock is held only for the copy, so the slow cutting and writing do not stop the capture
    // thread.
    std::lock_guard hold(m_captureLock);
    frame = m_captured;
    width = m_nCapturedWidth;
    height = m_nCapturedHeight;
  }
  // Back to bottom-up rows, as the device gave them.
  if (header.biBitCount == 24)
    FlipImageRows24(frame.data(), width, height);
  else if (header.biBitCount == 32)
    FlipImageRows32(frame.data(), width, height);
  int side = 0;
  const std::vector<BYTE> square = CutSquare(frame.data(), frame.size(), width, height, header.biBitCount, &side);
  // Empty also when no frame was captured or the format has neither 24 nor 32 bits; the photo path
  // then keeps its earlier value.
  if (square.empty()) {
    melodex::WriteLog(melodex::kLogError, L"HBTakePhotoWnd::MakePhoto(): no frame to save");
    return;
  }
  // The tick count in the name sets one photo apart from the next. m_strPhotoPath changes only
  // after the file has been written.
  const std::wstring path = std::wstring(CantixDataMgr::GetInstance()->GetTempPath().GetString()) +
                            win::FormatW(L"liveShowCover_%u.png", GetTickCount());
  if (SavePng(path, square, side, header.biBitCount))
    m_strPhotoPath = path;
  else
    melodex::WriteLog(melodex::kLogError, L"HBTakePhotoWnd::MakePhoto(): %s not written", path.c_str());
}
