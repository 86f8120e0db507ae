/*
 * Runs the microphone, playback and camera tests of a two-page dialog and writes the chosen
 * devices to the status manager. A microphone or camera choice starts a test whose HRESULT returns
 * as a posted message, and the id is stored only after success; a playback device is stored as
 * soon as it is chosen. Engine threads hand levels and device changes to the UI thread by messages
 * to m_hSelf, while video frames are painted directly. Create comes before ShowWithMode, whose
 * mode decides which window is told on hide and whether a camera is required.
 */
#include "CHBDeviceTestDlg.h"

#include <CantixCommon/ForegroundWindow.h>
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/UtilHB.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>
#include <win/module.h>

#include <memory>
#include <vector>

#include <win/thread.h>

#include "../report/CReportAVCapture.h"
#include "CRecordSongDlg.h"
#include "RecordMessageBox.h"
#include "RecordUiHelpers.h"

namespace {

const wchar_t kFile[] = L"CHBDeviceTestDlg.cpp";
const wchar_t kTag[] = L"CHBDeviceTestDlg";
// The row number plus 10 is the reverb type given to the device and the status manager: row 0 is
// 10, row 7 is 17. Reordering the names changes what stored values select.
const wchar_t* const kReverbNames[8] = {L"录音棚(原声)", L"KTV", L"温暖", L"磁性", L"空灵", L"悠远", L"3D迷幻", L"老唱片"};

int IntOf(INVData* data, const wchar_t* key) {
  int value = 0;
  if (data)
    data->GetInt(key, &value);
  return value;
}

// An empty id counts as listed: RefreshDevices must not treat a device that was never chosen as
// one that was unplugged.
bool Listed(const CantixDeviceList& list, const CStringW& id) {
  if (id.IsEmpty())
    return true;
  for (const auto& device : list)
    if (CStringW(device.first.c_str()) == id)
      return true;
  return false;
}

}  // namespace

CHBDeviceTestDlg* CHBDeviceTestDlg::GetInstance() {
  // Kept until the process ends: engine threads may still call the observer while the process goes down.
  static CHBDeviceTestDlg* dialog = new CHBDeviceTestDlg();
  return dialog;
}

CHBDeviceTestDlg::CHBDeviceTestDlg() {
  m_listener.Create(this);
}

// The observer and the render delegate are taken off before the device is destroyed, so the device
// holds no pointer to this object while it goes down.
CHBDeviceTestDlg::~CHBDeviceTestDlg() {
  m_listener.ClearPreMessage();
  if (m_pDevice) {
    m_pDevice->RemoveObserver(this);
    m_pDevice->RemoveVideoRenderDelegate(this);
    DestroyCantixDevice(m_pDevice);
  }
}

unsigned CHBDeviceTestDlg::Box(const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t* okText) {
  return RecordMessageBox(GetHMainWindow(), text, caption, type, okText);
}

void CHBDeviceTestDlg::Create(HWND parent) {
  if (m_pWnd)
    return;
  CreateByXtml2(parent, L"platformxtml:Cantix.xml|DeviceTestWnd");
  if (!m_pWnd) {
    hbwrapper::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  // Engine callbacks post to this handle, so it is set before SetObserver below makes those
  // callbacks possible.
  m_hSelf = GetHMainWindow();
  ModifyStyle(0x40010000, WS_POPUP, 0);
  // A tool window gets no taskbar button and does not appear in the Alt+Tab list.
  ModifyStyleEx(0, WS_EX_TOOLWINDOW, 0);
  if (!recordui::BindFrame(m_pWnd, kFile, L"Frame_AudioDevice", m_pAudioTestFrame, L"m_pAudioTestFrame") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Frame_VideoDevice", m_pVideoTestFrame, L"m_pVideoTestFrame") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"StaticTitle", m_Title, L"m_Title") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Combo2_CaptureDevice", m_ComboCapture, L"m_ComboCapture"))
    return;
  m_ComboCapture.SetItemHeight(25);
  if (!recordui::BindWrapper(m_pWnd, kFile, L"Combo2_CaptureFilter", m_ComboFilter, L"m_ComboFilter") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Slider_CaptureVol", m_SliderCaptureVol, L"m_SliderCaptureVol") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Slider_CaptureDec", m_SliderCaptureDec, L"m_SliderCaptureDec") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Combo2_RenderDevice", m_ComboRender, L"m_ComboRender") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Slider_RenderVol", m_SliderRenderVol, L"m_SliderRenderVol") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Slider_RenderDec", m_SliderRenderDec, L"m_SliderRenderDec") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Combo2_VideoCaptureDevice", m_ComboCamera, L"m_ComboCamera") ||
      !recordui::BindFrame(m_pWnd, kFile, L"frame_VMR", m_pVMRFrame, L"m_pVMRFrame") ||
      !recordui::BindFrame(m_pWnd, kFile, L"frame_VideoRender", m_pVideoRenderFrame, L"m_pVideoRenderFrame"))
    return;
  m_VideoRender.AttachFrame(m_pVideoRenderFrame);
  if (!recordui::BindFrame(m_pWnd, kFile, L"Btn_Prev", m_BtnPrev, L"m_BtnPrev") || !recordui::BindFrame(m_pWnd, kFile, L"Btn_Next", m_BtnNext, L"m_BtnNext") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnEnableEarBack", m_BtnEnableEarBack, L"m_BtnEnableEarBack") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Btn_Prev_Video", m_BtnPrevVideo, L"m_BtnPrevVideo") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Btn_Next_Video", m_BtnNextVideo, L"m_BtnNextVideo") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Btn_Choice_Audio", m_BtnIgnoreVideoSetting, L"m_BtnIgnoreVideoSetting"))
    return;
  // Volume sliders hold hundredths, so 200 stands for a volume of 2.0. The two Dec sliders are
  // level meters: they are moved by the level messages and have no change listener.
  m_SliderCaptureVol.SetRange(0, 200);
  m_SliderRenderVol.SetRange(0, 200);
  m_SliderCaptureDec.SetRange(0, 100);
  m_SliderRenderDec.SetRange(0, 100);
  for (const wchar_t* name : kReverbNames)
    m_ComboFilter.AddItem(name);
  InitializeListaner();
  // The device outlives the window: after Destroy and a second Create the existing one is used
  // again, with its observer still set.
  if (!m_pDevice) {
    if (CreateCantixDevice(&m_pDevice) && m_pDevice) {
      m_pDevice->SetObserver(this);
      m_pDevice->SetVideoRenderDelegate(this);
    } else {
      m_pDevice = nullptr;
    }
  }
  if (m_pDevice)
    FillDeviceLists();
  m_pStatusMgr = static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(
      GlobalCommonClass::kStatusMgr));
  // Reached only when every control was bound. From here SwitchTestPage may touch the frames,
  // which it uses without null checks.
  m_bPageLock = FALSE;
}

