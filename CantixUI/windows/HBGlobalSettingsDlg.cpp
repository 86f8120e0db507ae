#include "HBGlobalSettingsDlg.h"

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <Common/NVString.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/file.h>
#include <win/gdi.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr const wchar_t* kSource = L"windows\\HBGlobalSettingsDlg";

// The platform's picture library tells these apart by their first bytes; only the three the editor takes pass.
bool StartsWith(const std::vector<char>& bytes, std::initializer_list<unsigned char> sig) {
  if (bytes.size() < sig.size())
    return false;
  size_t i = 0;
  for (unsigned char c : sig)
    if (static_cast<unsigned char>(bytes[i++]) != c)
      return false;
  return true;
}

}  // namespace

const wchar_t* const CHBGlobalSettingsDlg::kReverbNames[8] = {L"录音棚(原声)", L"KTV",  L"温暖",   L"磁性",
                                                              L"空灵",         L"悠远", L"3D迷幻", L"老唱片"};

CHBGlobalSettingsDlg* CHBGlobalSettingsDlg::GetInstance() {
  static auto* instance = new CHBGlobalSettingsDlg;  // lives until the process ends
  return instance;
}

CHBGlobalSettingsDlg::CHBGlobalSettingsDlg()
    : m_messageBox([](const wchar_t* text, const wchar_t* caption, unsigned type) {
        return HBMessageBox(nullptr, text, caption, type, L"", L"", L"", -1);
      }) {}

IStatusMgrHost* CHBGlobalSettingsDlg::StatusMgr() {
  if (!m_pStatusMgrHost)
    m_pStatusMgrHost =
        static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  return m_pStatusMgrHost;
}

ICantixDevice* CHBGlobalSettingsDlg::Device() {
  if (!m_pDevice && !CreateCantixDevice(&m_pDevice))
    m_pDevice = nullptr;
  return m_pDevice;
}

unsigned CHBGlobalSettingsDlg::Box(const wchar_t* text, const wchar_t* caption, unsigned type) {
  return m_messageBox ? m_messageBox(text, caption, type) : 2;
}

void CHBGlobalSettingsDlg::FillDeviceLists() {
  m_mics.clear();
  m_speakers.clear();
  m_cameras.clear();
  if (ICantixDevice* device = Device()) {
    device->GetAudioCaptureDevices(&m_mics);
    device->GetAudioRenderDevices(&m_speakers);
    device->GetVideoCaptureDevices(&m_cameras);
  }
}

void CHBGlobalSettingsDlg::SelectTab(const CStringW& button) {
  ICantixDevice* device = Device();
  if (button == L"BtnAudioSettings") {
    if (device) {
      device->StopMicTest();
      device->StopRenderTest();
      device->StopVideoTest();
    }
    m_page = kAudioPage;
  } else if (button == L"BtnVideoSettings") {
    if (device) {
      device->StopMicTest();
      device->StopRenderTest();
    }
    m_page = kVideoPage;
  } else if (button == L"BtnLiveSettings") {
    if (device) {
      device->StopMicTest();
      device->StopRenderTest();
      device->StopVideoTest();
    }
    m_page = kLivePage;
  }
}

void CHBGlobalSettingsDlg::OnMicrophoneChosen(int index) {
  if (index < 0 || size_t(index) >= m_mics.size())
    return;
  m_nChosenMic = index;
  if (ICantixDevice* device = Device()) {
    device->StopMicTest();
    device->StartMicTest(m_mics[index].first.c_str());
  }
}

void CHBGlobalSettingsDlg::OnMicTestResult(bool ok) {
  IStatusMgrHost* mgr = StatusMgr();
  if (!ok || m_nChosenMic < 0) {
    if (mgr) {
      mgr->put_AudioCaptureDeviceID(L"");
      mgr->put_AudioCaptureDeviceName(L"");
    }
    if (!ok)
      Box(L"麦克风无法使用", L"失败", 0);
    return;
  }
  float volume = 0.8f;
  if (mgr) {
    mgr->put_AudioCaptureDeviceID(m_mics[m_nChosenMic].first.c_str());
    mgr->put_AudioCaptureDeviceName(m_mics[m_nChosenMic].second.c_str());
    mgr->get_AudioCaptureVolumn(&volume);
  }
  if (ICantixDevice* device = Device())
    device->SetMicVolume(volume);
}

