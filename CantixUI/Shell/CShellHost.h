#pragma once
// The shell host (IShellHost) and its tray notify window. The icon's clicks reach the main window: a left-button
// release posts 26025 (bring the client forward), a right-button release sends 26026 (the main menu at the
// cursor) while the main window is enabled, so no menu opens over a modal run. Calls made before the notify
// window exists wait for it in a command queue and run, in order, once it is made. UI thread.
#include <CantixCommon/CZLCommandQueue.h>
#include <CantixInterface_Common.h>
#include <win/window.h>

#include <atomic>
#include <string>

// The tray icon's callback message and id on the notify window.
inline constexpr UINT kTrayCallbackMessage = WM_USER + 1124;
inline constexpr UINT kTrayIconId = 1;

class CTrayIconNotifyWnd {
 public:
  CTrayIconNotifyWnd() = default;
  CTrayIconNotifyWnd(const CTrayIconNotifyWnd&) = delete;
  CTrayIconNotifyWnd& operator=(const CTrayIconNotifyWnd&) = delete;
  ~CTrayIconNotifyWnd() { WindowDestroy(); }

  // A hidden window of this thread whose icon clicks go to `parent`.
  BOOL Create(HWND parent);
  BOOL ShowTrayIcon();
  BOOL ShowTipText(const std::wstring& text);
  // Removes the icon, then destroys the window.
  void WindowDestroy();
  HWND GetSafeHwnd() const { return m_hWnd; }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnTrayNotify(UINT mouseMessage);
  HWND m_hWnd = nullptr;
  HWND m_hParent = nullptr;
  BOOL m_bIconShown = FALSE;
};

class CShellHost final : public IShellHost {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP CreateTrayNotifyWnd(HWND parent) override;
  STDMETHODIMP ShowTrayIcon() override;
  STDMETHODIMP RemoveTrayIcon() override;
  STDMETHODIMP ShowTipText(BSTR text) override;
  STDMETHODIMP SetRecordWnd(HWND record) override;

  HWND GetRecordWnd() const { return m_hRecordWnd; }
  HWND GetNotifyHwnd() const { return m_notify.GetSafeHwnd(); }

 private:
  // Runs `work` now when the notify window exists, else queues it.
  template <class F>
  void WhenReady(F work);
  std::atomic<ULONG> m_refs{0};
  CTrayIconNotifyWnd m_notify;
  CZLCommandQueue m_pending;
  HWND m_hRecordWnd = nullptr;
};
