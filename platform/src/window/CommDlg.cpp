// The open-file dialog: a stand-in dialog window for the hook, the choice scripted by tests or made by the
// desktop's file chooser portal.
#include <win/commdlg.h>
#include <win/text.h>

#include <mutex>

#include "PortalFileChooser.h"

namespace {

// Per thread, like the last error. GetOpenFileNameW clears it first, so after a cancelled dialog
// it reads 0.
thread_local DWORD t_error = 0;

// Guards the script, its flag and the call log below.
std::mutex g_scriptLock;
std::vector<win::test::FileDialogAnswer> g_script;
bool g_scripted = false;
std::vector<win::test::FileDialogCall> g_calls;

constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kHookClass[] = L"VocoraFileDialogHook";
constexpr wchar_t kSpecProp[] = L"VocoraFileDialogSpec";

// The dialog window answers CDM_GETSPEC with the characters the current selection needs.
LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The property holds a plain number in a handle-sized value. Without the property the answer is
  // 0.
  if (msg == CDM_GETSPEC)
    return static_cast<LRESULT>(reinterpret_cast<intptr_t>(GetPropW(hwnd, kSpecProp)));
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW dialog{};
    dialog.lpfnWndProc = DialogProc;
    dialog.lpszClassName = kDialogClass;
    RegisterClassW(&dialog);
    WNDCLASSW hook{};
    hook.lpfnWndProc = DefWindowProcW;
    hook.lpszClassName = kHookClass;
    RegisterClassW(&hook);
  });
}

