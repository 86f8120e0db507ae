// The notification area's in-process backend: icons per (window, id), what each flag changes, and a click
// reaching the window as its callback message.
#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

#include <win/tray.h>
#include <win/window.h>

namespace {

struct Seen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// Global because the window procedure has no other link to the test; what an earlier test left
// must be cleared before counting.
std::vector<Seen> g_seen;

// Keeps messages from WM_USER up, so those sent while a window is created or destroyed do not
// disturb the counts.
LRESULT CALLBACK Record(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg >= WM_USER)
    g_seen.push_back({msg, wParam, lParam});
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The class is registered once, by the static's initializer, as registering the same name again
// would fail. Later calls reuse the atom and just create another window.
HWND MakeWindow() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Record;
    wc.lpszClassName = L"VocoraTrayTestWindow";
    return RegisterClassExW(&wc);
  }();
  EXPECT_NE(atom, 0);
  return CreateWindowExW(0, L"VocoraTrayTestWindow", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

// Empties this thread's queue and returns, where GetMessageW would block once nothing is left.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&m);
}

// Starts from zeros, so a test sets just the members that its flags announce.
NOTIFYICONDATAW Icon(HWND hwnd, UINT id, UINT flags) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd;
  d.uID = id;
  d.uFlags = flags;
  return d;
}

TEST(Tray, IconsAreKeptPerWindowAndIdAndEachFlagChangesItsMember) {
  const HWND w = MakeWindow();
  ASSERT_TRUE(w);
  NOTIFYICONDATAW add = Icon(w, 7, NIF_MESSAGE | NIF_TIP);
  add.uCallbackMessage = WM_USER + 100;
  wcscpy(add.szTip, L"Vocora");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &add));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &add)) << "one icon per window and id";
  // No flags at all: window and id are enough to add an icon.
  NOTIFYICONDATAW other = Icon(w, 8, 0);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &other));

  // A balloon changes only the balloon; a tip that fills the field without terminator is cut at the field.
  NOTIFYICONDATAW info = Icon(w, 7, NIF_INFO);
  wcscpy(info.szInfo, L"您当前的cpu占用过高");
  wcscpy(info.szInfoTitle, L"Vocora");
  info.dwInfoFlags = NIIF_INFO;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &info));
  NOTIFYICONDATAW longTip = Icon(w, 8, NIF_TIP);
  wmemset(longTip.szTip, L'x', 128);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &longTip));

  std::vector<win::TrayIcon> icons = win::GetTrayIcons();
  // The indexes below count on id 7, added first, being listed before id 8.
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].id, 7u);
  EXPECT_EQ(icons[0].callbackMessage, UINT(WM_USER + 100));
  EXPECT_EQ(icons[0].tip, L"Vocora");
  EXPECT_EQ(icons[0].info, L"您当前的cpu占用过高");
  EXPECT_EQ(icons[0].infoTitle, L"Vocora");
  EXPECT_EQ(icons[0].infoFlags, DWORD(NIIF_INFO));
  EXPECT_EQ(icons[1].tip, std::wstring(128, L'x'));

  // Deleting goes by window and id; the second delete and the modify then find nothing.
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &other));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &other));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &other)) << "gone";
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &add));
  EXPECT_TRUE(win::GetTrayIcons().empty());
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
  // Destroyed first, so that w is a handle value with no window behind it.
  DestroyWindow(w);
  NOTIFYICONDATAW dead = Icon(w, 1, 0);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &dead)) << "no icon for a window that is none";
}

TEST(Tray, AClickPostsTheCallbackMessageWithTheIdAndTheMouseMessage) {
  const HWND w = MakeWindow();
  NOTIFYICONDATAW add = Icon(w, 3, NIF_MESSAGE);
  add.uCallbackMessage = WM_USER + 5;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &add));
  NOTIFYICONDATAW silent = Icon(w, 4, 0);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &silent));
  // Empty before the clicks, so that the emptiness check after them shows the messages are still
  // queued.
  g_seen.clear();
  EXPECT_TRUE(win::ClickTrayIcon(w, 3, WM_LBUTTONUP));
  EXPECT_TRUE(win::ClickTrayIcon(w, 3, WM_RBUTTONUP));
  EXPECT_FALSE(win::ClickTrayIcon(w, 4, WM_LBUTTONUP)) << "no callback message";
  EXPECT_FALSE(win::ClickTrayIcon(w, 9, WM_LBUTTONUP)) << "no such icon";
  EXPECT_TRUE(g_seen.empty()) << "posted, not sent";
  // Dispatches the two posted messages to Record in click order: the id arrives as wParam, the
  // mouse message as lParam.
  Pump();
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].msg, UINT(WM_USER + 5));
  EXPECT_EQ(g_seen[0].wParam, WPARAM(3));
  EXPECT_EQ(g_seen[0].lParam, LPARAM(WM_LBUTTONUP));
  EXPECT_EQ(g_seen[1].lParam, LPARAM(WM_RBUTTONUP));
  Shell_NotifyIconW(NIM_DELETE, &add);
  Shell_NotifyIconW(NIM_DELETE, &silent);
  DestroyWindow(w);
}

}  // namespace
