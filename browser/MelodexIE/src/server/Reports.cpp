/*
 * Builds the texts of the host's reports and sends them to the client's window. The text functions
 * only format, while SendReport adds the NUL and blocks until the receiver has handled the
 * message. CancelValue reads the opposite direction, the client's answer.
 */
#include "src/server/Reports.h"

#include <stdio.h>

#include <win/text.h>

#include <initializer_list>

namespace melodex {
namespace {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::wstring Join(std::initializer_list<std::wstring> fields) {
  std::wstring out;
  bool first = true;
  for (const std::wstring& f : fields) {
    if (!first)
      out += kReportSeparator;
    out += f;
    first = false;
  }
  return out;
}

}  // namespace

bool SendReport(HWND receiver, DWORD code, const std::wstring& text) {
  if (!receiver || !IsWindow(receiver))
    return false;
  // The NUL is added before the conversion so that the byte count includes it.
  std::string bytes = win::ToUtf16LE(text + L'\0');
  COPYDATASTRUCT data{code, DWORD(bytes.size()), bytes.data()};
  SendMessageW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  return true;
}

std::wstring DocumentCompleteText(const std::wstring& url, const std::wstring& errorPageUrl, bool back, bool forward) {
  bool internal = StartsWithNoCase(url, L"res://");
  bool ok = !(internal && !errorPageUrl.empty() && !StartsWithNoCase(url, errorPageUrl));
  return Join({url, ok ? L"1" : L"0", back ? L"2" : L"0", forward ? L"2" : L"0"});
}

std::wstring NavigateErrorText(const std::wstring& url, long status) {
  return Join({url, std::to_wstring(status)});
}

std::wstring KeyText(UINT msg, WPARAM wParam, LPARAM lParam) {
  char digits[32];
  // Both parameters are cut to 32 bits to keep the width fixed: 0x100, 0x41, 1 gives
  // "000001000000004100000001".
  snprintf(digits, sizeof(digits), "%08x%08x%08x", unsigned(msg), unsigned(uint32_t(wParam)),
           unsigned(uint32_t(lParam)));
  return std::wstring(digits, digits + 24);
}

std::wstring MonitorText(const std::wstring& first, const std::wstring& second) {
  return Join({first, second});
}

long CancelValue(const COPYDATASTRUCT& data) {
  if (!data.lpData || !data.cbData)
    return 0;
  std::wstring text = win::FromUtf16LE(data.lpData, data.cbData);
  // Parsing stops at the first non-digit, so "1x" reads as 1.
  return wcstol(text.c_str(), nullptr, 10);
}

}  // namespace melodex
