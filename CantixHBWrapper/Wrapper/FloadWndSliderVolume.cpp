/*
 * Shows the volume tip beside the slider: ShowUpTips() has the text built from the volume and
 * m_strUpTips, and ShowVolumeTip() places it at the slider's right edge, level with the current
 * position.
 */
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/SliderBarVolume.h>
#include <CantixInterface_Common.h>

CFloadWnd_Slider_Volume::CFloadWnd_Slider_Volume() : m_listeners(this), m_strUpTips(kVolumeUpTips) {
  m_toolTip.Create();
}

CFloadWnd_Slider_Volume::~CFloadWnd_Slider_Volume() = default;

void CFloadWnd_Slider_Volume::ShowUpTips(unsigned long volume, int) {
  ShowVolumeTip(hbwrapper::VolumeTipText(volume, m_strUpTips, true));
}

void CFloadWnd_Slider_Volume::ShowVolumeTip(CString text) {
  hbwrapper::DispatchPendingPaint(GetMainPlayerSafeHwnd());
  if (!m_pSlider) {
    hbwrapper::LogAssert(L"SliderBar_Combo", __LINE__, L"m_pSlider");
    return;
  }
  RECT rect{};
  GetScreenRect(&rect);
  const int position = GetPos();
  // Position 100 is at the top: with top 100, bottom 300 and position 75, y is 100 + 0.25 * 200 =
  // 150.
  const int y = rect.top + static_cast<int>((100 - position) / 100.0 * (rect.bottom - rect.top));
  m_toolTip.UpdateText(text, rect.right, y);
}

// Leaves *rect as it was when there is no slider.
void CFloadWnd_Slider_Volume::GetScreenRect(RECT* rect) {
  if (!m_pSlider) {
    hbwrapper::LogAssert(L"SliderBar_Combo", __LINE__, L"m_pSlider");
    return;
  }
  if (rect)
    m_pSlider->get_ScreenRect(rect);
}

void CFloadWnd_Slider_Volume::SetUpTips(CString& tips) {
  melodex::WriteLog(melodex::kLogInfo, L"CFloadWnd_Slider_Volume::SetUpTips(), theTips = %s", tips.GetString());
  m_strUpTips = tips;
}
