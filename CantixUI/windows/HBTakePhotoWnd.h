#pragma once
// The snapshot window of the theme and cover window: the camera's live picture, one frame frozen on request,
// cut to its centred square and saved as a PNG in the temporary folder, then handed to the avatar editor. The
// camera opens and closes on the video test thread, so the UI thread never waits for the device (its waits for
// that thread are bounded). Frames arrive on the engine's capture thread; everything else runs on the UI thread.
#include <atomic>
#include <mutex>
#include <vector>

#include <CantixAVCapture/ICantixDevice.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <CantixHBWrapper/ZLRender.h>
#include <HB/HB.h>
#include <HBHost/CHBHostWrapper.h>

#include "windows/CBuildVideoTestThread.h"

class IStatusMgrHost;

// Posted by the capture thread: a frame was captured.
inline constexpr UINT WM_TAKEPHOTO_CAPTURED = 10088;
// Ours, posted by the capture thread: a new frame is in the painter (the frame element is repainted on the UI
// thread, which owns it).
inline constexpr UINT WM_TAKEPHOTO_REPAINT = 10096;

class HBTakePhotoWnd : public CPWHBWindow, public CHBHostWrapper, public IVideoRenderDelegate {
 public:
  HBTakePhotoWnd();
  ~HBTakePhotoWnd() override;

  void Create(HWND parent) override;
  void Destroy() override;
  HRESULT OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override;
  void InitializeListaner() override;
  int OnHBHostEvent(long eventId, void* data) override;

  HRESULT InitRenderBuffer(const BITMAPINFOHEADER* header) override;
  HRESULT OnVideoFrame(const BYTE* bytes, int length) override;

  void OnButtonClick(const std::wstring& name);
  void HandleUserMsg(UINT msg, WPARAM wParam, LPARAM lParam);

  // The PNG written last (empty before).
  const std::wstring& PhotoPath() const { return m_strPhotoPath; }
  bool IsClosed() const { return m_bClosed; }
  int VideoThreadState() const { return m_VideoTestThread.GetState(); }

  // The square photo of a bottom-up DIB frame of width x height at `bits` 24 or 32 bits: its centred
  // min(width, height) square as bottom-up DIB rows (padded to 4 bytes), `side` set. Empty for a bad frame.
  static std::vector<BYTE> CutSquare(const BYTE* frame, size_t length, int width, int height, int bits, int* side);
  // The DIB rows as a PNG file through GDI+'s "image/png" encoder.
  static bool SavePng(const std::wstring& path, const std::vector<BYTE>& dib, int side, int bits);

 protected:
  HRESULT OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void StartPreview();
  // Until the video test thread is neither running nor paused (bounded).
  void WaitVideoThread();
  void CloseCamera();
  void MakePhoto();
  void ShowButtons(bool taken);

  IStatusMgrHost* m_pStatusMgrHost = nullptr;
  CComPtr<IHBFrame> m_pBtnClose, m_pBtnTakePhoto, m_pBtnSavePhoto, m_pBtnRetakePhoto, m_pAudioTestPhotoFrame;
  CZLRender m_Render;
  CHBMessageListenerPtr<HBTakePhotoWnd> m_listener;
  HWND m_hParentWnd = nullptr;
  HWND m_hSelf = nullptr;

  std::mutex m_captureLock;  // the request and the captured frame, shared with the capture thread
  bool m_bCapture = false;
  std::vector<BYTE> m_captured;  // top-down, as painted
  int m_nCapturedWidth = 0, m_nCapturedHeight = 0;
  std::vector<BYTE> m_scratch;  // capture thread's own
  std::atomic<bool> m_repaintPosted{false};

  std::wstring m_strPhotoPath;
  ICantixDevice* m_pDevice = nullptr;
  CBuildVideoTestThread m_VideoTestThread;
  bool m_bClosed = false;
};
