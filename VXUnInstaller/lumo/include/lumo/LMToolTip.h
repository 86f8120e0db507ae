#pragma once
// Tooltips: each control keeps its text in a CLMToolTip record; one shared tooltip window per process
// (CLMToolTipImpl, made on first use, never destroyed) shows a text near the cursor after its show delay
// (timer 0) and hides it after its hide delay (timer 1). UI thread only.
#include <string>

#include "lumo/LMFrame.h"

namespace lumo {

class CLMToolTipHolder {
 public:
  CLMToolTipHolder() : m_pBrush(new LMSolidBrush(LMColor(0xFFFFFFFFu))) {}
  ~CLMToolTipHolder() { delete m_pBrush; }
  LMSolidBrush* m_pBrush;
};

class CLMToolTip : public CLMFrame {
 public:
  CLMToolTip(const wchar_t* pszText, int nShowDelay, int nHideDelay);
  ~CLMToolTip() override = default;
  // The shared tooltip window's handle.
  HWND GetHwnd() override;
  void SetText(const wchar_t* pszText) { m_strText = pszText ? pszText : L""; }
  const std::wstring& GetText() const { return m_strText; }

  std::wstring m_strText;
  int m_nShowDelay;
  int m_nHideDelay;
};

class CLMToolTipImpl : public CLMFrame {
 public:
  CLMToolTipImpl(CLMControl* pOwner, const wchar_t* pszText, int nShowDelay, int nHideDelay);
  ~CLMToolTipImpl() override;
  void OnPaint(CLMPaintSignalArgs* pArgs) override;
  void OnTimer(CLMTimerSignalArgs* pArgs) override;

  void SetText(const wchar_t* pszText);
  void FitToText();

  std::wstring m_strText;
  int m_nShowDelay;
  int m_nHideDelay;
  CLMToolTipHolder* m_pHolder;
};

CLMToolTipImpl* GetToolTipWindow();
void ShowControlToolTip(CLMToolTip* pToolTip);
void HideToolTip();
void HideToolTipEx(CLMFrame* pToolTipWindow);

}  // namespace lumo
