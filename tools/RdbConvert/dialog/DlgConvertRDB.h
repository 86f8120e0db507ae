#pragma once
// RdbConvert's dialog: a window of the UI engine laid out from a table of the dialog's controls (ids as element
// names, captions, geometry in dialog units at the dialog font's base units). Packing and unpacking run in the
// button handlers on the UI thread, so the window waits for them as a modal dialog would.
//
// The file and folder choosers are replaceable (Choosers); by default they choose nothing. Dropped files arrive
// as WM_DROPFILES on the dialog's HWND with a drop block (MakeDropBlock) in wParam; the edit under the drop point
// takes or refuses the first name by its mode.
#include <HB/HB.h>
#include <win/window.h>

#include <functional>
#include <string>
#include <vector>

namespace rdb {

// What the choosers are asked; each answers false to choose nothing.
struct Choosers {
  // File open (1002) and file save (1006): default extension, filter, initial folder; the chosen path.
  std::function<bool(const std::wstring& defaultExt, const std::wstring& filter, const std::wstring& initialFolder,
                     std::wstring* path)>
      openFile, saveFile;
  // Folder browser (1004, 1008): title and starting folder; the chosen folder.
  std::function<bool(const std::wstring& title, const std::wstring& start, std::wstring* folder)> browseFolder;
};

// The drop block of WM_DROPFILES: the DROPFILES header (offset of the names, drop point in client pixels,
// non-client flag, wide flag), then the names in UTF-16LE, each ended by a zero unit, and one more zero unit.
// The sender owns it; it lives for the SendMessage that carries it.
std::vector<uint8_t> MakeDropBlock(POINT point, const std::vector<std::wstring>& names);
// The drop point and the names of a drop block; false for a block that is not one.
bool ReadDropBlock(const void* block, POINT* point, std::vector<std::wstring>* names);

class CDlgConvertRDB;

// An edit that takes a dropped file name. Mode 1: folders only; 2: names whose extension is exactly "rdb";
// any other: everything.
class CDropEdit {
 public:
  CDropEdit(CComPtr<IHBElement> edit, int mode) : edit_(std::move(edit)), mode_(mode) {}
  // Takes the first name (at most 525 characters) when the mode lets it, replacing the edit's text (which
  // fires the edit's change handler). True when taken.
  bool OnDropFiles(const std::vector<std::wstring>& names);
  IHBElement* Element() const { return edit_; }
  int Mode() const { return mode_; }

 private:
  CComPtr<IHBElement> edit_;
  int mode_;
};

class CDlgConvertRDB {
 public:
  explicit CDlgConvertRDB(Choosers choosers = {});
  ~CDlgConvertRDB();
  CDlgConvertRDB(const CDlgConvertRDB&) = delete;
  CDlgConvertRDB& operator=(const CDlgConvertRDB&) = delete;

  // Builds the window (hidden) and runs OnInitDialog. False when the layout cannot be built.
  bool Create();
  // Shows the window and runs it modally until it closes; its close code.
  LONG DoModal();
  HWND GetHWnd() const { return hwnd_; }
  IHBWin* Window() const { return window_; }

  // Appends a log row: column 0 the local time as "%Y-%m-%d %H:%M:%S", column 1 the text.
  void AddLog(const std::wstring& text);

  // The layout text the window is built from.
  static std::wstring LayoutText();

 private:
  class Listener;
  friend class Listener;

  bool OnInitDialog();
  void OnEvent(const std::wstring& element, DWORD event);
  void OnChangeRdbFile();
  void OnChangeUnpackFolder();
  void OnChangePackFolder();
  void OnBrowseRdbFile();
  void OnBrowseUnpackFolder();
  void OnBrowsePackFolder();
  void OnBrowseSaveRdb();
  void OnUnpack();
  void OnPack();
  void OnDropFiles(WPARAM drop);

  IHBElement* Element(const wchar_t* id) const;
  std::wstring Text(const wchar_t* id) const;
  void SetText(const wchar_t* id, const std::wstring& text);
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  Choosers choosers_;
  CComPtr<IHBWin> window_;
  HWND hwnd_ = nullptr;
  WNDPROC engineProc_ = nullptr;
  Listener* listener_ = nullptr;
  std::vector<CDropEdit> drops_;
  // The field texts, in the order of the dialog: RDB file to unpack, unpack folder, package to write, folder
  // to pack.
  std::wstring m_strRdbFile, m_strUnpackFolder, m_strRdbOut, m_strPackFolder;
};

// The program without arguments: boots the UI engine with "Vocora.tpc" beside the program and runs the dialog.
// 0 when the dialog ran, 1 when the engine or the window could not be made.
int RunConvertDialog();

}  // namespace rdb
