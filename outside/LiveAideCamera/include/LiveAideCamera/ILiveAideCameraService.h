#pragma once
// The companion camera service ("LiveAideCamera.dll", libLiveAideCamera.so): an in-process server registered
// under HKEY_CLASSES_ROOT\CLSID\{CLSID_LiveAideCameraService}\InprocServer32 and made with CoCreateInstance.
// It lists the cameras of the device sources (the engine's ids and names) and their sizes, opens and closes one
// camera per video source on a capture thread of its own, turns its pictures (landscape, or the centred 3:4 part
// upright for portrait), applies the beauty parameters and hands every picture to the registered receivers.
//
// Threads: every operation may be called from any thread and returns at once; open and close run in call order
// on the service's capture thread. Receivers are called on the camera's frame thread; after an Unreg* returns,
// that receiver is not called any more. A receiver must not call the service from inside its call.
// Narrow texts are in code page 936.
#include <win/com.h>

// Frame format codes given to receivers.
enum LiveAideFrameFormat : int {
  kLiveAideFormatBgr24 = 1,  // 24-bit BGR, bottom-up rows of width * 3 bytes (DIB order, no padding)
  kLiveAideFormatI420 = 3,   // planar Y, U, V (4:2:0), top-down; the SDK's colour format 0
};

// Receiver kinds.
enum LiveAideReceiverKind : int {
  kLiveAidePreviewReceiver = 2,
  kLiveAideOutputReceiver = 3,
};

// Beauty parameter ids (levels are floats, clamped by the service to -1 .. 1; effects read 0 .. 1).
// Those that change the picture:
//   201 smoothing strength: the share of the smoothed luma in the picture;
//   33  smoothing radius: 1 + 3 * level pixels of the box that smooths;
//   34  brightening: luma lifted towards white by level * (255 - Y) / 2;
//   6   ruddiness: red chroma (V) raised by 24 * level;
//   5   warmth: blue chroma (U) lowered by 24 * level;
//   20  glow: chroma moved away from grey by a factor 1 + level / 2.
// Kept and readable only: 7, 11, 23, 21, 22, 200, 1.
constexpr int kLiveAideBeautyParamIds[13] = {201, 33, 7, 11, 23, 21, 22, 200, 1, 34, 6, 5, 20};

// Camera states answered by GetCameraState (ours, after the fifteen operations).
enum LiveAideCameraState : int {
  kLiveAideCameraClosed = 0,
  kLiveAideCameraOpening = 1,
  kLiveAideCameraOpen = 2,   // opened; pictures flow after StartAfterOpen
  kLiveAideCameraFailed = 3, // the last open failed (GetCameraState's result tells why: 0x800705AA held)
};

// The event posted to the registered camera event handler: wParam a LiveAideCameraState, lParam the HRESULT.
constexpr UINT kLiveAideCameraEventMessage = 0x0400 + 0x1A1;  // WM_USER + 417

class ILivePreviewVideoReceiver {
 public:
  virtual void OnLocalVideo(const BYTE* frame, int width, int height, int format, int size) = 0;

 protected:
  ~ILivePreviewVideoReceiver() = default;
};

class ILiveOutputVideoReceiver {
 public:
  virtual void OnOutputVideo(const BYTE* frame, int width, int height, int format, int size) = 0;

 protected:
  ~ILiveOutputVideoReceiver() = default;
};

typedef void (*LiveAideCameraInfoCallback)(const char* cameraName, const char* cameraDeviceId, void* context);
typedef void (*LiveAideResolutionCallback)(const char* resolution, void* context);

// Declaration order is slot order. The texts handed to the list callbacks live until the next list call.
struct ILiveAideCameraService : public IUnknown {
  STDMETHOD(GetCameraInfoList)(const char* sourceId, LiveAideCameraInfoCallback callback, void* context) = 0;
  // The sizes of the camera opened (or being opened) on the source, as "WxH", largest first.
  STDMETHOD(GetCameraResolutionList)(const char* sourceId, LiveAideResolutionCallback callback, void* context) = 0;
  // Null: the camera's own size.
  STDMETHOD(SetCameraResolution)(const char* sourceId, const char* resolution) = 0;
  STDMETHOD(OpenCamera)(const char* sourceId, const char* cameraDeviceId) = 0;
  STDMETHOD(CloseCamera)(const char* sourceId) = 0;
  STDMETHOD(RegCameraEventHandler)(HWND handler) = 0;
  STDMETHOD(SetBeautyParam)(const char* sourceId, int paramId, float level) = 0;
  STDMETHOD(RegPreviewVideoReceiver)(ILivePreviewVideoReceiver* receiver, int kind) = 0;
  STDMETHOD(UnregPreviewVideoReceiver)(ILivePreviewVideoReceiver* receiver) = 0;
  STDMETHOD(RegOutputVideoReceiver)(ILiveOutputVideoReceiver* receiver, int kind) = 0;
  STDMETHOD(UnregOutputVideoReceiver)(ILiveOutputVideoReceiver* receiver) = 0;
  STDMETHOD(SetModeVertical)() = 0;
  // 0 on success.
  STDMETHOD_(int, SetModeHorizon)() = 0;
  STDMETHOD(SetRatioClass)(int ratioClass) = 0;
  STDMETHOD(StartAfterOpen)() = 0;

  // Ours: what tests and diagnostics read back.
  STDMETHOD(GetBeautyParam)(const char* sourceId, int paramId, float* level) = 0;
  // The source's camera state and the result of its last open.
  STDMETHOD(GetCameraState)(const char* sourceId, int* state, HRESULT* lastOpen) = 0;
  STDMETHOD_(int, GetRatioClass)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(ILiveAideCameraService, "{6E2D4B71-93A5-4C8E-B1F0-7A5C3D9E2B14}")

inline constexpr CLSID CLSID_LiveAideCameraService = win::GuidFromLiteral("{A47C1E93-5D2B-4F60-8E3A-C91B7D25F0E6}");
// The library the registration names.
inline constexpr const wchar_t* kLiveAideCameraLibrary = L"LiveAideCamera.dll";
