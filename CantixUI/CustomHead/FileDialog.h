#pragma once
// CNVFileDialog: the open-file dialog with which the settings dialog and the theme-and-cover window let the user
// pick a picture. It starts in the folder of the last pick, remembered in the configuration store (domain
// "FileDialog", key "strFileDialogDefaultDir"), and grows its file buffer when a selection needs more room. The
// object and its OPENFILENAMEW share one address: the hook finds the object through the dialog window's
// property "CNVFILEDIALOG". Any one thread with a message queue (the settings dialog runs it on its worker).
#include <win/commdlg.h>
#include <win/cstring.h>

#include <string>
#include <vector>

class CNVFileDialog {
 public:
  // `filter`: display-name and pattern pairs separated by "|" ("图片文件(*.png)|*.png|").
  CNVFileDialog(LPCWSTR filter, HWND owner);
  CNVFileDialog(const CNVFileDialog&) = delete;
  CNVFileDialog& operator=(const CNVFileDialog&) = delete;

  // 1 when a file was picked, 2 for a cancel or a failed call (GetExtendedError keeps its code).
  INT_PTR DoModal();
  CStringW GetPathName() const;
  // The next path of a selection; `pos` starts at the file buffer and is null after the last one.
  CStringW GetNextPathName(LPCWSTR& pos) const;
  LPCWSTR GetStartPosition() const { return m_ofn.lpstrFile; }
  // Centres the window on its parent (a child), its owner (visible, not minimised) or the primary work area.
  void CenterWindow(HWND hwnd);
  static UINT_PTR CALLBACK HookProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  DWORD GetExtendedError() const { return m_dwExtError; }
  const std::wstring& GetLastFolder() const { return m_strLastFolder; }

  OPENFILENAMEW m_ofn;  // first: the record's address is the object's
  BOOL m_bOpenFileDialog;
  BOOL m_bCenter;

 private:
  std::wstring m_strFilter;  // NUL-separated, as the record takes it
  std::vector<wchar_t> m_szFileTitle;
  std::vector<wchar_t> m_szFileName;
  std::wstring m_strLastFolder;
  DWORD m_dwExtError;
  std::wstring m_strInitialDir;
};
