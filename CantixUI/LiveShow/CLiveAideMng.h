#pragma once
// The live rooms' way to the camera of the companion camera service: camera and resolution lists, opening and
// closing the camera under the source id "source_camera", the resolution picked by aspect ratio, the video
// receivers and the camera event handler, landscape and portrait, and the beauty settings (saved to the settings
// store, summarised for the report). One instance per process (GetInstance), released at exit.
//
// The service is made with CoCreateInstance when its class is registered; without it every operation ends at
// its log line (landscape gives -1, RegPreviewVideoReceiver 0). The camera list holds copies of the service's
// texts, which die with its next list call. UI thread only (the thread must have COM initialised).
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <win/types.h>

#include "LiveShow/CCameraBeautifySettings.h"
#include "report/BeautifyReportInfo.h"

struct ILiveAideCameraService;
class ILivePreviewVideoReceiver;
class ILiveOutputVideoReceiver;

class CLiveAideMng {
 public:
  static CLiveAideMng* GetInstance();
  // The registered camera service (a new reference), or null when its class is not registered.
  static ILiveAideCameraService* CreateCameraService();
  // A manager on the given service (null: none); holds a reference to it. GetInstance makes its own.
  explicit CLiveAideMng(ILiveAideCameraService* service);
  ~CLiveAideMng();
  CLiveAideMng(const CLiveAideMng&) = delete;
  CLiveAideMng& operator=(const CLiveAideMng&) = delete;

  void OpenCamera(const std::string& cameraDeviceId);
  void CloseCamera();
  void GetLiveAideCameraInfoList();
  void GetCameraResolutionList();
  void AutoSelectCameraResolution();
  void RegCameraHandleEvent(HWND handler);
  int RegPreviewVideoReceiver(ILivePreviewVideoReceiver* receiver);
  void UnregPreviewVideoReceiver(ILivePreviewVideoReceiver* receiver);
  // The anchor window's output receiver (kind 3).
  void RegOutputVideoReceiver(ILiveOutputVideoReceiver* receiver);
  void UnregOutputVideoReceiver(ILiveOutputVideoReceiver* receiver);
  void setModeVertical();
  int setModeHorizon();
  void SaveBeautifySettings();
  BeautifyReportInfo BuildBeautifyReport();

  CCameraBeautifySettings* BeautifySettings() { return m_pBeautifySettings.get(); }
  // (camera name, camera device id), narrow texts of the service.
  const std::vector<std::pair<std::string, std::string>>& CameraList() const { return m_cameraList; }
  const std::vector<std::string>& ResolutionList() const { return m_resolutionList; }
  int32_t RatioClass() const { return m_nRatioClass; }
  bool IsCameraOpened() const { return m_bCameraOpened; }

 private:
  static void OnCameraInfo(const char* cameraName, const char* cameraDeviceId, void* context);
  static void OnResolution(const char* resolution, void* context);

  std::string m_strSourceId = "source_camera";
  bool m_bCameraOpened = false;
  ILiveAideCameraService* m_pCameraService = nullptr;
  std::unique_ptr<CCameraBeautifySettings> m_pBeautifySettings;
  std::vector<std::pair<std::string, std::string>> m_cameraList;
  std::vector<std::string> m_resolutionList;
  int32_t m_nRatioClass = 4;
};