// Combo and volume slider changes arrive through the event helper; button clicks and the posted
// WM_DEVICE_* messages come through the pre-message listener and OnPreMessage.
void CHBDeviceTestDlg::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  if (m_pWnd)
    m_messageHelper.AddMessageListener(m_pWnd, HBMSG_SHOWWINDOW, &CHBDeviceTestDlg::OnHBMsg_ShowWindow);
  m_listener.Create(this);
  m_listener.SetPreMessage(this, &CHBDeviceTestDlg::OnPreMessage);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->AddMessageListener(m_listener.get());
  m_eventHelper.AddListener(static_cast<IHBComboBox2*>(m_ComboCapture), HBEVT_COMBO_SELCHANGE,
                            &CHBDeviceTestDlg::OnMicChosen);
  m_eventHelper.AddListener(static_cast<IHBComboBox2*>(m_ComboFilter), HBEVT_COMBO_SELCHANGE,
                            &CHBDeviceTestDlg::OnReverbChosen);
  m_eventHelper.AddListener(static_cast<IHBComboBox2*>(m_ComboRender), HBEVT_COMBO_SELCHANGE,
                            &CHBDeviceTestDlg::OnRenderChosen);
  m_eventHelper.AddListener(static_cast<IHBComboBox2*>(m_ComboCamera), HBEVT_COMBO_SELCHANGE,
                            &CHBDeviceTestDlg::OnCameraChosen);
  m_eventHelper.AddListener(static_cast<IHBSlider*>(m_SliderCaptureVol), HBEVT_SLIDER_CHANGE,
                            &CHBDeviceTestDlg::OnMicVolume);
  m_eventHelper.AddListener(static_cast<IHBSlider*>(m_SliderRenderVol), HBEVT_SLIDER_CHANGE,
                            &CHBDeviceTestDlg::OnRenderVolume);
}

void CHBDeviceTestDlg::Destroy() {
  // Locks SwitchTestPage until the next complete Create, because a late refresh would otherwise
  // use page frames that are already released.
  m_bPageLock = TRUE;
  if (m_DeviceCheckMsg.IsWindow())
    m_DeviceCheckMsg.CloseWindow();
  if (m_CaptureDBMsg.IsWindow())
    m_CaptureDBMsg.CloseWindow();
  // Cleared before the window goes, so that engine threads stop addressing its handle. The member
  // is atomic because they read it at any time.
  m_hSelf = nullptr;
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->RemoveMessageListener(m_listener.get());
  CPWHBWindow::Destroy();
}

