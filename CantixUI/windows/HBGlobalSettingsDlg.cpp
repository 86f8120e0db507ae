/*
 * Runs a settings window with a live, a video and an audio page on one process-wide instance.
 * Clicks and posted messages enter through OnPreMessage, while combo boxes and sliders go through
 * the event helper to small adapters and on to the Chosen and Moved methods, which drive the
 * device object and store the choice in the status manager. Device callbacks only post messages to
 * the window, and HandleUserMsg does the work there. FillDeviceLists must run before FillCombos,
 * because a combo index is used as a position in the device vectors. Create unlocks the pages
 * last, and SelectTab does nothing until then.
 */
#include "HBGlobalSettingsDlg.h"

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixHBWrapper/UtilHB.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <Common/NVString.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/file.h>
#include <win/gdi.h>
#include <win/shell.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "CustomHead/FileDialog.h"
#include "Record/RecordUiHelpers.h"

namespace {

constexpr const wchar_t* kSource = L"windows\\HBGlobalSettingsDlg";
constexpr const wchar_t* kTabNormal = L"platformres:GlobalSettings\\btn_normal_bg.png";
constexpr const wchar_t* kTabSelected = L"platformres:GlobalSettings\\btn_selected_bg.png";
// The tab buttons, in the order of m_tabs, and their pages.
constexpr const wchar_t* kTabNames[3] = {L"BtnLiveSettings", L"BtnVideoSettings", L"BtnAudioSettings"};

// Gives -1 when there is no data or the key leaves the value unset; the combo handlers reject that
// as an index.
int IntOf(INVData* data, const wchar_t* key) {
  INT value = -1;
  if (data)
    data->GetInt(key, &value);
  return value;
}

// The platform's picture library tells these apart by their first bytes; only the three the editor takes pass.
bool StartsWith(const std::vector<char>& bytes, std::initializer_list<unsigned char> sig) {
  // Checked first so the loop never reads past the end; an empty file fails here.
  if (bytes.size() < sig.size())
    return false;
  size_t i = 0;
  // The cast matters where char is signed: a byte 0xFF would otherwise compare as -1 and never
  // match 255.
  for (unsigned char c : sig)
    if (static_cast<unsigned char>(bytes[i++]) != c)
      return false;
  return true;
}

}  // namespace

// The order is part of the stored setting: entry i is saved as kFirstReverb + i, so moving a name
// changes what saved values select.
const wchar_t* const CHBGlobalSettingsDlg::kReverbNames[8] = {L"录音棚(原声)", L"KTV",  L"温暖",   L"磁性",
                                                              L"空灵",         L"悠远", L"3D迷幻", L"老唱片"};

CHBGlobalSettingsDlg* CHBGlobalSettingsDlg::GetInstance() {
  static auto* instance = new CHBGlobalSettingsDlg;  // lives until the process ends
  return instance;
}

// The default box looks up the main window at each call, not now, since no window exists yet at
// construction.
CHBGlobalSettingsDlg::CHBGlobalSettingsDlg()
    : m_messageBox([this](const wchar_t* text, const wchar_t* caption, unsigned type) {
        return HBMessageBox(GetHMainWindow(), text, caption, type, L"", L"", L"", -1);
      }) {}

CHBGlobalSettingsDlg::~CHBGlobalSettingsDlg() {
  if (IsWindow())
    CPWHBWindow::Destroy();
}