void CHBGlobalSettingsDlg::OnReverbChosen(int index) {
  if (index < 0 || index >= int(std::size(kReverbNames)))
    return;
  if (ICantixDevice* device = Device())
    device->SetReverbType(kFirstReverb + index);
  if (IStatusMgrHost* mgr = StatusMgr())
    mgr->put_AudioCaptureFilter(kFirstReverb + index);
}

void CHBGlobalSettingsDlg::OnMicVolumeMoved(int position) {
  float volume = float(position) / 100.0f;
  if (ICantixDevice* device = Device())
    device->SetMicVolume(volume);
  if (IStatusMgrHost* mgr = StatusMgr())
    mgr->put_AudioCaptureVolumn(volume);
}

void CHBGlobalSettingsDlg::OnSpeakerChosen(int index) {
  if (index < 0 || size_t(index) >= m_speakers.size())
    return;
  if (ICantixDevice* device = Device())
    device->StopRenderTest();
  if (IStatusMgrHost* mgr = StatusMgr()) {
    mgr->put_AudioRenderDeviceID(m_speakers[index].first.c_str());
    mgr->put_AudioRenderDeviceName(m_speakers[index].second.c_str());
  }
}

void CHBGlobalSettingsDlg::OnSpeakerVolumeMoved(int position) {
  float volume = float(position) / 100.0f;
  if (ICantixDevice* device = Device())
    device->SetRenderVolume(volume);
  if (IStatusMgrHost* mgr = StatusMgr())
    mgr->put_BkgMusicVolumn(volume);
}

void CHBGlobalSettingsDlg::OnCameraChosen(int comboIndex) {
  if (m_cameras.empty() || comboIndex < 0 || size_t(comboIndex) > m_cameras.size())
    return;
  ICantixDevice* device = Device();
  IStatusMgrHost* mgr = StatusMgr();
  if (comboIndex == 0) {
    if (device)
      device->StopVideoTest();
    if (mgr) {
      mgr->put_VideoCaptureDeviceID(L"");
      mgr->put_VideoCaptureDeviceName(L"");
    }
    return;
  }
  const auto& camera = m_cameras[comboIndex - 1];
  if (!device)
    return;
  HRESULT hr = device->StartVideoTest(camera.first.c_str());
  if (SUCCEEDED(hr)) {
    if (mgr) {
      mgr->put_VideoCaptureDeviceID(camera.first.c_str());
      mgr->put_VideoCaptureDeviceName(camera.second.c_str());
    }
    return;
  }
  CString inUse;
  if (mgr)
    mgr->get_VideoCaptureDeviceID(&inUse);
  if (hr == HRESULT(0x800705AA) && inUse == camera.first.c_str()) {
    Box(L"Vocora正在使用此摄像头，无需设置", L"提示", 0);
    return;
  }
  if (mgr) {
    mgr->put_VideoCaptureDeviceID(L"");
    mgr->put_VideoCaptureDeviceName(L"");
  }
  Box(hr == HRESULT(0x800705AA) ? L"摄像头被占用，请确认摄像头设备可用后再重试"
                                : L"摄像头无法使用，请确认摄像头设备可用后再重试",
      L"失败", 0);
}

void CHBGlobalSettingsDlg::OnEarBackClick() {
  IStatusMgrHost* mgr = StatusMgr();
  if (!mgr)
    return;
  int on = 0;
  mgr->get_EnableEarBack(&on);
  on = !on;
  if (on) {
    unsigned answer = IsPowerfulMachineOnMains()
                          ? Box(L"插入耳机后打开“听到自己歌声”功能，效果更佳！", L"小提示", 0)
                          : Box(L"您的电脑配置较低，开启返听可能造成伴奏卡顿。是否仍然开启？", L"小提示", 1);
    if (answer == 2)
      on = 0;
  }
  mgr->put_EnableEarBack(on);
  if (ICantixDevice* device = Device())
    device->SetEarBack(on);
}

