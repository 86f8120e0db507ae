#pragma once
// The reports that a browser window of the host sends to its client's receiver window: WM_COPYDATA with the
// code in dwData and a UTF-16 text with its NUL (cbData counts it), sent synchronously so that the receiver can
// answer a navigation with 1003 before the host goes on. Fields of a text are joined by ",&%*,".
#include <string>

#include <win/window.h>

namespace melodex {

enum ReportCode : DWORD {
  kReportBeforeNavigate = 1001,    // the target URL
  kReportDocumentComplete = 1002,  // URL, ok, back, forward
  kReportCancel = 1003,            // in: decimal, nonzero cancels the navigation being reported
  kReportNavigateComplete = 1004,  // the URL
  kReportNavigateError = 1005,     // URL, HTTP status
  kReportPageClosed = 1006,        // "0"
  kReportMouseButton = 1007,       // "0"
  kReportWheel = 1008,             // "0"
  kReportKey = 1009,               // message, wParam, lParam as 24 hexadecimal digits
  kReportHttpMonitor = 1010,       // the monitor's two texts
};

inline constexpr wchar_t kReportSeparator[] = L",&%*,";

// Sends the report and waits for the receiver; false (and nothing sent) while there is no receiver or it has gone.
bool SendReport(HWND receiver, DWORD code, const std::wstring& text);

// 1002: ok is 0 only for an internal "res://" page while an error page is set and the page is not that one
// (both compared case-insensitively); back and forward are 2 when possible, else 0.
std::wstring DocumentCompleteText(const std::wstring& url, const std::wstring& errorPageUrl, bool back, bool forward);
std::wstring NavigateErrorText(const std::wstring& url, long status);
std::wstring KeyText(UINT msg, WPARAM wParam, LPARAM lParam);
std::wstring MonitorText(const std::wstring& first, const std::wstring& second);

// The value of an incoming 1003 (0 for a text that is not a number); null data reads as 0.
long CancelValue(const COPYDATASTRUCT& data);

}  // namespace melodex