// Builds the window, binds its elements, loads the stored settings and only then opens the audio
// page. A missing element ends the method at that point, so the later steps, such as registering
// as device observer and clearing m_bPageLock, do not run.
void CHBGlobalSettingsDlg::Create(HWND parent) {
  if (IsWindow()) {
    melodex::WriteLog(melodex::kLogError, L"CRecordSongDlg::Create(), m_pWnd not null.");
    return;
  }
  StatusMgr();
  CreateByXtml(parent, kLayout);
  if (!IsWindow()) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pWnd");
    return;
  }
  ModifyStyle(0x40010000, WS_POPUP, 0);
  // A tool window gets no taskbar button and is left out of Alt+Tab.
  ModifyStyleEx(0, WS_EX_TOOLWINDOW, 0);
  // These two are looked up just to check that the layout has them; the references go away when
  // the method returns.
  CComPtr<IHBFrame> vmr, render;
  if (!recordui::BindFrame(m_pWnd, kSource, L"Frame_AudioDevice", m_pAudioFrame, L"m_pAudioTestFrame") ||
      !recordui::BindFrame(m_pWnd, kSource, L"Frame_VideoDevice", m_pVideoFrame, L"m_pVideoTestFrame") ||
      !recordui::BindFrame(m_pWnd, kSource, L"frame_VMR", vmr, L"m_pVMRFrame"))
    return;
  for (int i = 0; i < 3; ++i)
    if (!Util::HB::GetElementByName<IHBButton>(m_pWnd, kTabNames[i], m_tabs[i]) || !m_tabs[i]) {
      hbwrapper::LogAssert(kSource, __LINE__, kTabNames[i]);
      return;
    }
  if (!recordui::BindFrame(m_pWnd, kSource, L"liveSettingsFrame", m_pLiveFrame, L"m_pLiveSettingsFrame"))
    return;
  if (!Util::HB::GetElementByName<IHBEdit>(m_pWnd, L"EditLiveShowTheme", m_pThemeEdit) || !m_pThemeEdit) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_EditLiveShowTheme");
    return;
  }
  if (!Util::HB::GetElementByName<IHBImageStatic>(m_pWnd, L"CoverImage", m_pCoverImage) || !m_pCoverImage) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_CoverImage");
    return;
  }
  CComPtr<IHBFrame> button;
  // Only the presence of these buttons is checked. Their clicks are recognised later by element
  // name in OnButtonClick.
  for (const wchar_t* name : {L"BtnTakePhoto", L"BtnUploadPhoto", L"BtnSaveLiveSettings"}) {
    button.Release();
    if (!recordui::BindFrame(m_pWnd, kSource, name, button, name))
      return;
  }
  if (!recordui::BindFrame(m_pWnd, kSource, L"frame_VideoRender", render, L"m_pVideoRenderFrame") ||
      !recordui::BindWrapper(m_pWnd, kSource, L"Combo2_CaptureDevice", m_ComboCapture, L"m_ComboCapture") ||
      !recordui::BindWrapper(m_pWnd, kSource, L"Combo2_CaptureFilter", m_ComboFilter, L"m_ComboFilter") ||
      !recordui::BindWrapper(m_pWnd, kSource, L"Slider_CaptureVol", m_SliderCaptureVol, L"m_SliderCaptureVol") ||
      !recordui::BindWrapper(m_pWnd, kSource, L"Slider_CaptureDec", m_SliderCaptureDec, L"m_SliderCaptureDec") ||
      !recordui::BindWrapper(m_pWnd, kSource, L"Combo2_RenderDevice", m_ComboRender, L"m_ComboRender") ||
      !recordui::BindWrapper(m_pWnd, kSource, L"Slider_RenderVol", m_SliderRenderVol, L"m_SliderRenderVol") ||
      !recordui::BindWrapper(m_pWnd, kSource, L"Slider_RenderDec", m_SliderRenderDec, L"m_SliderRenderDec") ||
      !recordui::BindWrapper(m_pWnd, kSource, L"Combo2_VideoCaptureDevice", m_ComboCamera, L"m_ComboCamera"))
    return;
  button.Release();
  if (!recordui::BindFrame(m_pWnd, kSource, L"BtnClose", button, L"m_BtnClose"))
    return;
  for (CPWHBComboBox2* combo : {&m_ComboCapture, &m_ComboFilter, &m_ComboRender, &m_ComboCamera})
    combo->SetItemHeight(25);
  for (const wchar_t* name : kReverbNames)
    m_ComboFilter.AddItem(name);
  // Volume positions are percent of a factor, so 200 stands for 2.0, twice the normal level.
  m_SliderCaptureVol.SetRange(0, 200);
  m_SliderRenderVol.SetRange(0, 200);
  m_SliderCaptureDec.SetRange(0, 100);
  m_SliderRenderDec.SetRange(0, 100);
  // The two Dec sliders serve as level meters: HandleUserMsg moves them, and disabling them keeps
  // the user from doing so.
  m_SliderCaptureDec.Enable(FALSE);
  m_SliderRenderDec.Enable(FALSE);

  UserLoginInfo login;
  if (IStatusMgrHost* mgr = StatusMgr())
    mgr->get_UserLoginInfo(&login);
  CStringW theme;
  theme.Format(L"%s的直播间", login.strFullNick.GetString());
  m_pThemeEdit->put_Text(theme);
  m_pThemeEdit->put_TextColor(0xFFFFFFFF);
  // The cover: the picture of the login uid in the client's temporary folder, else the layout's own.
  CStringW cover = CantixDataMgr::GetInstance()->GetTempPath() + CStringW(login.strLoginUid) + L".png";
  if (login.strLoginUid.IsEmpty() || !PathFileExistsW(cover.GetString()))
    melodex::WriteLog(melodex::kLogInfo,
                      L"[HBSetThemeAndCoverWnd] Download pic failed, use default pic，pic_path = %s",
                      cover.GetString());
  else
    ShowCover(cover);

  // Needs the combos and sliders bound above, because it hooks their events and skips any that is
  // null.
  InitializeListaner();
  // Set before SetObserver, since the device callbacks post to this handle and may start as soon
  // as the observer is registered.
  m_hSelf = GetHMainWindow();
  if (ICantixDevice* device = Device()) {
    device->SetObserver(this);
    m_bObserving = true;
  }
  FillDeviceLists();
  FillCombos();
  m_bPageLock = false;
  SelectTab(L"BtnAudioSettings");
}

