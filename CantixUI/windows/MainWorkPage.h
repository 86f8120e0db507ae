#pragma once
// The main window's work play page: the page's frame made over the main window's layout on first use, and what
// the main window's logic asks of it (a local work offline, a published work online, the media stopped, the big
// view) while the page asks back for the current tab's page, cookies, tab locating and messages. UI thread.
#include <windows/CantixDlgCore.h>

#include "OutputWebShow.h"

class CMainWorkPage : public IOutputWebShowOwner {
 public:
  CMainWorkPage(CCantixDlgCore* core, IHBWin* layout, HWND main);
  ~CMainWorkPage() override;

  // The frame under the layout's root when it is not a frame yet.
  COutputWebShow& Page();
  // A local work of the catalogue by its PID: false (logged) when the catalogue does not know it.
  bool ShowLocalOutput(const CStringW& pid, const CStringW& path, int showDetail);
  void ShowOnlineWork(const CStringW& shareId, int showDetail);
  // The page's media stopped (before a take or a publication).
  void StopWorkPage();
  void HideWorkPage();
  // The big-view button of the mini play bar.
  void ShowBigOutput();

  // IOutputWebShowOwner
  HWND OwnerWnd() override { return m_main; }
  HWND LoginWnd() override;
  void ShowCurrentPage(bool shown) override;
  void SetDefaultCookie(const CStringW& url, bool due) override;
  void SetCurrentSong(const SongResourceData& song) override;
  void LocateTab(int tab, int update, const CStringW& url, const CStringW& param) override;
  int LiveRoomWindow() override;
  void ShowMessage(const wchar_t* text, const wchar_t* caption) override;
  IHBElement* WebFrameParent() override { return m_layout; }
  RECT MainClientRect() override;

 private:
  CCantixDlgCore* m_core;
  IHBWin* m_layout;
  HWND m_main;
  COutputWebShow m_page{this};
};
