// MessageBoxW without a drawn box: the default button answers, the call is recorded and logged.
#include <stdio.h>

#include <mutex>

#include <win/window.h>

#include "kernel/Utf8.h"

namespace {

std::mutex g_lock;
std::vector<win::MessageBoxCall>& Calls() {
  static auto* calls = new std::vector<win::MessageBoxCall>;
  return *calls;
}

// The low four bits of the type pick the row and the default button picks the column:
// MB_YESNOCANCEL (3) with MB_DEFBUTTON2 gives row 3, column 1, IDNO. A kind of 5 or more answers
// IDOK.
int DefaultAnswer(UINT type) {
  static const int kButtons[][3] = {{IDOK, IDOK, IDOK},       {IDOK, IDCANCEL, IDCANCEL}, {IDOK, IDOK, IDOK},
                                    {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO}};
  const UINT kind = type & 0xFu;
  const UINT which = (type & MB_DEFBUTTON3) ? 2u : (type & MB_DEFBUTTON2) ? 1u : 0u;
  return kind < 5 ? kButtons[kind][which] : IDOK;
}

}  // namespace

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  // Null text is recorded as empty and a null caption as "Error", so the strings can be converted
  // and logged without further checks.
  win::MessageBoxCall call{hWnd, lpText ? lpText : L"", lpCaption ? lpCaption : L"Error", uType, DefaultAnswer(uType)};
  fprintf(stderr, "MessageBoxW: [%s] %s\n", win::detail::WideToUtf8(call.caption).c_str(),
          win::detail::WideToUtf8(call.text).c_str());
  std::lock_guard guard(g_lock);
  Calls().push_back(call);
  return call.answer;
}

namespace win {

// Swapping empties the record under the lock, so each call is handed out once.
std::vector<MessageBoxCall> TakeMessageBoxCalls() {
  std::lock_guard guard(g_lock);
  std::vector<MessageBoxCall> out;
  out.swap(Calls());
  return out;
}

}  // namespace win