HRESULT CHBGlobalSettingsDlg::OnDevicesChanged() {
  // Timers belong to the UI thread: the change is handed over and the timer armed there.
  ::PostMessageW(m_hSelf.load(), kRefreshDevices, 1, 0);
  return S_OK;
}

HRESULT CHBGlobalSettingsDlg::OnMicLevel(int level) {
  int peak = m_nPeakMicLevel.load();
  // Keeps the highest level without a lock. A failed exchange reloads peak: with peak 40 and level
  // 55, if another thread stores 60 first, the loop sees 55 > 60 is false and leaves 60 in place.
  while (level > peak && !m_nPeakMicLevel.compare_exchange_weak(peak, level)) {
  }
  ::PostMessageW(m_hSelf.load(), kMicLevel, WPARAM(level), 0);
  return S_OK;
}

HRESULT CHBGlobalSettingsDlg::OnRenderLevel(int level) {
  ::PostMessageW(m_hSelf.load(), kRenderLevel, WPARAM(level), 0);
  return S_OK;
}

// Makes the timer fire once: it is killed, then a refresh with wParam 0 is posted, which
// HandleUserMsg carries out at once instead of arming the timer again.
STDMETHODIMP CHBGlobalSettingsDlg::OnTimer(UINT id) {
  if (id == 1) {
    KillTimer(L"KILL_TIMER_DEVICECHANGE", 1);
    ::PostMessageW(GetHMainWindow(), kRefreshDevices, 0, 0);
  }
  return 0;
}

// Locks the pages first so that a SelectTab call during teardown changes nothing; a complete
// Create lifts the lock again.
void CHBGlobalSettingsDlg::Destroy() {
  m_bPageLock = true;
  if (IsWindow())
    CPWHBWindow::Destroy();
}

