#pragma once
// The reverb panel of the record-song dialog and the live room's anchor window: eight check buttons, one per
// reverb style 10..17. It shows the stored style and posts 1324 (wParam the chosen id) to its parent, which
// applies and stores the choice. The status manager is borrowed. UI thread only.
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>

class IStatusMgrHost;

// Posted by the reverb panel to its parent: wParam the reverb id 10..17, lParam 0.
inline constexpr UINT WM_REVERB_CHOSEN = 1324;

class CAudioCaptureFilterSettingWnd : public CPWHBWindow {
 public:
  static constexpr int kButtonCount = 8;
  static constexpr int kFirstReverbId = 10;

  CAudioCaptureFilterSettingWnd();
  ~CAudioCaptureFilterSettingWnd() override;

  // Does nothing when the window exists; builds "CaptureFilterSetting" under the parent and selects the stored
  // style.
  void Create(HWND parent) override;
  void Destroy() override;
  void InitializeListaner() override;
  // Checks the button of the stored reverb id again (the owner calls it whenever it shows the panel).
  void RefreshSelection();

  // The element names in the order of their index (reverb id = index + 10).
  static const wchar_t* const kButtonNames[kButtonCount];

 protected:
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void Select(int reverbId);

  CHBMessageListenerPtr<CAudioCaptureFilterSettingWnd> m_listener;
  IStatusMgrHost* m_pStatusMgr = nullptr;
  HWND m_hParentWnd = nullptr;
  CComPtr<IHBCheckButton> m_FilterButtons[kButtonCount];
};
