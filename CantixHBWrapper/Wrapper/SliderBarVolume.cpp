/*
 * Gives the volume slider a tooltip that follows its value. Create subscribes the handlers to the
 * slider's events; those handlers and PutProgress end in ShowVolumeTip, which builds the text and
 * places the tip at the bar's lower right corner. The button and hover handlers decide how long
 * the tip stays, by switching its auto-hide timer and through m_bDragging, which they share.
 * Create has to succeed first, since it makes both the slider and the tip window.
 */
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/SliderBarVolume.h>

const wchar_t kVolumeUpTips[] = L"（按Ctrl+Alt+↑继续增大音量）";

namespace hbwrapper {

// Up to 100 the text is the bare number, or "50%" when percent is set. At exactly 100 upTips is
// appended, and above it the labelled form is used, so 150 gives "音量：150%" whatever percent says.
CString VolumeTipText(unsigned long volume, const CString& upTips, bool percent) {
  CString text;
  if (volume > 100) {
    text.Format(L"音量：%d%%", static_cast<int>(volume));
    return text;
  }
  text.Format(percent ? L"%d%%" : L"%d", static_cast<int>(volume));
  if (volume == 100)
    text += upTips;
  return text;
}

void DispatchPendingPaint(HWND hwnd) {
  if (!hwnd)
    return;
  // A paint stays queued until the window validates; a window that never does must not hold the caller here.
  MSG msg;
  for (int i = 0; i < 16 && PeekMessageW(&msg, hwnd, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
    DispatchMessageW(&msg);
}

}  // namespace hbwrapper

CSliderBar_Volume::CSliderBar_Volume() : m_listeners(this), m_strUpTips(kVolumeUpTips) {}

CSliderBar_Volume::~CSliderBar_Volume() {
  // The subscriptions call into this object, so they end before its members are destroyed.
  m_listeners.RemoveAllListeners();
}

// Callers pass their own __LINE__, so the log entry points at the method that found no slider
// rather than at this one.
INVSliderBar* CSliderBar_Volume::Bar(int line) {
  INVSliderBar* bar = *this;
  if (!bar)
    hbwrapper::LogAssert(L"SliderBar_Combo", line, L"m_pSliderBar");
  return bar;
}

BOOL CSliderBar_Volume::BarVisible(INVSliderBar* bar) {
  BOOL visible = FALSE;
  bar->get_Visible(&visible);
  return visible;
}

// The base Create runs on each call, but the tip and the subscriptions are set up once.
// m_bVolumeCreated is set last, so a call that failed halfway can be repeated, while a repeat
// after success adds no second set of listeners.
BOOL CSliderBar_Volume::Create(IHBFrame* parent,
                               const wchar_t* background,
                               const wchar_t* progress,
                               const wchar_t* bufferProgress,
                               const wchar_t* thumbNormal,
                               const wchar_t* thumbOver,
                               const wchar_t* thumbDown,
                               const wchar_t* thumbDisabled) {
  if (!CPWHBSliderBar::Create(parent, background, progress, bufferProgress, thumbNormal, thumbOver, thumbDown,
                              thumbDisabled, nullptr)) {
    hbwrapper::LogAssert(L"SliderBar_Combo", __LINE__,
                         L"CPWHBSliderBar::Create(pParent, lpszBackGround, lpszProgress, lpszBufferProgress, "
                         L"lpszThumbNormal, lpszThumbOver, lpszThumbDown, lpszThumbDisabled)");
    return 0;
  }
  if (m_bVolumeCreated)
    return 1;
  if (!m_toolTip.Create())
    return 0;
  PutName(L"VolumeSliderBar");
  INVSliderBar* bar = Bar(__LINE__);
  if (!bar)
    return 0;
  struct Subscription {
    DWORD id;
    HRESULT (CSliderBar_Volume::*handler)(INVData*);
  };
  const Subscription subscriptions[] = {
      {SLIDERBAR_EVT_PROGRESSCHANGED, &CSliderBar_Volume::OnSliderBar_ProgressChanged},
      {SLIDERBAR_EVT_LBUTTONDOWN, &CSliderBar_Volume::OnSliderBar_LButtonDown},
      {SLIDERBAR_EVT_LBUTTONUP, &CSliderBar_Volume::OnSliderBar_LButtonUp},
      {SLIDERBAR_EVT_MOUSEENTER, &CSliderBar_Volume::OnSliderBar_MouseEnter},
      {SLIDERBAR_EVT_MOUSELEAVE, &CSliderBar_Volume::OnSliderBar_MouseLeave},
      {SLIDERBAR_EVT_SEEKPROGRESSCHANGED, &CSliderBar_Volume::OnSliderBar_MouseMove}};
  for (const auto& s : subscriptions)
    m_listeners.AddListener(bar, s.id, s.handler);
  // Behind the other children of its frame (smaller z-orders lie in front).
  bar->put_ZOrder(100);
  m_bVolumeCreated = TRUE;
  return 1;
}

HRESULT CSliderBar_Volume::OnSliderBar_ProgressChanged(INVData* data) {
  INVSliderBar* bar = Bar(__LINE__);
  if (!bar || !data)
    return S_OK;
  INT progress = 0, total = 0;
  data->GetInt(L"SliderBar_Progress", &progress);
  data->GetInt(L"SliderBar_TotalProgress", &total);
  if (total == 0)
    return S_OK;
  // Integer division drops the fraction: 1 of 3 gives 33. The zero check above keeps a bar without
  // a range from dividing by zero.
  const int percent = progress * 100 / total;
  if (BarVisible(bar))
    ShowVolumeTip(static_cast<unsigned long>(percent));
  return S_OK;
}

HRESULT CSliderBar_Volume::OnSliderBar_MouseMove(INVData*) {
  INVSliderBar* bar = Bar(__LINE__);
  if (!bar || m_bDragging)
    return S_OK;
  if (BarVisible(bar)) {
    long progress = 0;
    bar->get_progress(&progress);
    ShowVolumeTip(static_cast<unsigned long>(progress));
  }
  return S_OK;
}

HRESULT CSliderBar_Volume::OnSliderBar_LButtonDown(INVData*) {
  if (!Bar(__LINE__))
    return S_OK;
  m_bDragging = TRUE;
  // Switching auto-hide off also kills a running hide timer, so the tip stays up while the button
  // is held, even if the mouse rests.
  m_toolTip.SetAutoHide(FALSE);
  return S_OK;
}

HRESULT CSliderBar_Volume::OnSliderBar_LButtonUp(INVData*) {
  if (!Bar(__LINE__))
    return S_OK;
  m_bDragging = FALSE;
  m_toolTip.Hide();
  m_toolTip.SetAutoHide(TRUE);
  return S_OK;
}

HRESULT CSliderBar_Volume::OnSliderBar_MouseEnter(INVData*) {
  if (!Bar(__LINE__))
    return S_OK;
  m_toolTip.SetAutoHide(FALSE);
  return S_OK;
}

HRESULT CSliderBar_Volume::OnSliderBar_MouseLeave(INVData*) {
  if (!Bar(__LINE__))
    return S_OK;
  // The pointer may leave the bar in the middle of a drag. The tip then stays, and
  // OnSliderBar_LButtonUp hides it.
  if (!m_bDragging) {
    m_toolTip.Hide();
    m_toolTip.SetAutoHide(TRUE);
  }
  return S_OK;
}

void CSliderBar_Volume::PutProgress(long value, BOOL showTip) {
  INVSliderBar* bar = Bar(__LINE__);
  if (!bar)
    return;
  long current = 0;
  bar->get_progress(&current);
  if (value != current)
    bar->put_progress(value);
  // With showTip FALSE a tip already on screen is still refreshed, otherwise it would go on
  // showing the old volume.
  if ((showTip || m_toolTip.IsShown()) && BarVisible(bar))
    ShowVolumeTip(static_cast<unsigned long>(value));
}

void CSliderBar_Volume::ShowVolumeTip(unsigned long volume, int) {
  INVSliderBar* bar = Bar(__LINE__);
  if (!bar)
    return;
  CString text = hbwrapper::VolumeTipText(volume, m_strUpTips, false);
  HWND host = nullptr;
  bar->get_hWndContainer(&host);
  // Waiting paints of the container go out before the tip is placed. A null host makes this a
  // no-op.
  hbwrapper::DispatchPendingPaint(host);
  RECT rect{};
  bar->get_ScreenRect(&rect);
  m_toolTip.UpdateText(text, rect.right, rect.bottom);
}

void CSliderBar_Volume::GetScreenRect(RECT* rect) {
  if (INVSliderBar* bar = Bar(__LINE__))
    bar->get_ScreenRect(rect);
}

// Acts on TRUE alone; FALSE neither shows a tip nor changes the timer.
void CSliderBar_Volume::SetHideTips(BOOL hide) {
  if (!Bar(__LINE__) || !hide)
    return;
  m_toolTip.Hide();
  m_toolTip.SetAutoHide(TRUE);
}

void CSliderBar_Volume::SetUpTips(CString& tips) {
  // Takes effect when the next tip text is built; a tip on screen keeps its text until then.
  m_strUpTips = tips;
}