// Sets up two routes: the pre-message hook sees clicks and user messages for the whole window, and
// the event helper ties single controls to their handlers.
void CHBGlobalSettingsDlg::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  m_listener.Create(this);
  m_listener.SetPreMessage(this, &CHBGlobalSettingsDlg::OnPreMessage);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->AddMessageListener(m_listener.get());
  struct Binding {
    IUnknown* element;
    DWORD event;
    HRESULT (CHBGlobalSettingsDlg::*handler)(INVData*);
  };
  // Both volume sliders bind change and drag to the same handler, so the volume follows the thumb
  // while it is still moving.
  for (const Binding& b :
       {Binding{static_cast<IHBComboBox2*>(m_ComboCapture), HBEVT_COMBO_SELCHANGE, &CHBGlobalSettingsDlg::OnMicCombo},
        Binding{static_cast<IHBComboBox2*>(m_ComboFilter), HBEVT_COMBO_SELCHANGE, &CHBGlobalSettingsDlg::OnReverbCombo},
        Binding{static_cast<IHBComboBox2*>(m_ComboRender), HBEVT_COMBO_SELCHANGE, &CHBGlobalSettingsDlg::OnSpeakerCombo},
        Binding{static_cast<IHBComboBox2*>(m_ComboCamera), HBEVT_COMBO_SELCHANGE, &CHBGlobalSettingsDlg::OnCameraCombo},
        Binding{static_cast<IHBSlider*>(m_SliderCaptureVol), HBEVT_SLIDER_CHANGE, &CHBGlobalSettingsDlg::OnMicSlider},
        Binding{static_cast<IHBSlider*>(m_SliderCaptureVol), HBEVT_SLIDER_DRAG, &CHBGlobalSettingsDlg::OnMicSlider},
        Binding{static_cast<IHBSlider*>(m_SliderRenderVol), HBEVT_SLIDER_CHANGE, &CHBGlobalSettingsDlg::OnSpeakerSlider},
        Binding{static_cast<IHBSlider*>(m_SliderRenderVol), HBEVT_SLIDER_DRAG, &CHBGlobalSettingsDlg::OnSpeakerSlider}})
    if (b.element)
      m_eventHelper.AddListener(b.element, b.event, b.handler);
}

