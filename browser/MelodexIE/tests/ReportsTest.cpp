// The reports to the client's receiver window: their texts, and what reaches a receiver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <win/text.h>
#include <win/window.h>

#include "src/server/Reports.h"

namespace {

TEST(HtmlBrowserReports, Texts) {
  const struct {
    const char* name;
    std::wstring text;
    std::wstring expected;
  } cases[] = {
      {"a page", melodex::DocumentCompleteText(L"http://h/a", L"", false, false), L"http://h/a,&%*,1,&%*,0,&%*,0"},
      {"back and forward are 2", melodex::DocumentCompleteText(L"http://h/b", L"", true, true),
       L"http://h/b,&%*,1,&%*,2,&%*,2"},
      {"res page without an error page is ok", melodex::DocumentCompleteText(L"res://ieframe.dll/x", L"", false, false),
       L"res://ieframe.dll/x,&%*,1,&%*,0,&%*,0"},
      {"res page while an error page is set",
       melodex::DocumentCompleteText(L"RES://ieframe.dll/x", L"http://e/", false, true),
       L"RES://ieframe.dll/x,&%*,0,&%*,0,&%*,2"},
      {"the error page itself is ok", melodex::DocumentCompleteText(L"res://Err/page", L"RES://err/", false, false),
       L"res://Err/page,&%*,1,&%*,0,&%*,0"},
      {"other pages are ok while an error page is set",
       melodex::DocumentCompleteText(L"http://h/", L"res://e/", false, false), L"http://h/,&%*,1,&%*,0,&%*,0"},
      {"navigation error", melodex::NavigateErrorText(L"http://h/missing", 404), L"http://h/missing,&%*,404"},
      {"key", melodex::KeyText(WM_KEYDOWN, 0x41, 0x1E0001),
       L"000001000000004100"
       L"1e0001"},
      {"key with every bit", melodex::KeyText(WM_KEYDOWN, WPARAM(0xFFFFFFFFu), LPARAM(-1)),
       L"00000100ffffffffffffffff"},
      {"monitor", melodex::MonitorText(L"http://h/页", L"200"), L"http://h/页,&%*,200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// The byte count is kept beside the text so that a test can check that the terminator was sent
// too.
struct Seen {
  DWORD code;
  DWORD bytes;
  std::wstring text;
};
// Filled by the window procedure, which has no other way to hand its findings to the test.
std::vector<Seen> g_seen;

LRESULT CALLBACK Receiver(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_COPYDATA)
    return DefWindowProcW(hwnd, msg, wp, lp);
  auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
  // The text is copied here because the data of WM_COPYDATA may be used only while the message is
  // being handled.
  g_seen.push_back({DWORD(cds->dwData), cds->cbData, win::FromUtf16LE(cds->lpData, cds->cbData)});
  return 1;
}

TEST(HtmlBrowserReports, ReachOnlyAReceiverThatIsThere) {
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = Receiver;
  wc.lpszClassName = L"VocoraReportReceiver";
  RegisterClassExW(&wc);
  HWND receiver =
      CreateWindowExW(0, L"VocoraReportReceiver", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(receiver, nullptr);
  g_seen.clear();
  EXPECT_TRUE(melodex::SendReport(receiver, melodex::kReportBeforeNavigate, L"http://h/页"));
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].code, 1001u);
  // The address has 10 UTF-16 units, the last character being a single one, so 11 units with the
  // NUL make 22 bytes.
  EXPECT_EQ(g_seen[0].bytes, (10u + 1u) * 2u) << "UTF-16 with its NUL";
  EXPECT_EQ(g_seen[0].text, std::wstring(L"http://h/页") + L'\0');

  EXPECT_FALSE(melodex::SendReport(nullptr, melodex::kReportWheel, L"0")) << "no receiver set";
  DestroyWindow(receiver);
  // The handle is not null but its window is destroyed, so a null check alone would not be enough
  // to return false.
  EXPECT_FALSE(melodex::SendReport(receiver, melodex::kReportWheel, L"0")) << "a receiver that has gone";
  EXPECT_EQ(g_seen.size(), 1u);
}

// The number is read from the start of the text: "12 " gives 12, and a text without a leading
// number gives 0.
TEST(HtmlBrowserReports, CancelValues) {
  const struct {
    std::wstring text;
    long value;
  } cases[] = {{L"1", 1}, {L"0", 0}, {L"", 0}, {L"x", 0}, {L"-3", -3}, {L"12 ", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.text));
    std::string bytes = win::ToUtf16LE(c.text + L'\0');
    COPYDATASTRUCT data{melodex::kReportCancel, DWORD(bytes.size()), bytes.data()};
    EXPECT_EQ(melodex::CancelValue(data), c.value);
  }
  // Differs from the empty text above, which still carries a two-byte NUL: here there is no data
  // to read at all.
  COPYDATASTRUCT none{melodex::kReportCancel, 0, nullptr};
  EXPECT_EQ(melodex::CancelValue(none), 0);
}

}  // namespace
