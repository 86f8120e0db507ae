#pragma once
// The playback progress bar: a slider bar that shows the time under the mouse in a floating tip while the user
// seeks.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBSliderBar.h>

// The time tip: the engine window "MelodexCtrlWndProgressTips" with its text "Static_Progress".
class CCtrlWndProgressTips {
 public:
  CCtrlWndProgressTips() = default;
  ~CCtrlWndProgressTips();
  CCtrlWndProgressTips(const CCtrlWndProgressTips&) = delete;
  CCtrlWndProgressTips& operator=(const CCtrlWndProgressTips&) = delete;

  BOOL Create();
  void Show(IHBFrame* parent, RECT* rect, const wchar_t* text);
  void Hide();
  void SetTipsTopMost(BOOL topMost);
  SIZE GetWindowSize();
  HWND GetHwnd() const { return m_hWnd; }
  std::wstring GetText();

 private:
  CComPtr<IHBFrame> m_pWnd;
  HWND m_hWnd = nullptr;
  CPWHBStatic m_static;
};

class CSliderBar_Progress : public CPWHBSliderBar {
 public:
  CSliderBar_Progress();
  ~CSliderBar_Progress() override;

  BOOL Create(IHBFrame* parent, const wchar_t* background, const wchar_t* progress, const wchar_t* bufferProgress,
              const wchar_t* thumbNormal, const wchar_t* thumbOver, const wchar_t* thumbDown,
              const wchar_t* thumbDisabled, const wchar_t* chorusArea, const wchar_t* extra);
  void SetDuration(double seconds) { m_duration = seconds; }
  void SetTipsTopMost(BOOL topMost) { m_tips.SetTipsTopMost(topMost); }
  void put_enable(BOOL enable);
  HRESULT OnSliderBar_SeekProgressChanged(INVData* data);
  CCtrlWndProgressTips& Tips() { return m_tips; }

 private:
  CHBEventListenerHelper<CSliderBar_Progress> m_listeners;
  CCtrlWndProgressTips m_tips;
  double m_duration = 0;
  BOOL m_progressCreated = FALSE;
};