// Cuts off incoming calls first, then drops the element references, and lets the base class
// finish. m_pDevice is kept, so the next Create can register with the same device.
HRESULT CHBGlobalSettingsDlg::OnHBEvent_Destroy(INVData* data) {
  m_listener.ClearPreMessage();
  KillTimer(L"KILL_TIMER_DEVICECHANGE", 1);
  // Uses m_pDevice rather than Device(), which could create a device during teardown.
  if (m_bObserving && m_pDevice)
    m_pDevice->RemoveObserver(this);
  m_bObserving = false;
  // Cleared only after the observer is removed: PostMessageW with a null window does not fail but
  // posts to the calling thread's own queue.
  m_hSelf = nullptr;
  m_pAudioFrame.Release();
  m_pVideoFrame.Release();
  m_pLiveFrame.Release();
  for (auto& tab : m_tabs)
    tab.Release();
  m_pThemeEdit.Release();
  m_pCoverImage.Release();
  for (CPWHBComboBox2* combo : {&m_ComboCapture, &m_ComboFilter, &m_ComboRender, &m_ComboCamera})
    combo->Release();
  for (CPWHBSlider* slider : {&m_SliderCaptureVol, &m_SliderCaptureDec, &m_SliderRenderVol, &m_SliderRenderDec})
    slider->Release();
  m_hOwner = nullptr;
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

// Shows the stored choices in the controls. Without a status manager, the defaults apply: no
// chosen device, the first reverb and volume 0.8.
void CHBGlobalSettingsDlg::FillCombos() {
  IStatusMgrHost* mgr = StatusMgr();
  CString micId, speakerId, cameraId;
  int filter = kFirstReverb;
  float micVolume = 0.8f, speakerVolume = 0.8f;
  if (mgr) {
    mgr->get_AudioCaptureDeviceID(&micId);
    mgr->get_AudioRenderDeviceID(&speakerId);
    mgr->get_VideoCaptureDeviceID(&cameraId);
    mgr->get_AudioCaptureFilter(&filter);
    mgr->get_AudioCaptureVolumn(&micVolume);
    mgr->get_BkgMusicVolumn(&speakerVolume);
  }
  // first is the number of fixed entries ahead of the devices, 1 for the camera's disable entry.
  // With cameras A and B and B stored, i is 1 and entry 2 is selected.
  auto fill = [](CPWHBComboBox2& combo, const CantixDeviceList& devices, const CString& chosen, int first) {
    combo.Clear();
    if (first)
      combo.AddItem(L"禁用");
    // Fallback when the stored id is not in the list: the disable entry for cameras, the first
    // device for the others, or no selection if there are none.
    int selected = first ? 0 : (devices.empty() ? -1 : 0);
    for (size_t i = 0; i < devices.size(); ++i) {
      combo.AddItem(devices[i].second.c_str());
      if (chosen == devices[i].first.c_str())
        selected = int(i) + first;
    }
    if (selected >= 0)
      combo.SetCurSel(selected);
  };
  fill(m_ComboCapture, m_mics, micId, 0);
  fill(m_ComboRender, m_speakers, speakerId, 0);
  fill(m_ComboCamera, m_cameras, cameraId, 1);
  // A stored value outside the table leaves the combo's selection untouched.
  if (filter >= kFirstReverb && filter < kFirstReverb + int(std::size(kReverbNames)))
    m_ComboFilter.SetCurSel(filter - kFirstReverb);
  // Adding 0.5 rounds to the nearest position, as the int cast alone cuts off: 0.567 gives 57, not
  // 56.
  m_SliderCaptureVol.SetPos(int(micVolume * 100 + 0.5f));
  m_SliderRenderVol.SetPos(int(speakerVolume * 100 + 0.5f));
}

// The path is kept even without an image element, because SaveLiveSettings writes it to the login
// info.
void CHBGlobalSettingsDlg::ShowCover(const CStringW& path) {
  m_strCoverPath = path;
  if (m_pCoverImage)
    m_pCoverImage->put_ImageFile(path);
}

HRESULT CHBGlobalSettingsDlg::OnMicCombo(INVData* data) {
  OnMicrophoneChosen(IntOf(data, L"nIndex"));
  return S_OK;
}
HRESULT CHBGlobalSettingsDlg::OnReverbCombo(INVData* data) {
  OnReverbChosen(IntOf(data, L"nIndex"));
  return S_OK;
}
HRESULT CHBGlobalSettingsDlg::OnSpeakerCombo(INVData* data) {
  OnSpeakerChosen(IntOf(data, L"nIndex"));
  return S_OK;
}
HRESULT CHBGlobalSettingsDlg::OnCameraCombo(INVData* data) {
  OnCameraChosen(IntOf(data, L"nIndex"));
  return S_OK;
}
HRESULT CHBGlobalSettingsDlg::OnMicSlider(INVData* data) {
  OnMicVolumeMoved(IntOf(data, L"nPos"));
  return S_OK;
}
HRESULT CHBGlobalSettingsDlg::OnSpeakerSlider(INVData* data) {
  OnSpeakerVolumeMoved(IntOf(data, L"nPos"));
  return S_OK;
}

// A user message arrives wrapped: p1 holds the message number and p2 its wParam. Clicks without a
// target are ignored.
HRESULT CHBGlobalSettingsDlg::OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg) {
    hbwrapper::LogAssert(kSource, __LINE__, L"NULL != pArg");
    return E_FAIL;
  }
  if (arg->uMsg == HBMSG_CLICK && target) {
    OnButtonClick(Util::HB::ElementName(target));
  } else if (arg->uMsg == HBMSG_USER) {
    HandleUserMsg(UINT(arg->p1), WPARAM(arg->p2));
  }
  return S_OK;
}

