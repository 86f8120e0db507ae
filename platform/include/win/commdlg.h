#pragma once
// The open-file common dialog. GetOpenFileNameW shows a stand-in dialog window (class "#32770", owned by
// hwndOwner) with a child for the hook procedure: the hook gets WM_INITDIALOG (lParam = the record), WM_NOTIFY
// (an OFNOTIFYW, code CDN_SELCHANGE when the selection changed; CDM_GETSPEC sent to the dialog window answers the
// characters the selection needs) and WM_DESTROY. The choice itself is the desktop's: the file chooser portal
// (org.freedesktop.portal.FileChooser.OpenFile over the session bus) with the filter's patterns and the initial
// folder, while the owner is disabled and the calling thread's queue is pumped. Without a session bus or a
// portal the call fails with CDERR_INITIALIZATION. One file is picked (the portal offers no multiple pick here).
// Tests script the answers instead (win::test::ScriptFileDialog). Any thread with a message queue.
#include <win/commctrl.h>
#include <win/types.h>
#include <win/window.h>

#include <string>
#include <vector>

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of display name and patterns ("*.png;*.jpg"), NUL-separated, two NULs at the end
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;  // in: the initial name; out: the picked path
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;

typedef struct _OFNOTIFYW {
  NMHDR hdr;
  LPOPENFILENAMEW lpOFN;
  LPWSTR pszFile;
} OFNOTIFYW, *LPOFNOTIFYW;

#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_ENABLEHOOK 0x00000020
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define OFN_ENABLESIZING 0x00800000

#define CDN_FIRST (0U - 601U)
#define CDN_SELCHANGE (CDN_FIRST - 0x0001)
#define CDM_FIRST (WM_USER + 100)
#define CDM_GETSPEC (CDM_FIRST + 0x0000)

#define CDERR_DIALOGFAILURE 0xFFFF
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_BUFFERTOOSMALL 0x3003

// TRUE with the path in lpstrFile (and its name in lpstrFileTitle) when a file was picked; FALSE for a cancel
// (CommDlgExtendedError 0) or a failure (its code; FNERR_BUFFERTOOSMALL leaves the needed size in the first
// character of lpstrFile).
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
// The calling thread's code of its last dialog call.
DWORD CommDlgExtendedError();

namespace win::test {

// One scripted answer: a pick, a cancel or a failure; selectionLength > 0 first tells the hook of a selection
// needing that many characters (CDN_SELCHANGE with CDM_GETSPEC answering it).
struct FileDialogAnswer {
  enum Kind { Pick, Cancel, Fail } kind = Cancel;
  std::wstring path;
  DWORD error = 0;
  int selectionLength = 0;
};
// What one call was given.
struct FileDialogCall {
  std::wstring initialDir;
  std::vector<std::wstring> patterns;  // every pattern of every filter pair, in order
  bool ownerEnabled = true;            // the owner's state while the dialog was up
  DWORD nMaxFile = 0;                  // the buffer's size when the answer was written
};
// Later calls (of any thread) take these answers in order instead of asking the desktop; an empty list asks the
// desktop again.
void ScriptFileDialog(std::vector<FileDialogAnswer> answers);
std::vector<FileDialogCall> TakeFileDialogCalls();

}  // namespace win::test
