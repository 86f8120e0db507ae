/*
 * Drives the live camera through one COM camera service and keeps the beauty settings that go with
 * it. OpenCamera opens the device, picks a resolution from the list the service reports through
 * callbacks, passes on the matching ratio class and then starts. The registration and mode methods
 * forward to the service and do without it when there is none. The manager holds a reference on
 * the service, while the settings object only borrows it.
 */
#include "LiveShow/CLiveAideMng.h"

#include <cmath>
#include <cstdlib>

#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <LiveAideCamera/ILiveAideCameraService.h>
#include <win/com.h>
#include <win/debug.h>
#include <win/text.h>

namespace {

// The text goes in as an argument, so a percent sign in it is not read as a format.
void Log(const wchar_t* text) {
  melodex::WriteLog(melodex::kLogInfo, L"%s", text);
}

std::wstring Wide(const std::string& text) {
  return win::MultiByteToWide(text, CP_ACP);
}

}  // namespace

// COM must be initialised on the calling thread. The caller owns the returned reference; null
// means the service could not be created, and the manager then runs without a camera.
ILiveAideCameraService* CLiveAideMng::CreateCameraService() {
  ILiveAideCameraService* service = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_LiveAideCameraService, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ILiveAideCameraService, reinterpret_cast<void**>(&service));
  if (FAILED(hr)) {
    melodex::WriteLog(melodex::kLogInfo, L"CLiveAideMng: no camera service (0x%08X)", static_cast<unsigned>(hr));
    return nullptr;
  }
  return service;
}

CLiveAideMng* CLiveAideMng::GetInstance() {
  // Released at process exit.
  static CZLPSharePtr<CLiveAideMng> instance = [] {
    CZLPSharePtr<CLiveAideMng> made;
    ILiveAideCameraService* service = CreateCameraService();
    made = new CLiveAideMng(service);
    // Of the references counted here, creation makes 1, the constructor 2, and this Release brings
    // it back to 1, which the destructor gives up.
    if (service)
      service->Release();  // the manager holds its own reference
    return made;
  }();
  return instance.Get();
}

CLiveAideMng::CLiveAideMng(ILiveAideCameraService* service) : m_pCameraService(service) {
  if (m_pCameraService)
    m_pCameraService->AddRef();
  // The settings store this character pointer, so m_strSourceId must not change while they live.
  // Building them also sends the start values to the service.
  m_pBeautifySettings = std::make_unique<CCameraBeautifySettings>(m_strSourceId.c_str(), m_pCameraService);
}

CLiveAideMng::~CLiveAideMng() {
  // The settings use the service without a reference of their own, so they go before the Release.
  m_pBeautifySettings.reset();
  if (m_pCameraService)
    m_pCameraService->Release();
}

void CLiveAideMng::OpenCamera(const std::string& cameraDeviceId) {
  Log(L"CLiveAideMng::OpenCamera()");
  if (!m_pCameraService)
    return;
  m_pCameraService->OpenCamera(m_strSourceId.c_str(), cameraDeviceId.c_str());
  // Sets m_nRatioClass, which the next call passes on, so the two cannot be swapped.
  AutoSelectCameraResolution();
  m_pCameraService->SetRatioClass(m_nRatioClass);
  m_pCameraService->StartAfterOpen();
  m_bCameraOpened = true;
}

void CLiveAideMng::CloseCamera() {
  Log(L"CLiveAideMng::CloseCamera()");
  if (!m_pCameraService)
    return;
  m_pCameraService->CloseCamera(m_strSourceId.c_str());
  m_bCameraOpened = false;
}

// Static so that it can serve as a plain callback; context brings back the manager passed in by
// GetLiveAideCameraInfoList. A null text is stored as an empty string.
void CLiveAideMng::OnCameraInfo(const char* cameraName, const char* cameraDeviceId, void* context) {
  if (!context)
    return;
  // Copies: the service's texts die with its next list call.
  static_cast<CLiveAideMng*>(context)->m_cameraList.emplace_back(cameraName ? cameraName : "",
                                                                 cameraDeviceId ? cameraDeviceId : "");
}