// Splits a double-null-terminated list of name and pattern strings: "Text\0*.txt;*.log\0\0" gives
// one filter, Text, with two patterns. A name with no pattern string after it ends the list and is
// dropped.
std::vector<win::PortalFilter> Filters(LPCWSTR filter) {
  std::vector<win::PortalFilter> out;
  if (!filter)
    return out;
  for (const wchar_t* p = filter; *p;) {
    std::wstring name = p;
    p += name.size() + 1;
    if (!*p)
      break;
    std::wstring patterns = p;
    p += patterns.size() + 1;
    win::PortalFilter f{name, {}};
    for (size_t start = 0; start <= patterns.size();) {
      size_t end = patterns.find(L';', start);
      if (end == std::wstring::npos)
        end = patterns.size();
      // Empty pieces, as in "*.a;;*.b", are skipped.
      if (end > start)
        f.patterns.push_back(patterns.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(f);
  }
  return out;
}

BOOL Fail(DWORD error) {
  t_error = error;
  return FALSE;
}

}  // namespace

DWORD CommDlgExtendedError() {
  return t_error;
}

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  t_error = 0;
  if (!ofn)
    return Fail(CDERR_INITIALIZATION);
  if (ofn->lStructSize == 0 || !ofn->lpstrFile || ofn->nMaxFile == 0)
    return Fail(CDERR_STRUCTSIZE);
  RegisterClasses();
  const std::vector<win::PortalFilter> filters = Filters(ofn->lpstrFilter);
  HWND dialog = CreateWindowExW(0, kDialogClass, ofn->lpstrTitle ? ofn->lpstrTitle : L"", WS_POPUP, 0, 0, 560, 400,
                                ofn->hwndOwner, nullptr, nullptr, nullptr);
  // A child of the dialog, so the hook procedure can reach the dialog as its parent, and
  // destroying the dialog destroys this window too.
  HWND hook = dialog ? CreateWindowExW(0, kHookClass, L"", WS_CHILD, 0, 0, 0, 0, dialog, nullptr, nullptr, nullptr)
                     : nullptr;
  if (!hook) {
    if (dialog)
      DestroyWindow(dialog);
    return Fail(CDERR_DIALOGFAILURE);
  }
  const bool hooked = (ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook;
  // The hook runs before the initial directory and title are read for the chooser, so its changes
  // to them count; the filters have already been parsed.
  if (hooked)
    ofn->lpfnHook(hook, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(ofn));

  win::test::FileDialogAnswer answer;
  bool scripted = false;
  {
    // Held just while one answer is taken, not across the hook or the chooser, so a hook may call
    // the script functions without deadlock.
    std::lock_guard<std::mutex> lock(g_scriptLock);
    if (g_scripted && !g_script.empty()) {
      answer = g_script.front();
      g_script.erase(g_script.begin());
      scripted = true;
    }
  }
  win::test::FileDialogCall call;
  call.initialDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : L"";
  for (const win::PortalFilter& f : filters)
    call.patterns.insert(call.patterns.end(), f.patterns.begin(), f.patterns.end());
  call.ownerEnabled = !ofn->hwndOwner || IsWindowEnabled(ofn->hwndOwner);
  // With no script, or once its answers are used up, the portal is asked.
  if (!scripted) {
    std::wstring path;
    DWORD error = 0;
    const int result = win::PortalOpenFile(ofn->hwndOwner, ofn->lpstrTitle ? ofn->lpstrTitle : L"", filters,
                                           call.initialDir, path, error);
    answer.kind = result > 0 ? win::test::FileDialogAnswer::Pick
                             : result == 0 ? win::test::FileDialogAnswer::Cancel : win::test::FileDialogAnswer::Fail;
    answer.path = path;
    answer.error = error;
  }
  if (answer.selectionLength > 0 && hooked) {
    // Set only around the notification, so that a CDM_GETSPEC sent from the hook finds the length.
    // The hook may swap in a larger buffer here: lpstrFile and nMaxFile are read again below.
    SetPropW(dialog, kSpecProp, reinterpret_cast<HANDLE>(static_cast<intptr_t>(answer.selectionLength)));
    OFNOTIFYW notify{};
    notify.hdr.hwndFrom = dialog;
    notify.hdr.code = CDN_SELCHANGE;
    notify.lpOFN = ofn;
    ofn->lpfnHook(hook, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
    RemovePropW(dialog, kSpecProp);
  }
  BOOL result = FALSE;
  if (answer.kind == win::test::FileDialogAnswer::Pick) {
    // The extra character is the terminator: a path of 259 characters needs nMaxFile of 260.
    if (answer.path.size() + 1 > ofn->nMaxFile) {
      // The needed size in the first character, as the system dialog leaves it.
      ofn->lpstrFile[0] = static_cast<wchar_t>(answer.path.size() + 1);
      t_error = FNERR_BUFFERTOOSMALL;
    } else {
      std::copy(answer.path.begin(), answer.path.end(), ofn->lpstrFile);
      ofn->lpstrFile[answer.path.size()] = 0;
      const size_t slash = answer.path.find_last_of(L"/\\");
      const size_t nameAt = slash == std::wstring::npos ? 0 : slash + 1;
      const size_t dot = answer.path.rfind(L'.');
      ofn->nFileOffset = static_cast<WORD>(nameAt);
      // A dot before the file name belongs to a directory: "/a.b/file" has its name at 5 and dot
      // at 2, so the extension offset is 0. For "/a/x.txt" the offsets are 3 and 5.
      ofn->nFileExtension = static_cast<WORD>(dot == std::wstring::npos || dot < nameAt ? 0 : dot + 1);
      // The title is written only if it fits with its terminator; otherwise that buffer is left
      // alone and the call still succeeds.
      if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > answer.path.size() - nameAt) {
        std::copy(answer.path.begin() + static_cast<long>(nameAt), answer.path.end(), ofn->lpstrFileTitle);
        ofn->lpstrFileTitle[answer.path.size() - nameAt] = 0;
      }
      result = TRUE;
    }
  } else if (answer.kind == win::test::FileDialogAnswer::Fail) {
    // A failure without a code gets a general one, as 0 would look like a cancel.
    t_error = answer.error ? answer.error : CDERR_DIALOGFAILURE;
  }
  // Read after the hook has run, so the log shows a buffer size it changed.
  call.nMaxFile = ofn->nMaxFile;
  if (scripted) {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    g_calls.push_back(call);
  }
  // Sent while both windows still exist, so the hook can use them for its cleanup.
  if (hooked)
    ofn->lpfnHook(hook, WM_DESTROY, 0, 0);
  DestroyWindow(dialog);
  return result;
}

namespace win::test {

void ScriptFileDialog(std::vector<FileDialogAnswer> answers) {
  std::lock_guard<std::mutex> lock(g_scriptLock);
  g_script = std::move(answers);
  // An empty list turns scripting off. Answers left from an earlier script are discarded.
  g_scripted = !g_script.empty();
}

std::vector<FileDialogCall> TakeFileDialogCalls() {
  std::lock_guard<std::mutex> lock(g_scriptLock);
  std::vector<FileDialogCall> out;
  // The swap empties the log, so each call is handed out once.
  out.swap(g_calls);
  return out;
}

}  // namespace win::test
