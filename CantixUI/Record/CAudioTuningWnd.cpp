/*
 * Lets the user adjust voice volume, music volume, key shift and hearing their own voice. A slider
 * event or button click works out the new value, applies it to m_pCapture if that is set or else
 * to m_pLivePath, and stores it in the status manager. Refresh reads the stored values back into
 * the controls without applying them to the audio side. Create has to attach the controls before
 * it calls InitializeListaner, which hooks only sliders that are already attached.
 */
#include "Record/CAudioTuningWnd.h"

#include <CantixAVCapture/ICantixAVCapture.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/text.h>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"CAudioTuningWnd";
// Limit in both directions: OnKeyShift steps within -12..12.
constexpr int kMaxShift = 12;

// Yields 0 when the event carries no data.
int PosOf(INVData* data) {
  int pos = 0;
  if (data)
    data->GetInt(L"nPos", &pos);
  return pos;
}
}  // namespace

CAudioTuningWnd::CAudioTuningWnd() = default;

CAudioTuningWnd::~CAudioTuningWnd() {
  if (IsWindow())
    Destroy();
}

void CAudioTuningWnd::Create(HWND parent, ICantixAVCapture* capture) {
  if (IsWindow())
    return;
  CreateByXtml(parent, L"platformxtml:Cantix.xml|TuningWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  m_sliderCaptureVolume.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"Slider_CaptureVolumn"));
  // Positions are percentages: 100 stands for a volume of 1.0 and 200 for 2.0.
  m_sliderCaptureVolume.SetRange(0, 200);
  m_sliderMusicVolume.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"Slider_BkgMusicVolumn"));
  m_sliderMusicVolume.SetRange(0, 200);
  m_staticTune.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"StaticTune"));
  if (!record::Bind(m_pWnd, kFile, __LINE__, L"BtnEnableEarBack", m_BtnEnableEarBack, L"m_BtnEnableEarBack"))
    return;
  InitializeListaner();
  m_pStatusMgr = record::TakeStatusMgr();
  // May be null, in which case the handlers fall back to m_pLivePath.
  m_pCapture = capture;
  Refresh();
}

void CAudioTuningWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &CAudioTuningWnd::OnHBPreMessage);
  if (m_sliderCaptureVolume.IsSlider())
    m_eventHelper.AddListener(static_cast<IHBSlider*>(m_sliderCaptureVolume), HBEVT_SLIDER_CHANGE,
                              &CAudioTuningWnd::OnCaptureSliderChange);
  if (m_sliderMusicVolume.IsSlider())
    m_eventHelper.AddListener(static_cast<IHBSlider*>(m_sliderMusicVolume), HBEVT_SLIDER_CHANGE,
                              &CAudioTuningWnd::OnMusicSliderChange);
}

void CAudioTuningWnd::Destroy() {
  // The listener goes first and the controls are released before the base class takes the window
  // down.
  record::StopPreMessages(m_listener, m_pWnd);
  m_BtnEnableEarBack.Release();
  m_sliderCaptureVolume.Release();
  m_sliderMusicVolume.Release();
  m_staticTune.Release();
  CPWHBWindow::Destroy();
}

void CAudioTuningWnd::Refresh() {
  // Shown when there is no status manager: both sliders at 80, shift 0 and the ear-back button
  // unchecked.
  float voice = 0.8f, music = 0.8f;
  int shift = 0, earBack = 0;
  if (m_pStatusMgr) {
    m_pStatusMgr->get_AudioCaptureVolumn(&voice);
    m_pStatusMgr->get_BkgMusicVolumn(&music);
    m_pStatusMgr->get_SessionValue1(&shift);
    m_pStatusMgr->get_EnableEarBack(&earBack);
  }
  m_sliderCaptureVolume.SetPos(static_cast<int>(voice * 100));
  m_sliderMusicVolume.SetPos(static_cast<int>(music * 100));
  SetTuneText(shift);
  record::SetChecked(m_BtnEnableEarBack, earBack);
}

void CAudioTuningWnd::SetTuneText(int shift) {
  // %d prints its own minus sign, so only positive shifts need the plus: 3 gives "+3", 0 gives
  // "0", -3 gives "-3".
  m_staticTune.SetText(win::FormatW(shift < 1 ? L"%d" : L"+%d", shift).c_str());
}

