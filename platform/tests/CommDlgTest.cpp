// The open-file dialog: scripted answers, the hook's messages, and no desktop to ask.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <win/commdlg.h>

#include <string>
#include <vector>

namespace {

// The hook gets no pointer of the test's own, so it writes here through g_log. spec starts at -1,
// which sets a question that was not asked apart from an answer of 0.
struct HookLog {
  std::vector<UINT> messages;
  LPARAM initParam = 0;
  LRESULT spec = -1;
};
HookLog* g_log = nullptr;

UINT_PTR CALLBACK Hook(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  g_log->messages.push_back(msg);
  if (msg == WM_INITDIALOG)
    g_log->initParam = lParam;
  // The hook's window is a child of the dialog, so CDM_GETSPEC goes to the parent.
  if (msg == WM_NOTIFY && reinterpret_cast<OFNOTIFYW*>(lParam)->hdr.code == CDN_SELCHANGE)
    g_log->spec = SendMessageW(GetParent(hwnd), CDM_GETSPEC, 0, 0);
  // Zero leaves the message to the dialog's default handling.
  return 0;
}

}  // namespace

TEST(CommDlg, ScriptedAnswersReachTheRecordAndTheHook) {
  using win::test::FileDialogAnswer;
  // The answers are used up in order, one for each GetOpenFileNameW call below.
  win::test::ScriptFileDialog({{FileDialogAnswer::Pick, L"/pics/a.png", 0, 0},
                               {FileDialogAnswer::Cancel, L"", 0, 40},
                               {FileDialogAnswer::Fail, L"", CDERR_INITIALIZATION, 0},
                               {FileDialogAnswer::Pick, L"/a/very/long/name.png", 0, 0}});
  wchar_t file[16] = {}, title[8] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = 88;
  ofn.lpstrFilter = L"Pictures\0*.jpg;*.png\0All\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = 16;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = 8;
  ofn.lpstrInitialDir = L"/start";
  ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK;
  ofn.lpfnHook = Hook;
  HookLog log;
  g_log = &log;
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_STREQ(file, L"/pics/a.png");
  EXPECT_STREQ(title, L"a.png");
  // "/pics/" takes six characters, so the name begins at index 6.
  EXPECT_EQ(ofn.nFileOffset, 6);
  // The first answer ends in 0 and brings no WM_NOTIFY; the cancel's 40 brings one and comes back
  // as the spec length.
  EXPECT_EQ(log.messages, (std::vector<UINT>{WM_INITDIALOG, WM_DESTROY}));
  EXPECT_EQ(log.initParam, reinterpret_cast<LPARAM>(&ofn));

  log = HookLog();
  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // a cancel
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(log.messages, (std::vector<UINT>{WM_INITDIALOG, WM_NOTIFY, WM_DESTROY}));
  EXPECT_EQ(log.spec, 40);

  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));

  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // 22 characters do not fit in 16
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  // The path has 21 characters and needs a terminator, so the required size of 22 is left in the
  // first element of the buffer.
  EXPECT_EQ(file[0], 22);
  // g_log points at a local of this test and must not outlive it.
  g_log = nullptr;

  std::vector<win::test::FileDialogCall> calls = win::test::TakeFileDialogCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].initialDir, L"/start");
  // Both filter pairs end up in one list of patterns, without their display names.
  EXPECT_EQ(calls[0].patterns, (std::vector<std::wstring>{L"*.jpg", L"*.png", L"*.*"}));
  win::test::ScriptFileDialog({});
}

TEST(CommDlg, WithoutASessionBusTheCallFails) {
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // With no answer scripted the call has to look for a desktop, which it cannot reach without the
  // bus address.
  win::test::ScriptFileDialog({});
  wchar_t file[32] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = 88;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 32;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
  EXPECT_EQ(file[0], 0);
  OPENFILENAMEW bad{};
  EXPECT_FALSE(GetOpenFileNameW(&bad));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
  // Later tests in the process see the same environment, so the address is put back if there was
  // one.
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}