void CLiveAideMng::OnResolution(const char* resolution, void* context) {
  if (!context || !resolution)
    return;
  static_cast<CLiveAideMng*>(context)->m_resolutionList.emplace_back(resolution);
}

void CLiveAideMng::GetLiveAideCameraInfoList() {
  Log(L"CLiveAideMng::GetLiveAideCameraInfoList()");
  if (!m_pCameraService)
    return;
  // The callback only appends, so the old entries have to go first. Without a service the previous
  // list stays.
  m_cameraList.clear();
  m_pCameraService->GetCameraInfoList(m_strSourceId.c_str(), &CLiveAideMng::OnCameraInfo, this);
}

void CLiveAideMng::GetCameraResolutionList() {
  Log(L"CLiveAideMng::GetCameraResolutionList()");
  if (!m_pCameraService)
    return;
  m_resolutionList.clear();
  m_pCameraService->GetCameraResolutionList(m_strSourceId.c_str(), &CLiveAideMng::OnResolution, this);
}

void CLiveAideMng::AutoSelectCameraResolution() {
  // The list is read right after this call, so the service has to make its callbacks before its
  // own list call returns.
  GetCameraResolutionList();
  Log(L"CLiveAideMng::AutoSelectCameraResolution() GetCameraResolutionList");
  std::vector<std::string> lists[4];  // 4:3, 16:9, 3:4, 9:16
  for (const std::string& entry : m_resolutionList) {
    OutputDebugStringW((Wide(entry) + L"\n").c_str());
    melodex::WriteLog(melodex::kLogInfo, L"%s", Wide(entry).c_str());
    std::vector<std::string> parts;
    size_t from = 0;
    // Splits at each x: "640x480" gives 640 and 480. An entry with no x gives one part and one
    // with several gives three or more, and both are skipped below.
    for (size_t x = entry.find('x'); ; x = entry.find('x', from)) {
      parts.push_back(entry.substr(from, x == std::string::npos ? std::string::npos : x - from));
      if (x == std::string::npos)
        break;
      from = x + 1;
    }
    if (parts.size() != 2) {
      melodex::WriteLog(melodex::kLogInfo,
                        L" CLiveAideMng::AutoSelectCameraResolution : got invalid resolution format , current camera "
                        L"resolution :%s",
                        Wide(entry).c_str());
      continue;
    }
    const int width = atoi(parts[0].c_str()), height = atoi(parts[1].c_str());
    // atoi gives 0 for text that is not a number, and a zero height cannot be divided by.
    if (height == 0)
      continue;
    const float r = static_cast<float>(width) / static_cast<float>(height);
    // The tolerance only absorbs float rounding, so near misses join no list: 1366x768 gives about
    // 1.7786 against 1.7778 for 16:9.
    if (std::fabs(r - 4.0f / 3.0f) < 0.000001f)
      lists[0].push_back(entry);
    else if (std::fabs(r - 16.0f / 9.0f) < 0.000001f)
      lists[1].push_back(entry);
    else if (std::fabs(r - 0.75f) < 0.000001f)
      lists[2].push_back(entry);
    else if (std::fabs(r - 0.5625f) < 0.000001f)
      lists[3].push_back(entry);
  }
  static const wchar_t* const kRatioLog[4] = {
      L"current camera resolution ratio: 4:3", L"current camera resolution ratio: 16:9",
      L"current camera resolution ratio: 3:4", L"current camera resolution ratio: 9:16"};
  static const char* const kTarget[4] = {"640x480", "640x360", "360x480", "360x640"};
  // 4 stands for no known ratio. Otherwise the first filled list wins, so 4:3 is taken before 16:9
  // even if the latter offers larger pictures.
  m_nRatioClass = 4;
  for (int c = 0; c < 4; ++c) {
    if (!lists[c].empty()) {
      m_nRatioClass = c;
      Log(kRatioLog[c]);
      break;
    }
  }
  if (m_nRatioClass == 4) {
    Log(L"current camera not support valid resolution ratio");
    // The ratio class stays 4 in this case, and OpenCamera passes that on as well.
    if (m_pCameraService)
      m_pCameraService->SetCameraResolution(m_strSourceId.c_str(), nullptr);
    return;
  }
  const std::vector<std::string>& candidates = lists[m_nRatioClass];
  std::string choice;
  for (const std::string& candidate : candidates) {
    if (candidate == kTarget[m_nRatioClass]) {
      choice = candidate;
      melodex::WriteLog(melodex::kLogInfo, L"find the best resolution:%s", Wide(choice).c_str());
      break;
    }
  }
  if (choice.empty()) {
    Log(L"the best resolution not found , find max res...");
    // atoi stops at the x, so "1280x720" counts as 1280. Within one ratio the widest is also the
    // tallest: of "1280x720" and "1920x1080" the second is taken, and of equal widths the first.
    // Starting at -1 lets even a width of 0 be chosen.
    int widest = -1;
    for (const std::string& candidate : candidates) {
      const int width = atoi(candidate.c_str());
      if (width > widest) {
        widest = width;
        choice = candidate;
      }
    }
    melodex::WriteLog(melodex::kLogInfo, L"max resolution:%s", Wide(choice).c_str());
  }
  melodex::WriteLog(melodex::kLogInfo, L"set camera resolution : %s", Wide(choice).c_str());
  if (m_pCameraService)
    m_pCameraService->SetCameraResolution(m_strSourceId.c_str(), choice.c_str());
}