void CHBGlobalSettingsDlg::OnButtonClick(const CStringW& name) {
  for (const wchar_t* tab : kTabNames)
    if (name == tab) {
      SelectTab(name);
      return;
    }
  if (name == L"BtnClose") {
    // Ends all three tests before closing, so no microphone, speaker or camera test outlives the
    // visible window.
    if (ICantixDevice* device = Device()) {
      device->StopMicTest();
      device->StopRenderTest();
      device->StopVideoTest();
    }
    CloseWindow();
  } else if (name == L"BtnEnableEarBack") {
    OnEarBackClick();
    // The box shows the stored switch, not its own toggle.
    int on = 0;
    if (IStatusMgrHost* mgr = StatusMgr())
      mgr->get_EnableEarBack(&on);
    CComPtr<IHBCheckButton> check;
    if (Util::HB::GetElementByName<IHBCheckButton>(m_pWnd, L"BtnEnableEarBack", check) && check)
      check->put_Checked(on);
  } else if (name == L"BtnSaveLiveSettings") {
    CComBSTR text;
    if (m_pThemeEdit)
      m_pThemeEdit->get_Text(&text);
    // The theme is read from the edit box only at this point; a null text becomes an empty one,
    // which SaveLiveSettings turns down if it is still empty there.
    SetTheme(CStringW(text.m_str ? text.m_str : L""));
    SaveLiveSettings();
  } else if (name == L"BtnTakePhoto") {
    OnTakePhoto();
  } else if (name == L"BtnUploadPhoto") {
    melodex::WriteLog(melodex::kLogInfo, L"HBSetThemeAndCoverWnd::OnButtonClick(), BtnUploadPhoto");
    // The file dialog waits for the user on the worker; the picture is checked back here.
    HWND self = GetHMainWindow();
    // The chooser and window handle are copied so that the worker never touches the dialog object.
    // A chooser that is set replaces the file dialog.
    FileChooser choose = m_chooseFile;
    if (!choose)
      choose = [self] {
        CNVFileDialog dialog(L"图片文件(*.jpg;*.jpeg;*.png;*.bmp)|*.jpg;*.jpeg;*.png;*.bmp|", self);
        // Any result other than OK becomes an empty path, and the worker then posts nothing.
        return dialog.DoModal() == 1 ? dialog.GetPathName() : CStringW();
      };
    BoostAsyncThread::GetInstance()->Post([choose, self] {
      CStringW path = choose ? choose() : CStringW();
      if (path.IsEmpty())
        return;
      // The string travels as a raw pointer in wParam. HandleUserMsg takes ownership of it; if the
      // post fails nobody will, so it is deleted here.
      auto* picked = new CStringW(path);
      if (!::PostMessageW(self, kCoverPicked, WPARAM(picked), 0))
        delete picked;
    });
  }
}

void CHBGlobalSettingsDlg::HandleUserMsg(UINT msg, WPARAM wParam) {
  if (msg == kMicTestResult) {
    OnMicTestResult(SUCCEEDED(HRESULT(wParam)));
  } else if (msg == kMicLevel) {
    m_SliderCaptureDec.SetPos(int(wParam));
  } else if (msg == kRenderLevel) {
    m_SliderRenderDec.SetPos(int(wParam));
  } else if (msg == kRefreshDevices) {
    if (wParam == 1) {
      // Several changes within 500 ms refresh once.
      KillTimer(L"KILL_TIMER_DEVICECHANGE", 1);
      SetTimer(L"DeviceChange Timer", 1, 500);
    } else {
      // Lists first, then combos, so that the entries shown match the vectors the handlers index.
      FillDeviceLists();
      FillCombos();
    }
  } else if (msg == kCoverPicked) {
    // Takes over the string allocated by the worker and frees it on every way out.
    std::unique_ptr<CStringW> path(reinterpret_cast<CStringW*>(wParam));
    if (path)
      PickCoverImage(*path);
  }
}

