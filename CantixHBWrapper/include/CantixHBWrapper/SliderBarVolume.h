#pragma once
// The volume bars: a horizontal slider bar (CSliderBar_Volume) and a vertical slider in a floating window
// (CFloadWnd_Slider_Volume), both showing the volume in a system tooltip (CToolTip). At exactly 100 the up-tips
// text (how to raise the volume further) follows the number; above 100 the text reads "音量：" and the per cent.
// UI thread only.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBSliderBar.h>
#include <CantixHBWrapper/ToolTip.h>

// The default up-tips text of both bars.
extern const wchar_t kVolumeUpTips[];

class CSliderBar_Volume : public CPWHBSliderBar {
 public:
  CSliderBar_Volume();
  ~CSliderBar_Volume() override;

  BOOL Create(IHBFrame* parent,
              const wchar_t* background,
              const wchar_t* progress,
              const wchar_t* bufferProgress,
              const wchar_t* thumbNormal,
              const wchar_t* thumbOver,
              const wchar_t* thumbDown,
              const wchar_t* thumbDisabled);

  HRESULT OnSliderBar_ProgressChanged(INVData* data);
  HRESULT OnSliderBar_MouseMove(INVData* data);
  HRESULT OnSliderBar_LButtonDown(INVData* data);
  HRESULT OnSliderBar_LButtonUp(INVData* data);
  HRESULT OnSliderBar_MouseEnter(INVData* data);
  HRESULT OnSliderBar_MouseLeave(INVData* data);

  // Sets the position when it differs; shows the tip (visible slider only) when asked or when it is up already.
  void PutProgress(long value, BOOL showTip);
  void ShowVolumeTip(unsigned long volume, int unused = 0);
  void GetScreenRect(RECT* rect);
  // Set: hides the tip and arms its hide timer.
  void SetHideTips(BOOL hide);
  void SetUpTips(CString& tips);

  CToolTip& ToolTip() { return m_toolTip; }
  BOOL IsDragging() const { return m_bDragging; }

 private:
  // The slider element, or null with the "m_pSliderBar" line.
  INVSliderBar* Bar(int line);
  BOOL BarVisible(INVSliderBar* bar);

  CHBEventListenerHelper<CSliderBar_Volume> m_listeners;
  CToolTip m_toolTip;
  BOOL m_bDragging = FALSE;
  CString m_strUpTips;
  BOOL m_bVolumeCreated = FALSE;
};

class CFloadWnd_Slider_Volume : public CPWHBSlider {
 public:
  CFloadWnd_Slider_Volume();
  ~CFloadWnd_Slider_Volume() override;

  void ShowUpTips(unsigned long volume, int unused = 0);
  // Shows `text` at the slider's right edge, at the height of its position (0 at the bottom, 100 at the top).
  void ShowVolumeTip(CString text);
  void GetScreenRect(RECT* rect);
  void SetUpTips(CString& tips);

  CToolTip& ToolTip() { return m_toolTip; }

 private:
  CHBEventListenerHelper<CFloadWnd_Slider_Volume> m_listeners;
  CToolTip m_toolTip;
  CString m_strUpTips;
};

namespace hbwrapper {
// The volume text: "%d"; at exactly 100 the up-tips follow; above 100 "音量：<n>%". `percent` puts "%" after
// the number up to 100 too (the floating slider's form).
CString VolumeTipText(unsigned long volume, const CString& upTips, bool percent);
// Dispatches the WM_PAINT the window has pending (nothing for no window).
void DispatchPendingPaint(HWND hwnd);
}  // namespace hbwrapper