HRESULT CHBDeviceTestDlg::OnHBEvent_Destroy(INVData* data) {
  // The renderer paints into m_pVideoRenderFrame, so it lets go of the frame before the frame is
  // released below.
  m_VideoRender.Detach();
  // CComPtr overloads the & operator to hand out the inner pointer; std::addressof yields the
  // address of the smart pointer itself.
  for (CComPtr<IHBFrame>* e :
       {std::addressof(m_pAudioTestFrame), std::addressof(m_pVideoTestFrame), std::addressof(m_pVMRFrame),
        std::addressof(m_pVideoRenderFrame), std::addressof(m_BtnPrev), std::addressof(m_BtnNext),
        std::addressof(m_BtnEnableEarBack), std::addressof(m_BtnPrevVideo), std::addressof(m_BtnNextVideo),
        std::addressof(m_BtnIgnoreVideoSetting)})
    e->Release();
  m_ComboCapture.Release();
  m_ComboFilter.Release();
  m_ComboRender.Release();
  m_ComboCamera.Release();
  m_SliderCaptureVol.Release();
  m_SliderCaptureDec.Release();
  m_SliderRenderVol.Release();
  m_SliderRenderDec.Release();
  m_Title.Release();
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

int CHBDeviceTestDlg::OnHBHostEvent(long, void*) {
  if (!m_pHost)
    hbwrapper::LogAssert(kFile, __LINE__, L"m_pHost");
  return 0;
}

// ---- engine threads ----------------------------------------------------------------------------------------------

HRESULT CHBDeviceTestDlg::OnDevicesChanged() {
  // Timers belong to the UI thread: the change is handed over as a message and the timer armed there.
  ::PostMessageW(m_hSelf.load(), WM_DEVICE_REFRESH, 1, 0);
  return S_OK;
}

HRESULT CHBDeviceTestDlg::OnMicLevel(int level) {
  int peak = m_nPeakMicLevel.load();
  // Raises the peak without a lock. A failed exchange reloads `peak`, so the loop ends once the
  // stored value is at least `level`: with 30 stored and 45 arriving it becomes 45, but if another
  // thread stores 50 first, 50 stays.
  while (level > peak && !m_nPeakMicLevel.compare_exchange_weak(peak, level)) {
  }
  ::PostMessageW(m_hSelf.load(), WM_DEVICE_MIC_LEVEL, WPARAM(level), 0);
  return S_OK;
}

HRESULT CHBDeviceTestDlg::OnRenderLevel(int level) {
  ::PostMessageW(m_hSelf.load(), WM_DEVICE_RENDER_LEVEL, WPARAM(level), 0);
  return S_OK;
}

HRESULT CHBDeviceTestDlg::InitRenderBuffer(const BITMAPINFOHEADER* header) {
  if (!header)
    return E_POINTER;
  // The renderer gets a local copy, so the caller's header stays unchanged.
  BITMAPINFOHEADER copy = *header;
  m_VideoRender.InitRenderBuffer(copy, TRUE);
  return S_OK;
}

HRESULT CHBDeviceTestDlg::OnVideoFrame(const BYTE* bytes, int length) {
  recordui::PaintUpright(m_VideoRender, bytes, length);
  return S_OK;
}

// ---- showing -----------------------------------------------------------------------------------------------------

void CHBDeviceTestDlg::ShowWithMode(int mode) {
  // Stored before the window is shown, because OnHBMsg_ShowWindow picks its action by the mode.
  // Modes 1, 2 and 3 belong to the record window, 4 and 5 to the owner window.
  m_ShowContext = mode;
  if (!m_pWnd)
    return;
  if (!m_bShown || GetHidden()) {
    CenterWindow(GetHMainWindow(), nullptr);
    // Mode 3 comes from RefreshDevices, which has already switched to the page of the lost device;
    // going to the audio page here would hide a lost camera.
    if (mode != 3)
      SwitchTestPage(TS_Audio, TRUE);
    ShowWindow(SW_SHOW);
    melodex::ShowAndSetForeWnd(GetHMainWindow(), 5);
  }
  if (m_pStatusMgr) {
    // Remembers the camera that was stored when the dialog was opened. OnCameraTestResult compares
    // with it to tell a camera held by this program from one held by another.
    m_pStatusMgr->get_VideoCaptureDeviceID(&m_strCameraInUseId);
    m_pStatusMgr->get_VideoCaptureDeviceName(&m_strCameraInUseName);
  }
  BringToTop();
}

void CHBDeviceTestDlg::BringToTop() {
  if (m_pWnd)
    SetWindowPos(GetHMainWindow(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CHBDeviceTestDlg::HideDlg() {
  if (m_pDevice)
    StopAllDeviceTest();
  m_strCameraInUseId.Empty();
  m_strCameraInUseName.Empty();
  ShowWindow(SW_HIDE);
}

// Polls every 10 ms and blocks the calling thread until the camera open has returned. Callers do
// this before StopVideoTest, so that the device is not stopped while the thread is still opening
// it.
void CHBDeviceTestDlg::WaitCameraThread() {
  while (m_VideoTestThread.GetState() == CBaseThread::kRunning ||
         m_VideoTestThread.GetState() == CBaseThread::kPaused)
    Sleep(10);
}

void CHBDeviceTestDlg::StopAllDeviceTest() {
  if (!m_pDevice)
    melodex::WriteLog(melodex::kLogError, L"CHBDeviceTestDlg::StopAllDeviceTest(), no device object");
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::StopAllDeviceTest()");
  if (m_pDevice) {
    m_pDevice->StopMicTest();
    melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::StopAllDeviceTest(), test 1");
    m_pDevice->StopRenderTest();
  }
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::StopAllDeviceTest(), test 2");
  WaitCameraThread();
  if (m_pDevice) {
    melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::StopAllDeviceTest(), test 3");
    m_pDevice->StopVideoTest();
  }
}

CStringW CHBDeviceTestDlg::GetRenderTestWavPath() {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  CStringW folder(module);
  // The later of the two separators ends the folder: C:\App\Main.exe gives
  // C:\App\Record\RenderTest.wav. Without a separator the index is -1, Left(0) is empty and the
  // path becomes relative.
  const int slash = folder.ReverseFind(L'/') > folder.ReverseFind(L'\\') ? folder.ReverseFind(L'/')
                                                                         : folder.ReverseFind(L'\\');
  folder = folder.Left(slash + 1);
  return folder + L"Record\\RenderTest.wav";
}

HRESULT CHBDeviceTestDlg::OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) {
  const BOOL shown = arg && arg->p1;
  // Acts only on a real change of visibility; a repeated show or hide message neither pauses a
  // take again nor notifies the opener twice.
  if (shown != m_bShown) {
    if (shown) {
      if (m_ShowContext == 1)
        ::PostMessageW(m_hRecordWnd, WM_RECORD_PAUSE_TAKE, 0, 0);
      else if (m_ShowContext == 3)
        ::PostMessageW(m_hRecordWnd, WM_RECORD_STOP_TAKE, 0, 0);
      else if (m_ShowContext == 5)
        SwitchTestPage(TS_Audio, FALSE);
    } else {
      // Stops the wait for the end of the test sound, which would otherwise run out on a hidden
      // dialog.
      KillTimer(kTag, 2);
      if (m_bNotifyOnHide)
        NotifyOpener(WM_RECORD_DEVICES_CHOSEN, 1);
      // OnClose clears the flag to suppress one notification. Setting it again here limits that to
      // a single hide.
      m_bNotifyOnHide = TRUE;
    }
    m_bShown = shown;
  }
  return CPWHBWindow::OnHBMsg_ShowWindow(arg, handled, result, def);
}

void CHBDeviceTestDlg::NotifyOpener(UINT msg, WPARAM wParam) {
  const bool record = m_ShowContext == 1 || m_ShowContext == 2 || m_ShowContext == 3;
  HWND to = record ? m_hRecordWnd : m_hOwnerWnd;
  if (to)
    ::PostMessageW(to, msg, wParam, 0);
}

// ---- pages and lists ---------------------------------------------------------------------------------------------

void CHBDeviceTestDlg::FillDeviceLists() {
  // Lists and combos are rebuilt together, because the choice handlers use the combo row as an
  // index into the list. In each entry `first` is the id and `second` the name shown.
  const struct {
    CantixDeviceList* list;
    CPWHBComboBox2* combo;
    int kind;
  } lists[] = {{&m_vecCapture, &m_ComboCapture, 0}, {&m_vecRender, &m_ComboRender, 1},
               {&m_vecCamera, &m_ComboCamera, 2}};
  for (const auto& l : lists) {
    l.list->clear();
    if (m_pDevice) {
      if (l.kind == 0)
        m_pDevice->GetAudioCaptureDevices(l.list);
      else if (l.kind == 1)
        m_pDevice->GetAudioRenderDevices(l.list);
      else
        m_pDevice->GetVideoCaptureDevices(l.list);
    }
    l.combo->Clear();
    // Row 0 of the camera combo switches the camera off, so camera i sits in row i + 1: the first
    // camera is row 1. The audio combos have no such row.
    if (l.kind == 2)
      l.combo->AddItem(L"禁用");
    for (const auto& device : *l.list)
      l.combo->AddItem(device.second.c_str());
  }
}

// Shows one page and restarts its device choice from the stored ids. `automatic` allows the first
// listed device to be taken when the stored one is not found; without it the combo is left blank
// and the user has to choose.
void CHBDeviceTestDlg::SwitchTestPage(int page, BOOL automatic) {
  if (m_bPageLock)
    return;
  if (page == TS_Audio) {
    m_Title.SetText(L"音频调试");
    m_pAudioTestFrame->put_Hidden(FALSE);
    m_pVideoTestFrame->put_Hidden(TRUE);
    m_pVideoRenderFrame->put_Hidden(TRUE);
    m_BtnPrev->put_Hidden(TRUE);
    m_BtnNext->put_Hidden(FALSE);
    if (CComQIPtr<IHBControl> next{m_BtnNext.p})
      next->put_Text(L"下一步");
    m_BtnPrevVideo->put_Hidden(TRUE);
    m_BtnNextVideo->put_Hidden(TRUE);
    m_BtnIgnoreVideoSetting->put_Hidden(TRUE);
    // Everything stored is read before the ids are emptied further down; reading later would lose
    // the user's previous devices.
    CStringW mic, render;
    int reverb = 10, earBack = 0;
    float micVolume = 0.0f, renderVolume = 0.0f;
    if (m_pStatusMgr) {
      m_pStatusMgr->get_AudioCaptureDeviceID(&mic);
      m_pStatusMgr->get_AudioRenderDeviceID(&render);
      m_pStatusMgr->get_AudioCaptureFilter(&reverb);
      m_pStatusMgr->get_AudioCaptureVolumn(&micVolume);
      m_pStatusMgr->get_BkgMusicVolumn(&renderVolume);
      m_pStatusMgr->get_EnableEarBack(&earBack);
    }
    if (CComQIPtr<IHBCheckButton> check{m_BtnEnableEarBack.p})
      check->put_Checked(earBack);
    if (m_pDevice)
      m_pDevice->SetEarBack(earBack);
    m_pVMRFrame->put_Hidden(TRUE);
    if (m_pStatusMgr) {
      // Both audio ids stay empty until a choice on this page proves good: OnMicTestResult writes
      // the microphone back after a successful test, RenderChosen writes the playback device.
      // Btn_Next relies on this, as an empty id keeps the user on the page.
      m_pStatusMgr->put_AudioCaptureDeviceID(L"");
      m_pStatusMgr->put_AudioCaptureDeviceName(L"");
      m_pStatusMgr->put_AudioRenderDeviceID(L"");
      m_pStatusMgr->put_AudioRenderDeviceName(L"");
    }
    auto select = [&](const CantixDeviceList& list, CPWHBComboBox2& combo, const CStringW& id, void (CHBDeviceTestDlg::*
                                                                                                 chosen)()) {
      int index = -1;
      for (size_t i = 0; i < list.size(); ++i)
        if (CStringW(list[i].first.c_str()) == id)
          index = int(i);
      if (index < 0 && automatic && !list.empty())
        index = 0;
      // With nothing to select, the choice handler is not called, so no test starts and the stored
      // id stays empty.
      if (index < 0) {
        combo.SetText(L"");
        return;
      }
      const int before = combo.GetCurSel();
      combo.SetCurSel(index);
      // The selection callback runs when the selection did not change as well: the test restarts.
      if (before == index || true)
        (this->*chosen)();
    };
    select(m_vecCapture, m_ComboCapture, mic, &CHBDeviceTestDlg::MicChosen);
    select(m_vecRender, m_ComboRender, render, &CHBDeviceTestDlg::RenderChosen);
    // Reverb 12 selects row 2. A stored value outside 10..17 leaves the combo as it is.
    if (reverb >= 10 && reverb <= 17)
      m_ComboFilter.SetCurSel(reverb - 10);
    m_SliderCaptureVol.SetPos(int(micVolume * 100));
    m_SliderRenderVol.SetPos(int(renderVolume * 100));
    if (m_pDevice) {
      m_pDevice->SetMicVolume(micVolume);
      m_pDevice->SetRenderVolume(renderVolume);
    }
  } else {
    // Leaving the audio page cancels the pending end of the test sound; its handler would restart
    // the microphone test.
    KillTimer(kTag, 2);
    m_Title.SetText(L"视频调试");
    m_pAudioTestFrame->put_Hidden(TRUE);
    m_pVideoTestFrame->put_Hidden(FALSE);
    m_BtnPrev->put_Hidden(TRUE);
    m_BtnNext->put_Hidden(TRUE);
    m_BtnPrevVideo->put_Hidden(FALSE);
    m_BtnNextVideo->put_Hidden(FALSE);
    m_BtnIgnoreVideoSetting->put_Hidden(FALSE);
    if (m_pDevice) {
      m_pDevice->StopMicTest();
      m_pDevice->StopRenderTest();
    }
    CStringW camera;
    if (m_pStatusMgr)
      m_pStatusMgr->get_VideoCaptureDeviceID(&camera);
    int index = -1;
    for (size_t i = 0; i < m_vecCamera.size(); ++i)
      if (CStringW(m_vecCamera[i].first.c_str()) == camera)
        index = int(i);
    if (index < 0 && automatic && !m_vecCamera.empty())
      index = 0;
    // No camera to preselect: the stored id is emptied too, so that OnFinish does not accept a
    // camera that is not in the list.
    if (index < 0) {
      if (m_pStatusMgr) {
        m_pStatusMgr->put_VideoCaptureDeviceID(L"");
        m_pStatusMgr->put_VideoCaptureDeviceName(L"");
      }
      m_ComboCamera.SetText(L"");
    } else {
      // The row is set first because CameraChosen reads it back from the combo. List index 1, for
      // example, becomes row 2.
      m_ComboCamera.SetCurSel(index + 1);
      CameraChosen();
    }
  }
  m_testState = page;
}

HRESULT CHBDeviceTestDlg::OnMicChosen(INVData*) {
  MicChosen();
  return S_OK;
}
HRESULT CHBDeviceTestDlg::OnRenderChosen(INVData*) {
  RenderChosen();
  return S_OK;
}
HRESULT CHBDeviceTestDlg::OnCameraChosen(INVData*) {
  CameraChosen();
  return S_OK;
}

// Only starts the test. The id is stored in OnMicTestResult, once the device has opened.
void CHBDeviceTestDlg::MicChosen() {
  const int sel = m_ComboCapture.GetCurSel();
  if (!m_vecCapture.empty() && sel >= 0 && sel < int(m_vecCapture.size()) && m_pDevice)
    StartMicTest(m_vecCapture[sel].first.c_str());
  m_SliderCaptureDec.SetPos(0);
}

HRESULT CHBDeviceTestDlg::OnReverbChosen(INVData* data) {
  // The row comes from the event when there is one, otherwise from the combo. Row 3 is sent and
  // stored as 13; a row outside 0..7 changes nothing.
  const int index = data ? IntOf(data, L"nIndex") : m_ComboFilter.GetCurSel();
  if (index < 0 || index > 7)
    return S_OK;
  if (m_pDevice)
    m_pDevice->SetReverbType(index + 10);
  if (m_pStatusMgr)
    m_pStatusMgr->put_AudioCaptureFilter(index + 10);
  return S_OK;
}

HRESULT CHBDeviceTestDlg::OnMicVolume(INVData* data) {
  // Slider position 150 becomes 1.5. The new volume goes to the running test and to the status
  // manager at once.
  const float volume = IntOf(data, L"nPos") / 100.0f;
  if (m_pDevice)
    m_pDevice->SetMicVolume(volume);
  if (m_pStatusMgr)
    m_pStatusMgr->put_AudioCaptureVolumn(volume);
  return S_OK;
}

// Ends a running test sound and stores the device without trying it; the sound is played only when
// Btn_RenderTest is pressed.
void CHBDeviceTestDlg::RenderChosen() {
  if (m_pDevice)
    m_pDevice->StopRenderTest();
  const int sel = m_ComboRender.GetCurSel();
  if (sel >= 0 && sel < int(m_vecRender.size()) && m_pStatusMgr) {
    m_pStatusMgr->put_AudioRenderDeviceID(m_vecRender[sel].first.c_str());
    m_pStatusMgr->put_AudioRenderDeviceName(m_vecRender[sel].second.c_str());
  }
  m_SliderRenderDec.SetPos(0);
}

HRESULT CHBDeviceTestDlg::OnRenderVolume(INVData* data) {
  const float volume = IntOf(data, L"nPos") / 100.0f;
  if (m_pDevice)
    m_pDevice->SetRenderVolume(volume);
  // The playback slider edits the stored background music volume, so the change reaches beyond the
  // test sound.
  if (m_pStatusMgr)
    m_pStatusMgr->put_BkgMusicVolumn(volume);
  return S_OK;
}

void CHBDeviceTestDlg::CameraChosen() {
  if (m_vecCamera.empty())
    return;
  const int sel = m_ComboCamera.GetCurSel();
  // Row 0, or no selection, turns the camera off. The open has to finish before the test is
  // stopped, and the empty id then records that no camera is chosen.
  if (sel <= 0) {
    WaitCameraThread();
    if (m_pDevice)
      m_pDevice->StopVideoTest();
    m_pVideoRenderFrame->put_Hidden(TRUE);
    m_pVMRFrame->put_Hidden(FALSE);
    if (m_pStatusMgr) {
      m_pStatusMgr->put_VideoCaptureDeviceID(L"");
      m_pStatusMgr->put_VideoCaptureDeviceName(L"");
    }
  } else if (m_pDevice && sel - 1 < int(m_vecCamera.size())) {
    m_pVMRFrame->put_Hidden(FALSE);
    // No other camera can be picked while this one opens; OnCameraTestResult enables the combo
    // again.
    m_ComboCamera.Enable(FALSE);
    m_pVideoRenderFrame->put_Hidden(TRUE);
    StartCameraTest(m_vecCamera[sel - 1].first.c_str());
  }
  if (m_pWnd)
    m_pWnd->Invalidate(nullptr);
}

// Needs a device object, which MicChosen checks. The result is posted instead of handled here, so
// a call from within SwitchTestPage finishes setting up the page before OnMicTestResult can show a
// message box.
void CHBDeviceTestDlg::StartMicTest(const CStringW& id) {
  m_pDevice->StopMicTest();
  const HRESULT hr = m_pDevice->StartMicTest(id.GetString());
  ::PostMessageW(GetHMainWindow(), WM_DEVICE_MIC_TEST_RESULT, WPARAM(hr), 0);
}

void CHBDeviceTestDlg::StartRenderTest(const CStringW& id) {
  // The microphone test pauses while the sound plays; WM_DEVICE_RENDER_TEST_END starts it again.
  // The caller has checked the device object.
  m_pDevice->StopMicTest();
  m_pDevice->StopRenderTest();
  const HRESULT hr = m_pDevice->StartRenderTest(id.GetString(), GetRenderTestWavPath().GetString());
  ::PostMessageW(GetHMainWindow(), WM_DEVICE_RENDER_TEST_RESULT, WPARAM(hr), 0);
}

void CHBDeviceTestDlg::StartCameraTest(const CStringW& id) {
  // There is one thread object for all camera tests, so an earlier open must have ended before the
  // next one starts.
  const int state = m_VideoTestThread.GetState();
  if (state == CBaseThread::kRunning || state == CBaseThread::kPaused)
    m_VideoTestThread.StopAndWait();
  m_VideoTestThread.StartOpenDevice(m_pDevice, GetHMainWindow(), id.GetString());
}

// ---- messages ----------------------------------------------------------------------------------------------------

HRESULT CHBDeviceTestDlg::OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL*, LRESULT*, BOOL* def) {
  if (!arg) {
    hbwrapper::LogAssert(kFile, __LINE__, L"NULL != pArg");
    return E_FAIL;
  }
  if (arg->uMsg == HBMSG_CLICK) {
    // The ear-back button shows the stored switch: its own toggle is not wanted.
    if (def && CComQIPtr<IHBCheckButton>(target))
      *def = FALSE;
    return OnButtonClick(target);
  }
  // A posted window message arrives wrapped: p1 carries its number, p2 its wParam. Its lParam is
  // not passed on.
  if (arg->uMsg == HBMSG_USER)
    HandleUserMsg(UINT(arg->p1), WPARAM(arg->p2));
  return S_OK;
}

// Window timers repeat, so each is killed on its first tick and works as a one-shot. Timer 1 ends
// the 500 ms quiet time after a device change, timer 2 the 3400 ms given to the test sound. Both
// only post a message, and HandleUserMsg does the work.
STDMETHODIMP CHBDeviceTestDlg::OnTimer(UINT id) {
  if (id == 1) {
    KillTimer(kTag, 1);
    ::PostMessageW(GetHMainWindow(), WM_DEVICE_REFRESH, 0, 0);
  } else if (id == 2) {
    KillTimer(kTag, 2);
    ::PostMessageW(GetHMainWindow(), WM_DEVICE_RENDER_TEST_END, 0, 0);
  }
  return S_OK;
}

void CHBDeviceTestDlg::HandleUserMsg(UINT msg, WPARAM wParam) {
  switch (msg) {
    case WM_DEVICE_MIC_LEVEL:
      m_SliderCaptureDec.SetPos(int(wParam));
      break;
    case WM_DEVICE_RENDER_LEVEL:
      m_SliderRenderDec.SetPos(int(wParam));
      break;
    case WM_DEVICE_REFRESH:
      // OnDevicesChanged posts 1 to arm the timer; the timer posts 0 when it has run out, and only
      // then are the lists read again.
      if (wParam == 1) {
        // A device change: several within 500 ms refresh once.
        KillTimer(kTag, 1);
        SetTimer(kTag, 1, 500);
      } else {
        RefreshDevices();
      }
      break;
    case WM_DEVICE_RENDER_TEST_END:
      // The dialog may have been hidden or turned to the video page while the message was queued;
      // the microphone must not start again then.
      if (m_pDevice && m_bShown && m_testState == TS_Audio) {
        CStringW mic;
        if (m_pStatusMgr)
          m_pStatusMgr->get_AudioCaptureDeviceID(&mic);
        m_pDevice->StopRenderTest();
        m_pDevice->StopMicTest();
        m_pDevice->StartMicTest(mic.GetString());
      }
      break;
    case WM_DEVICE_MIC_TEST_RESULT:
      // The HRESULT was widened to WPARAM when posted. The cast to int keeps the low 32 bits, so
      // 0x800705AA is negative again and FAILED recognises it.
      OnMicTestResult(HRESULT(int(wParam)));
      break;
    case WM_DEVICE_RENDER_TEST_RESULT:
      OnRenderTestResult(HRESULT(int(wParam)));
      break;
    case WM_VIDEOTEST_OPEN_RESULT:
      // A camera result that arrives after the user went back to the audio page is dropped, so it
      // brings up no message box there.
      if (m_testState == TS_Video)
        OnCameraTestResult(HRESULT(int(wParam)));
      break;
    default:
      break;
  }
}

void CHBDeviceTestDlg::OnMicTestResult(HRESULT hr) {
  const int sel = m_ComboCapture.GetCurSel();
  if (FAILED(hr)) {
    // The id is emptied before the box opens, so the failed microphone is no longer on record
    // while the user reads the message.
    if (m_pStatusMgr) {
      m_pStatusMgr->put_AudioCaptureDeviceID(L"");
      m_pStatusMgr->put_AudioCaptureDeviceName(L"");
    }
    m_ComboCapture.SetText(L"");
    Box(L"麦克风无法使用", L"失败", 0);
    return;
  }
  if (sel >= 0 && sel < int(m_vecCapture.size()) && m_pStatusMgr) {
    m_pStatusMgr->put_AudioCaptureDeviceID(m_vecCapture[sel].first.c_str());
    m_pStatusMgr->put_AudioCaptureDeviceName(m_vecCapture[sel].second.c_str());
  }
  // 0.8 applies only without a status manager; otherwise the stored volume is set again on the
  // newly started test.
  float volume = 0.8f;
  if (m_pStatusMgr)
    m_pStatusMgr->get_AudioCaptureVolumn(&volume);
  if (m_pDevice)
    m_pDevice->SetMicVolume(volume);
  // The peak starts over with each microphone, so the check in Btn_Next judges the one now
  // selected and not a louder one tried before.
  m_nPeakMicLevel = 0;
}

void CHBDeviceTestDlg::OnRenderTestResult(HRESULT hr) {
  if (FAILED(hr)) {
    melodex::WriteLog(melodex::kLogError, L"CHBDeviceTestDlg::OnButtonClick(), TestAudioRenderDevice failed, hr = %d",
                      int(hr));
    return;
  }
  float volume = 0.8f;
  if (m_pStatusMgr)
    m_pStatusMgr->get_BkgMusicVolumn(&volume);
  if (m_pDevice)
    m_pDevice->SetRenderVolume(volume);
  // Pressing the test button again during playback starts the 3400 ms afresh, so the old deadline
  // does not cut off the new sound.
  KillTimer(kTag, 2);
  SetTimer(kTag, 2, 3400);
}

// Ends the attempt begun by CameraChosen: success stores the camera and shows the picture, failure
// normally falls back to the switched-off row. In each case the combo is enabled again.
void CHBDeviceTestDlg::OnCameraTestResult(HRESULT hr) {
  const int sel = m_ComboCamera.GetCurSel();
  CStringW id, name;
  if (sel >= 1 && sel - 1 < int(m_vecCamera.size())) {
    id = m_vecCamera[sel - 1].first.c_str();
    name = m_vecCamera[sel - 1].second.c_str();
  } else {
    WaitCameraThread();
    if (m_pDevice)
      m_pDevice->StopVideoTest();
  }
  if (FAILED(hr)) {
    // Busy, and the same camera that was stored when the dialog opened: the program itself is
    // holding it. The stored id is kept and the user only gets a notice, since the choice is still
    // valid.
    if (hr == HRESULT_CAMERA_BUSY && !id.IsEmpty() && id == m_strCameraInUseId) {
      Box(L"Vocora正在使用此摄像头，无需设置", L"提示", 0);
    } else {
      if (m_pStatusMgr) {
        m_pStatusMgr->put_VideoCaptureDeviceID(L"");
        m_pStatusMgr->put_VideoCaptureDeviceName(L"");
      }
      m_ComboCamera.SetText(L"");
      Box(hr == HRESULT_CAMERA_BUSY ? L"摄像头被占用，请确认摄像头设备可用后再重试"
                                               : L"摄像头无法使用，请确认摄像头设备可用后再重试",
          L"失败", 0);
      // Row 0 is the switched-off entry, which matches the id emptied above.
      m_ComboCamera.SetCurSel(0);
    }
  } else {
    if (m_pStatusMgr) {
      m_pStatusMgr->put_VideoCaptureDeviceID(id);
      m_pStatusMgr->put_VideoCaptureDeviceName(name);
    }
    // The live picture takes the place of the frame shown while the camera was opening.
    m_pVMRFrame->put_Hidden(TRUE);
    m_pVideoRenderFrame->put_Hidden(FALSE);
  }
  m_ComboCamera.Enable(TRUE);
  if (m_pWnd)
    m_pWnd->Invalidate(nullptr);
}

// Rebuilds the lists after a device change and looks up the stored ids in them. A device that has
// gone has its test stopped and its id emptied, and the dialog moves to the page where a
// replacement can be chosen.
void CHBDeviceTestDlg::RefreshDevices() {
  FillDeviceLists();
  CStringW mic, render, camera;
  if (m_pStatusMgr) {
    m_pStatusMgr->get_AudioCaptureDeviceID(&mic);
    m_pStatusMgr->get_AudioRenderDeviceID(&render);
    m_pStatusMgr->get_VideoCaptureDeviceID(&camera);
  }
  const bool micGone = !Listed(m_vecCapture, mic);
  const bool renderGone = !Listed(m_vecRender, render);
  const bool cameraGone = !Listed(m_vecCamera, camera);
  if (micGone) {
    if (m_pDevice)
      m_pDevice->StopMicTest();
    if (m_pStatusMgr) {
      m_pStatusMgr->put_AudioCaptureDeviceID(L"");
      m_pStatusMgr->put_AudioCaptureDeviceName(L"");
    }
  }
  if (renderGone) {
    if (m_pDevice)
      m_pDevice->StopRenderTest();
    if (m_pStatusMgr) {
      m_pStatusMgr->put_AudioRenderDeviceID(L"");
      m_pStatusMgr->put_AudioRenderDeviceName(L"");
    }
  }
  if (cameraGone) {
    // Same order as in StopAllDeviceTest: the opening thread has to be through before the video
    // test is stopped.
    WaitCameraThread();
    if (m_pDevice)
      m_pDevice->StopVideoTest();
    if (m_pStatusMgr) {
      m_pStatusMgr->put_VideoCaptureDeviceID(L"");
      m_pStatusMgr->put_VideoCaptureDeviceName(L"");
    }
    m_strCameraInUseId.Empty();
    m_strCameraInUseName.Empty();
  }
  // Audio comes first: when a microphone or playback device is lost together with the camera, the
  // audio page is shown. Without `automatic`, the lost device is not silently replaced by the
  // first in the list.
  if (micGone || renderGone) {
    SwitchTestPage(TS_Audio, FALSE);
  } else if (cameraGone) {
    SwitchTestPage(TS_Video, FALSE);
    if (m_hOwnerWnd)
      ::PostMessageW(m_hOwnerWnd, WM_DEVICE_CAMERA_GONE, 0, 0);
  } else {
    return;
  }
  // With the record window in view the dialog comes up in mode 3, and becoming visible then posts
  // WM_RECORD_STOP_TAKE to that window.
  if (m_hRecordWnd && ::IsWindowVisible(m_hRecordWnd))
    ShowWithMode(3);
}

// ---- buttons -----------------------------------------------------------------------------------------------------

HRESULT CHBDeviceTestDlg::OnButtonClick(IHBFrame* target) {
  if (!target) {
    hbwrapper::LogAssert(kFile, __LINE__, L"pTargetFrame");
    return E_FAIL;
  }
  // Buttons are told apart by their element name in the layout, so renaming one there disconnects
  // its action here. Unknown names are ignored.
  const CStringW name = Util::HB::ElementName(target);
  if (name == L"Btn_RenderTest") {
    const int sel = m_ComboRender.GetCurSel();
    if (!m_vecRender.empty() && sel >= 0 && sel < int(m_vecRender.size()) && m_pDevice)
      StartRenderTest(m_vecRender[sel].first.c_str());
  } else if (name == L"Btn_Next") {
    if (m_testState == TS_Video) {
      melodex::WriteLog(melodex::kLogError, L"CHBDeviceTestDlg::OnButtonClick(), Btn_Next, m_testState == TS_Video");
      return S_OK;
    }
    CStringW mic, render;
    if (m_pStatusMgr) {
      m_pStatusMgr->get_AudioCaptureDeviceID(&mic);
      m_pStatusMgr->get_AudioRenderDeviceID(&render);
    }
    // Both ids must be stored, meaning the microphone opened and a playback device was chosen;
    // otherwise a modal message appears and the page stays.
    if (!mic.IsEmpty() && !render.IsEmpty()) {
      // A peak below 10 since the test began means the microphone picked up almost nothing. The
      // user sees a hint, but the step to the video page still follows.
      if (m_nPeakMicLevel.load() < 10) {
        if (!m_CaptureDBMsg.IsWindow())
          m_CaptureDBMsg.Create(GetHMainWindow());
        m_CaptureDBMsg.DoModal(1);
      }
      // Modes 4 and 5 cannot finish without a camera, so the first one is preselected when the
      // stored one is not found. In the other modes the camera is optional and stays unselected.
      SwitchTestPage(TS_Video, m_ShowContext == 4 || m_ShowContext == 5);
    } else {
      if (!m_DeviceCheckMsg.IsWindow())
        m_DeviceCheckMsg.Create(GetHMainWindow());
      m_DeviceCheckMsg.DoModal(1);
    }
    CReportAVCapture::GetInstance()->ReportAVCaptureTech1(m_ComboCapture.GetText().c_str(), mic);
    CReportAVCapture::GetInstance()->ReportAVCaptureTech2(m_ComboRender.GetText().c_str(), render);
  } else if (name == L"Btn_Prev") {
    melodex::WriteLog(melodex::kLogError, L"Press PrevBtn in AudioTest Mode, This should not happen!");
  } else if (name == L"Btn_Prev_Video") {
    SwitchTestPage(TS_Audio, FALSE);
  } else if (name == L"Btn_Next_Video") {
    OnFinish();
  } else if (name == L"Btn_Choice_Audio") {
    // Leaves without the camera check of OnFinish, in modes 4 and 5 as well. Hiding still notifies
    // the opener.
    melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::OnButtonClick(), Btn_Choice_Audio");
    StopAllDeviceTest();
    m_strCameraInUseId.Empty();
    m_strCameraInUseName.Empty();
    ShowWindow(SW_HIDE);
  } else if (name == L"BtnClose") {
    OnClose();
  } else if (name == L"BtnEnableEarBack") {
    OnEarBack();
  }
  return S_OK;
}

void CHBDeviceTestDlg::OnFinish() {
  CStringW mic, render, camera;
  if (m_pStatusMgr) {
    m_pStatusMgr->get_AudioCaptureDeviceID(&mic);
    m_pStatusMgr->get_AudioRenderDeviceID(&render);
    m_pStatusMgr->get_VideoCaptureDeviceID(&camera);
  }
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::OnButtonFinish(), strAudioCaptureDevice = %s",
                    mic.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::OnButtonFinish(), strAudioRenderDevice = %s",
                    render.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::OnButtonFinish(), strVideoCaptureDevice = %s",
                    camera.GetString());
  if (m_testState == TS_Audio) {
    melodex::WriteLog(melodex::kLogError, L"CHBDeviceTestDlg::OnButtonClick(), Btn_Next_Video, m_testState == TS_Audio");
    return;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::OnButtonFinish(), m_ShowContext = %d", m_ShowContext);
  // In these modes the dialog stays open with its test running until a camera has been stored.
  if ((m_ShowContext == 4 || m_ShowContext == 5) && camera.IsEmpty()) {
    Box(L"请选择摄像头设备", L"设备未知", 0);
    return;
  }
  // The tests end before the window is hidden, because hiding posts WM_RECORD_DEVICES_CHOSEN to
  // the opener.
  StopAllDeviceTest();
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::OnButtonFinish(), test 4");
  m_strCameraInUseId.Empty();
  m_strCameraInUseName.Empty();
  ShowWindow(SW_HIDE);
  CReportAVCapture::GetInstance()->ReportAVCaptureTech3(m_ComboCamera.GetText().c_str(), camera);
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::OnButtonFinish(), test 5");
}

// Closing is allowed with devices missing, but the opener is then told to leave instead of being
// told that devices were chosen. Modes 4 and 5 require microphone, playback device and camera; the
// others require only a microphone.
void CHBDeviceTestDlg::OnClose() {
  melodex::WriteLog(melodex::kLogInfo, L"CHBDeviceTestDlg::OnButtonClick(), bBtnClose");
  CStringW mic, render, camera;
  if (m_pStatusMgr) {
    m_pStatusMgr->get_AudioCaptureDeviceID(&mic);
    m_pStatusMgr->get_AudioRenderDeviceID(&render);
    m_pStatusMgr->get_VideoCaptureDeviceID(&camera);
  }
  if (m_ShowContext == 4 || m_ShowContext == 5) {
    if (mic.IsEmpty() || render.IsEmpty() || camera.IsEmpty()) {
      Box(L"没有添加直播设备无法直播", L"错误", 0, L"知道了");
      // Set before ShowWindow below, whose hide handler reads the flag; otherwise the opener would
      // get both messages.
      m_bNotifyOnHide = FALSE;
      if (m_hOwnerWnd)
        ::PostMessageW(m_hOwnerWnd, WM_RECORD_LEAVE, 0, 0);
    }
    StopAllDeviceTest();
  } else {
    if (mic.IsEmpty()) {
      Box(L"没有添加录音设备无法录歌", L"错误", 0, L"知道了");
      m_bNotifyOnHide = FALSE;
      if (m_hRecordWnd)
        ::PostMessageW(m_hRecordWnd, WM_RECORD_LEAVE, 0, 0);
    }
    if (m_pDevice) {
      m_pDevice->StopMicTest();
      m_pDevice->StopRenderTest();
    }
    WaitCameraThread();
    if (m_pDevice)
      m_pDevice->StopVideoTest();
  }
  m_strCameraInUseId.Empty();
  m_strCameraInUseName.Empty();
  ShowWindow(SW_HIDE);
}

// Flips the stored switch and not the button state: OnPreMessage suppresses the button's own
// toggle, so the check mark changes only through put_Checked at the end.
void CHBDeviceTestDlg::OnEarBack() {
  if (!m_pStatusMgr)
    return;
  int stored = 0;
  m_pStatusMgr->get_EnableEarBack(&stored);
  int value = !stored;
  if (value) {
    const unsigned answer =
        IsPowerfulMachineOnMains()
            ? Box(L"插入耳机后打开“听到自己歌声”功能，效果更佳！", L"小提示", 0, L"好的")
            : Box(L"您的电脑配置较低，开启返听可能造成伴奏卡顿。是否仍然开启？", L"小提示", 1, L"开启");
    // Answer 2 declines, and the switch stays off. Only turning it on asks; turning it off takes
    // effect at once.
    if (answer == 2)
      value = 0;
  }
  m_pStatusMgr->put_EnableEarBack(value);
  if (m_pDevice)
    m_pDevice->SetEarBack(value);
  if (CComQIPtr<IHBCheckButton> check{m_BtnEnableEarBack.p})
    check->put_Checked(value);
}