// Opens the window for an owner, creating it on first use. A window already visible keeps its
// place and page; only its device lists and controls are refreshed.
void CHBGlobalSettingsDlg::AttachLivePreview(HWND owner, int liveMode, int context) {
  m_nShowContext = context;
  m_hOwner = owner;
  m_nLiveMode = liveMode;
  if (liveMode == 1)
    // The live camera manager belongs to the live rooms, which are not built yet: no preview frames come.
    melodex::WriteLog(melodex::kLogInfo, L"CLiveAideMng::RegPreviewVideoReceiver()");
  if (!IsWindow())
    Create(owner);
  // Create reports no result, so a second look at the window tells whether it worked.
  if (!IsWindow())
    return;
  if (GetHidden()) {
    CenterWindow(GetHMainWindow(), nullptr);
    // Of the contexts 0 to 5, only 3 stays on the page selected before.
    if (context == 0 || context == 1 || context == 2 || context == 4 || context == 5)
      SelectTab(L"BtnVideoSettings");
    ShowWindow(SW_SHOW);
  }
  FillDeviceLists();
  FillCombos();
  DoModal(1);
}

// Fetched on first use and cached. A null result is not remembered as final: the next call asks
// again, and callers must check for null.
IStatusMgrHost* CHBGlobalSettingsDlg::StatusMgr() {
  if (!m_pStatusMgrHost)
    m_pStatusMgrHost =
        static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  return m_pStatusMgrHost;
}

// Creates the device on first use. A failed attempt resets the pointer to null, so later calls try
// again.
ICantixDevice* CHBGlobalSettingsDlg::Device() {
  if (!m_pDevice && !CreateCantixDevice(&m_pDevice))
    m_pDevice = nullptr;
  return m_pDevice;
}

// With no box handler the answer is 2, which OnEarBackClick treats as a refusal.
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