HRESULT CAudioTuningWnd::OnCaptureSliderChange(INVData* data) {
  OnCaptureVolumeChanged(PosOf(data));
  return S_OK;
}

HRESULT CAudioTuningWnd::OnMusicSliderChange(INVData* data) {
  OnMusicVolumeChanged(PosOf(data));
  return S_OK;
}

// The capture object and the stored value use a 0..2 scale, the live path half of that: position
// 150 gives 1.5 and 0.75.
void CAudioTuningWnd::OnCaptureVolumeChanged(int pos) {
  float x = pos / 100.0f;
  if (m_pCapture)
    m_pCapture->SetVoiceVolume(x);
  else if (m_pLivePath)
    m_pLivePath->SetVolume(6, pos / 200.0f);
  if (m_pStatusMgr)
    m_pStatusMgr->put_AudioCaptureVolumn(x);
}

// Scaled like the capture volume, but the live path takes it under two numbers, 3 and 1, which get
// the same value: position 80 sends 0.4 to each.
void CAudioTuningWnd::OnMusicVolumeChanged(int pos) {
  float x = pos / 100.0f;
  if (m_pCapture) {
    m_pCapture->SetMusicVolume(x);
  } else if (m_pLivePath) {
    m_pLivePath->SetVolume(3, pos / 200.0f);
    m_pLivePath->SetVolume(1, pos / 200.0f);
  }
  if (m_pStatusMgr)
    m_pStatusMgr->put_BkgMusicVolumn(x);
}

// Steps from the stored shift, not from a member. At the limit the value stays put, so up at 12
// applies and stores 12 again.
void CAudioTuningWnd::OnKeyShift(bool up) {
  int v = 0;
  if (m_pStatusMgr)
    m_pStatusMgr->get_SessionValue1(&v);
  if (up && v < kMaxShift)
    ++v;
  else if (!up && v > -kMaxShift)
    --v;
  if (m_pCapture)
    m_pCapture->SetKeyShift(v);
  else if (m_pLivePath)
    m_pLivePath->SetAccompanyPitch(v);
  if (m_pStatusMgr)
    m_pStatusMgr->put_SessionValue1(v);
  SetTuneText(v);
}

// Flips the stored value, so without a status manager there is nothing to flip and the click has
// no effect.
void CAudioTuningWnd::OnEarBackClicked() {
  if (!m_pStatusMgr)
    return;
  int stored = 0;
  m_pStatusMgr->get_EnableEarBack(&stored);
  int on = stored == 0 ? 1 : 0;
  if (on) {
    // The main window takes no input while a message box is open. It must be enabled again on each
    // path, so don't return early before that call.
    HWND self = GetHMainWindow();
    ::EnableWindow(self, FALSE);
    if (IsPowerfulMachineOnMains()) {
      HBMessageBox(m_hParent, L"插入耳机后打开“听到自己歌声”功能，效果更佳！", L"小提示", 0, L"", L"", L"好的", 0);
    } else if (HBMessageBox(m_hParent, L"您的电脑配置较低，开启返听可能造成伴奏卡顿。是否仍然开启？", L"小提示", 1, L"",
                            L"", L"开启", 0) == 2) {
      // Declining turns the request back to off; that 0 still passes through the store, apply and
      // check-mark steps below, which keeps all three in agreement.
      on = 0;
    }
    ::EnableWindow(self, TRUE);
  }
  m_pStatusMgr->put_EnableEarBack(on);
  if (m_pCapture)
    m_pCapture->SetEarBack(on);
  else if (m_pLivePath)
    m_pLivePath->EnableEarBack(on != 0);
  record::SetChecked(m_BtnEnableEarBack, on);
}

HRESULT CAudioTuningWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL* def) {
  if (!arg || arg->uMsg != HBMSG_CLICK)
    return S_OK;
  std::wstring name = record::ElementName(frame);
  if (name == L"BtnTuneUp") {
    OnKeyShift(true);
  } else if (name == L"BtnTuneDown") {
    OnKeyShift(false);
  } else if (name == L"BtnEnableEarBack") {
    // The check state follows the stored value, not the button's own toggle.
    if (def)
      *def = FALSE;
    OnEarBackClicked();
  }
  return S_OK;
}