CStringW CHBGlobalSettingsDlg::TruncateEmoticonText(const CStringW& text, int max) {
  int count = 0, i = 0;
  const int n = text.GetLength();
  while (i < n && count < max) {
    if (text.Mid(i, 4) == L"[em]") {
      int end = text.Find(L"[/em]", i + 4);
      if (end >= 0) {
        i = end + 5;
        ++count;
        continue;
      }
    }
    ++i;
    ++count;
  }
  return text.Left(i);
}

void CHBGlobalSettingsDlg::SaveLiveSettings() {
  CStringW theme = m_strThemeEdit;
  theme.Trim(L' ');
  if (theme.IsEmpty()) {
    Box(L"请输入直播主题。", L"提示", 0);
    return;
  }
  m_strTheme = theme;
  m_strShortTheme = TruncateEmoticonText(theme, kMaxThemeLength);
  IStatusMgrHost* mgr = StatusMgr();
  if (!mgr) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pStatusMgrHost");
    return;
  }
  UserLoginInfo info;
  mgr->get_UserLoginInfo(&info);
  info.strLiveCoverPath = m_strCoverPath;
  mgr->put_UserLoginInfo(info);
  Box(L"直播信息保存成功！", L"提示", 0);
}

void CHBGlobalSettingsDlg::OnTakePhoto() {
  melodex::WriteLog(melodex::kLogInfo, L"HBSetThemeAndCoverWnd::OnButtonClick(), BtnTakePhoto");
  // The snapshot window belongs to the avatar editor, which is not built yet.
  hbwrapper::LogAssert(kSource, __LINE__, L"HBTakePhotoWnd");
}

CHBGlobalSettingsDlg::CoverCheck CHBGlobalSettingsDlg::CheckCoverImage(const CStringW& path) {
  std::string file = win::ToNativePath(path.GetString());
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in)
    return kCoverUnreadable;
  std::streamoff size = in.tellg();
  if (size < 0)
    return kCoverUnreadable;
  if (static_cast<unsigned long long>(size) > kMaxCoverBytes)
    return kCoverTooLarge;
  std::vector<char> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(bytes.data(), size))
    return kCoverUnreadable;
  bool known = StartsWith(bytes, {'B', 'M'}) || StartsWith(bytes, {0xFF, 0xD8, 0xFF}) ||
               StartsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  if (!known)
    return kCoverUnsupported;
  // A file that only starts like a picture is no picture.
  Gdiplus::Bitmap picture(bytes.data(), bytes.size());
  if (picture.GetLastStatus() != Gdiplus::Ok || picture.GetWidth() == 0 || picture.GetHeight() == 0)
    return kCoverUnsupported;
  return kCoverOk;
}

int CHBGlobalSettingsDlg::PickCoverImage(const CStringW& path) {
  if (path.IsEmpty())
    return 0;
  m_strPickedPath = path;
  switch (CheckCoverImage(path)) {
    case kCoverOk:
      OnCoverPicked();
      return 0;
    case kCoverTooLarge:
      Box(L"上传图片超过了10M，请重新选择图片上传", L"错误", 0);
      return -1;
    default:
      Box(NVLoadString(L"platform", L"IDS_PERSONAL_IMAGE_ERRRO_TIP", L"图片格式不正确，请重新选择图片。"),
          NVLoadString(L"platform", L"IDS_PERSONAL_IMAGE_ERRRO_CAPTION", L"错误"), 0);
      return -1;
  }
}

void CHBGlobalSettingsDlg::OnCoverPicked() {
  // The picture editor belongs to the avatar editor, which is not built yet: the cover stays as it was.
  hbwrapper::LogAssert(kSource, __LINE__, L"CEditPersonalImageWnd");
}