// Hides all pages, then shows the one that belongs to the button. The part after the window check
// also runs without a window, so tests are stopped and m_page is set either way.
void CHBGlobalSettingsDlg::SelectTab(const CStringW& button) {
  if (m_bPageLock)
    return;
  if (IsWindow()) {
    for (IHBFrame* page : {m_pAudioFrame.p, m_pVideoFrame.p, m_pLiveFrame.p})
      if (page)
        page->put_Hidden(TRUE);
    for (int i = 0; i < 3; ++i) {
      if (!m_tabs[i])
        continue;
      // One texture serves all three states, so a selected tab does not change its look under the
      // mouse.
      const wchar_t* texture = button == kTabNames[i] ? kTabSelected : kTabNormal;
      m_tabs[i]->put_NormalTexture(texture);
      m_tabs[i]->put_HoverTexture(texture);
      m_tabs[i]->put_PressedTexture(texture);
    }
    IHBFrame* shown = button == L"BtnAudioSettings"   ? m_pAudioFrame.p
                      : button == L"BtnVideoSettings" ? m_pVideoFrame.p
                      : button == L"BtnLiveSettings"  ? m_pLiveFrame.p
                                                      : nullptr;
    if (shown)
      shown->put_Hidden(FALSE);
  }
  ICantixDevice* device = Device();
  if (button == L"BtnAudioSettings") {
    if (device) {
      device->StopMicTest();
      device->StopRenderTest();
      device->StopVideoTest();
    }
    m_page = kAudioPage;
  } else if (button == L"BtnVideoSettings") {
    // The only page that leaves a running camera test alone, as this is where its picture belongs.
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

// Only starts a test; nothing is stored yet. The index is remembered beforehand because
// OnMicTestResult uses it to save the device once the test succeeds.
void CHBGlobalSettingsDlg::OnMicrophoneChosen(int index) {
  if (index < 0 || size_t(index) >= m_mics.size())
    return;
  m_nChosenMic = index;
  if (ICantixDevice* device = Device()) {
    device->StopMicTest();
    device->StartMicTest(m_mics[index].first.c_str());
  }
}

// Success stores the chosen microphone and applies the saved volume. A failure clears the stored
// one and tells the user; a success with nothing chosen clears it silently.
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

// Turns the table index into the stored number; FillCombos subtracts kFirstReverb again to find
// the entry.
void CHBGlobalSettingsDlg::OnReverbChosen(int index) {
  if (index < 0 || index >= int(std::size(kReverbNames)))
    return;
  if (ICantixDevice* device = Device())
    device->SetReverbType(kFirstReverb + index);
  if (IStatusMgrHost* mgr = StatusMgr())
    mgr->put_AudioCaptureFilter(kFirstReverb + index);
}

// Position 150 becomes the factor 1.5, which is applied at once and also stored, so FillCombos
// puts the slider back at 150.
void CHBGlobalSettingsDlg::OnMicVolumeMoved(int position) {
  float volume = float(position) / 100.0f;
  if (ICantixDevice* device = Device())
    device->SetMicVolume(volume);
  if (IStatusMgrHost* mgr = StatusMgr())
    mgr->put_AudioCaptureVolumn(volume);
}

// Unlike the microphone, a speaker is stored without a test; a render test still running is
// stopped first.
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

// The speaker volume is kept as the background music volume, the same value FillCombos reads for
// this slider.
void CHBGlobalSettingsDlg::OnSpeakerVolumeMoved(int position) {
  float volume = float(position) / 100.0f;
  if (ICantixDevice* device = Device())
    device->SetRenderVolume(volume);
  if (IStatusMgrHost* mgr = StatusMgr())
    mgr->put_BkgMusicVolumn(volume);
}

void CHBGlobalSettingsDlg::OnCameraChosen(int comboIndex) {
  // An index equal to the size is valid because entry 0 means disabled: two cameras give 0 to 2,
  // and 2 is the second camera. With no cameras even entry 0 is ignored, so the stored camera
  // stays.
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
  // Starting the preview doubles as the check: the camera is stored only if it opens, and the
  // preview then keeps running.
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
  // This code is treated as a busy camera. If the busy camera is the stored one, the program
  // itself is taken to be using it and the setting is kept; any other failure clears the setting.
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

// Flips the stored switch. Turning it off asks nothing; turning it on shows a hint or, on a weaker
// machine, a question, and the answer 2 leaves it off.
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

// Cuts text to max units, where a whole [em]...[/em] group counts as one and is never split. For
// "ab[em]e1[/em]cd" and max 3, a and b make 2, the group makes 3 and moves i to 13, so
// "ab[em]e1[/em]" is returned.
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
    // An opening tag without its closing one also lands here and is counted character by
    // character.
    ++i;
    ++count;
  }
  return text.Left(i);
}

// Only the cover path goes into the login info; the trimmed theme and its shortened form stay in
// members. A theme of nothing but spaces is refused before anything changes.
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
  // The whole record is read first and then written back, so its other fields keep their values.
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

// Judges a file by its content, not its extension. The checks run from cheap to costly: size,
// first bytes, then a real decode.
CHBGlobalSettingsDlg::CoverCheck CHBGlobalSettingsDlg::CheckCoverImage(const CStringW& path) {
  std::string file = win::ToNativePath(path.GetString());
  // Opening at the end lets tellg give the file size; the read below therefore needs the seek back
  // to 0.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in)
    return kCoverUnreadable;
  std::streamoff size = in.tellg();
  if (size < 0)
    return kCoverUnreadable;
  // Tested before the buffer is allocated, so a huge file costs no memory. A file of exactly
  // kMaxCoverBytes passes.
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

// Returns 0 for an accepted picture and also for an empty path, and -1 once the user has been told
// why the file was refused.
int CHBGlobalSettingsDlg::PickCoverImage(const CStringW& path) {
  if (path.IsEmpty())
    return 0;
  // Set before the check, so it names the last file picked even if that one is refused.
  m_strPickedPath = path;
  switch (CheckCoverImage(path)) {
    case kCoverOk:
      OnCoverPicked();
      return 0;
    case kCoverTooLarge:
      Box(L"上传图片超过了10M，请重新选择图片上传", L"错误", 0);
      return -1;
    // Unreadable and unsupported files share one message.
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
