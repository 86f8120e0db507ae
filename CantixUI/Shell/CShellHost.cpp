// The shell host and the tray notify window on the platform's notification area.
#include "Shell/CShellHost.h"

#include <CantixCommon/Log.h>
#include <HBHost/CantixStartup.h>
#include <win/tray.h>

#include <algorithm>
#include <utility>

namespace {

// Puts the client's icon into the notification area through a hidden window and turns clicks on it
// into messages for the main window. The window must exist before the icon, and the icon before a
// tip. The host hides that order from its callers: requests for the icon or a tip that come too
// early are wrapped as commands, and CreateTrayNotifyWnd runs them once the window is made.
// RemoveTrayIcon drops what still waits and takes down icon and window together.
constexpr wchar_t kNotifyClass[] = L"CantixTrayIconNotifyWnd";
constexpr wchar_t kTrayTip[] = L"Vocora";

// Cuts the text to the field's size and always ends it with a null: a field of 4 takes "abc" from
// "abcdef".
template <size_t N>
void CopyField(WCHAR (&field)[N], const std::wstring& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, field);
  field[n] = L'\0';
}

// Holds the callable by value, so whatever it captured lives until the queue runs it.
template <class F>
class Deferred final : public CZLCommand {
 public:
  explicit Deferred(F work) : m_work(std::move(work)) {}
  void Execute() override { m_work(); }

 private:
  F m_work;
};

}  // namespace

// ---- the notify window --------------------------------------------------------------------------------------

BOOL CTrayIconNotifyWnd::Create(HWND parent) {
  // The class is registered once per process; later calls reuse the atom, and a failed
  // registration is remembered too.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CTrayIconNotifyWnd::WndProc;
    wc.lpszClassName = kNotifyClass;
    return RegisterClassExW(&wc);
  }();
  if (m_hWnd || !atom)
    return FALSE;
  m_hWnd = CreateWindowExW(0, kNotifyClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!m_hWnd)
    return FALSE;
  // Messages sent during CreateWindowExW find no object yet and go to DefWindowProcW.
  SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_hParent = parent;
  return TRUE;
}

BOOL CTrayIconNotifyWnd::ShowTrayIcon() {
  if (!m_hWnd || m_bIconShown)
    return FALSE;
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = m_hWnd;
  d.uID = kTrayIconId;
  // The library carries no icon resources, and no desktop shows the tray yet: the icon stays null.
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kTrayCallbackMessage;
  CopyField(d.szTip, kTrayTip);
  m_bIconShown = Shell_NotifyIconW(NIM_ADD, &d);
  if (!m_bIconShown)
    melodex::WriteLog(melodex::kLogError, L"CTrayIconNotifyWnd::ShowTrayIcon(), Shell_NotifyIcon failed");
  return m_bIconShown;
}

BOOL CTrayIconNotifyWnd::ShowTipText(const std::wstring& text) {
  if (!m_bIconShown)
    return FALSE;
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = m_hWnd;
  d.uID = kTrayIconId;
  // Only the balloon fields are marked valid, so the icon's hover tip and callback stay as they
  // were added.
  d.uFlags = NIF_INFO;
  d.dwInfoFlags = NIIF_INFO;
  CopyField(d.szInfo, text);
  CopyField(d.szInfoTitle, kTrayTip);
  return Shell_NotifyIconW(NIM_MODIFY, &d);
}

void CTrayIconNotifyWnd::WindowDestroy() {
  // The icon is named by window handle and id, so it has to go while the window still exists.
  if (m_bIconShown) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = m_hWnd;
    d.uID = kTrayIconId;
    Shell_NotifyIconW(NIM_DELETE, &d);
    m_bIconShown = FALSE;
  }
  if (m_hWnd) {
    // Cleared first, so messages sent during the destruction no longer reach this object, which
    // may be in its destructor.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
  m_hParent = nullptr;
}

void CTrayIconNotifyWnd::OnTrayNotify(UINT mouseMessage) {
  // The parent may have been destroyed since Create, so its handle is checked at each click.
  if (!m_hParent || !IsWindow(m_hParent))
    return;
  if (mouseMessage == WM_LBUTTONUP)
    PostMessageW(m_hParent, WM_CANTIX_SHOW_MAIN, 0, 0);
  else if (mouseMessage == WM_RBUTTONUP && IsWindowEnabled(m_hParent))
    SendMessageW(m_hParent, WM_CANTIX_TRAY_MENU, 0, 0);
}

LRESULT CALLBACK CTrayIconNotifyWnd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CTrayIconNotifyWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // For an icon of this kind wParam carries the icon's id and lParam the mouse message.
  if (self && msg == kTrayCallbackMessage && wParam == kTrayIconId) {
    self->OnTrayNotify(static_cast<UINT>(lParam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// ---- the shell host -----------------------------------------------------------------------------------------

STDMETHODIMP CShellHost::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IShellHost)
    return E_NOINTERFACE;
  *ppv = static_cast<IShellHost*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CShellHost::Release() {
  // Kept in a local because m_refs is gone after the delete.
  const ULONG left = --m_refs;
  if (left == 0)
    delete this;
  return left;
}

template <class F>
void CShellHost::WhenReady(F work) {
  if (m_notify.GetSafeHwnd())
    work();
  else
    m_pending.AddCommand(new Deferred<F>(std::move(work)));
}

STDMETHODIMP CShellHost::CreateTrayNotifyWnd(HWND parent) {
  // A second call keeps the first window and its parent.
  if (m_notify.GetSafeHwnd())
    return S_FALSE;
  if (!m_notify.Create(parent))
    return E_FAIL;
  m_pending.ExecuteQueue();
  return S_OK;
}

STDMETHODIMP CShellHost::ShowTrayIcon() {
  WhenReady([this] { m_notify.ShowTrayIcon(); });
  return S_OK;
}

STDMETHODIMP CShellHost::RemoveTrayIcon() {
  // Otherwise a request queued before the removal would run when a later window is made.
  m_pending.ClearAllCommand();
  m_notify.WindowDestroy();
  return S_OK;
}

STDMETHODIMP CShellHost::ShowTipText(BSTR text) {
  // The caller owns the BSTR and may free it before a queued tip runs, so the text is copied, by
  // its stored length; null becomes an empty tip.
  std::wstring copy = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  WhenReady([this, copy = std::move(copy)] { m_notify.ShowTipText(copy); });
  return S_OK;
}

STDMETHODIMP CShellHost::SetRecordWnd(HWND record) {
  m_hRecordWnd = record;
  return S_OK;
}