void CLiveAideMng::RegCameraHandleEvent(HWND handler) {
  Log(L"CLiveAideMng::RegCameraHandleEvent()");
  if (m_pCameraService)
    m_pCameraService->RegCameraEventHandler(handler);
}

// The result is 0 with or without a service, so it does not show whether the receiver was
// registered.
int CLiveAideMng::RegPreviewVideoReceiver(ILivePreviewVideoReceiver* receiver) {
  Log(L"CLiveAideMng::RegPreviewVideoReceiver()");
  if (m_pCameraService)
    m_pCameraService->RegPreviewVideoReceiver(receiver, kLiveAidePreviewReceiver);
  return 0;
}

void CLiveAideMng::UnregPreviewVideoReceiver(ILivePreviewVideoReceiver* receiver) {
  Log(L"CLiveAideMng::UnregPreviewVideoReceiver()");
  if (m_pCameraService)
    m_pCameraService->UnregPreviewVideoReceiver(receiver);
}

void CLiveAideMng::RegOutputVideoReceiver(ILiveOutputVideoReceiver* receiver) {
  if (m_pCameraService)
    m_pCameraService->RegOutputVideoReceiver(receiver, kLiveAideOutputReceiver);
}

void CLiveAideMng::UnregOutputVideoReceiver(ILiveOutputVideoReceiver* receiver) {
  if (m_pCameraService)
    m_pCameraService->UnregOutputVideoReceiver(receiver);
}

void CLiveAideMng::setModeVertical() {
  Log(L"CLiveAideMng::setModeVertical()");
  if (m_pCameraService)
    m_pCameraService->SetModeVertical();
}

int CLiveAideMng::setModeHorizon() {
  Log(L"CLiveAideMng::setModeHorizon()");
  return m_pCameraService ? m_pCameraService->SetModeHorizon() : -1;
}

void CLiveAideMng::SaveBeautifySettings() {
  IConfigInfo* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  if (!store)
    return;
  // Stores the items as they stand in memory, applied or not. The string from ToJson lives only
  // until the end of this statement, so SetString must not keep the pointer.
  store->SetString(L"DOMAIN_GLOBAL", L"curCameraBeautifySettings", m_pBeautifySettings->ToJson().c_str());
  store->Save();
}

BeautifyReportInfo CLiveAideMng::BuildBeautifyReport() {
  BeautifyReportInfo info;
  // This number is 1 while m_bUntouched holds, as it does after Reset. Apart from it only the
  // summary depends on the settings; the other numbers are fixed.
  info.nFirst = m_pBeautifySettings->m_bUntouched ? 1 : 0;
  info.nSecond = 1;
  info.nThird = 0;
  info.nFourth = 1;
  info.nFifth = 1;
  info.strFirst = m_pBeautifySettings->GetSummary();
  return info;
}
