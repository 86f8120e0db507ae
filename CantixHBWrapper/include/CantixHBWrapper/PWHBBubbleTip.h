#pragma once
// CPWHBBubbleTip shows the engine's balloon window: icon, title, content, an optional pair of choice links (OK
// and Cancel) and a pointer corner. Bound to a window's notification-area icon it points at the icon and
// follows it every 500 ms (timer 201). The notification area is found through the shell's tray windows
// ("Shell_TrayWnd" / "TrayNotifyWnd"); the tray's buttons are not walked (that reads another process's memory),
// so the balloon points at the notification area's top edge, 20 pixels left of its right end. Without a tray
// (Linux desktops have none) it points at the bottom-right corner of the work area. UI thread only.
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/PWHBElementRef.h>
#include <CantixHBWrapper/PWHBLinkText.h>
#include <CantixHBWrapper/PWHBTimerWindow.h>
#include <HB/HB.h>
#include <win/window.h>

enum ANGLE_TYPE {
  ANGLE_TOPLEFT = 0,
  ANGLE_TOPRIGHT = 1,
  ANGLE_BOTTOMLEFT = 2,
  ANGLE_BOTTOMRIGHT = 3,
  ANGLE_LEFTTOP = 4,
  ANGLE_LEFTBOTTOM = 5,
  ANGLE_RIGHTTOP = 6,
  ANGLE_RIGHTBOTTOM = 7,
};

class CPWHBBubbleTip : public CPWHBTimerWindow {
 public:
  static constexpr UINT kTrayTimer = 201;

  CPWHBBubbleTip();
  CPWHBBubbleTip(const CPWHBBubbleTip&) = delete;
  CPWHBBubbleTip& operator=(const CPWHBBubbleTip&) = delete;
  STDMETHODIMP OnTimer(UINT id) override;
  ~CPWHBBubbleTip() override;

  // The balloon (hidden), its choice area with the two links, the corner "TOPLEFT"; owned by `owner`.
  BOOL CreateBubbleTip(HWND owner, wchar_t* config);
  BOOL IsBubbleTip() const { return m_pBubbleTip.get() != nullptr; }
  operator IHBBubbleTip*() const { return m_pBubbleTip.get(); }  // NOLINT

  void SetIcon(const wchar_t* icon);
  void SetTitle(const wchar_t* title);
  void SetContent(const wchar_t* content);
  // The pointer corner and the choice frame's margin.
  void SetAnglepos(ANGLE_TYPE angle);
  void SetPos(POINT& point);
  // TRUE: hidden when the pointer leaves it.
  void SetAutoHide(int autoHide);
  void SetClostButton(int show);
  // Either text non-empty shows the choice area with both links; both empty hide it.
  void SetChooseText(const wchar_t* ok, const wchar_t* cancel);
  CPWHBLinkText GetOKLink() const { return m_okLink; }
  CPWHBLinkText GetCancleLink() const { return m_cancelLink; }
  void SetWidth(unsigned int) {}
  // Points at the owner's notification-area icon and follows it (null: stops following).
  void BindToTray(HWND owner);
  // show 0 destroys; insertAfter: placed after it in the Z order (top-most when it is); delay: hides itself
  // after `delay` ms.
  BOOL ShowWindow(int show, int delay, HWND insertAfter);
  void GetWindowRect(RECT* rect);
  HRESULT OnHBEvent_ClickCancle(INVData* data);
  HRESULT OnHBEvent_ClickOK(INVData* data);
  void Destroy();
  HRESULT OnHBEvent_Destroy(INVData* data);

  // The screen rectangle the balloon points into for `owner`'s icon, and whether a tray was found.
  static BOOL GetTrayIconRect(HWND owner, RECT* rect);
  // The corner name SetAnglepos gives the balloon.
  static LPCWSTR AngleName(int angle);

 private:
  void CreateChild();
  void PointAtTray();

  CHBEventListenerHelper<CPWHBBubbleTip> m_eventHelper;
  hbwrapper::ElementRef<IHBBubbleTip> m_pBubbleTip;
  hbwrapper::ElementRef<IHBFrame> m_pChoiceFrame;
  CPWHBLinkText m_okLink;
  CPWHBLinkText m_cancelLink;
  HWND m_hWnd = nullptr;
  HWND m_hWndTray = nullptr;
};
