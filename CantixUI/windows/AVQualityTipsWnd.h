#pragma once
// The live rooms' diagnostic popup: the audio/video SDK's quality text of the running room, refreshed every two
// seconds (timer 1 of the window's own). Each live window holds one, hidden until Ctrl+F1 in that window
// (OnQualityTipsHotKey); its close button stops the timer and closes it, and the next Ctrl+F1 makes it again.
// UI thread only.
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>

class CAVQualityTipsWnd : public CPWHBWindow {
 public:
  static constexpr const wchar_t* kLayout = L"platformxtml:Cantix.xml|AVQualityTips";
  static constexpr const wchar_t* kTimerTag = L"CAVQualityTipsWnd::OnTimer";
  static constexpr UINT kTimerId = 1;
  static constexpr UINT kTimerMs = 2000;

  CAVQualityTipsWnd() = default;
  ~CAVQualityTipsWnd() override;

  STDMETHODIMP OnTimer(UINT id) override;
  void Create(HWND parent) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;

  HRESULT OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnClick(IHBFrame* target);
  std::wstring TipsText() { return m_edit.GetText(); }

 private:
  CHBMessageListenerPtr<CAVQualityTipsWnd> m_listener;
  CPWHBEdit m_edit;
};

// A live window's key-down (engine message 203) with the key code: Ctrl+F1 makes the popup when it has no
// window, centres it on the live window and shows it (TRUE); any other key leaves it alone (FALSE).
BOOL OnQualityTipsHotKey(CAVQualityTipsWnd& tips, HWND liveWindow, WPARAM key);
