/*
 * Passes requests for a work to the web page object and answers that object's questions about the
 * main window. Each show request gets the page through Page(), loads an address, and then picks
 * the big animated view or the small one. The callbacks in the other direction mostly forward to
 * m_core and its services. Stopping and hiding use m_page directly, so they create nothing.
 */
#include "MainWorkPage.h"

#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/ClientWindows.h>

CMainWorkPage::CMainWorkPage(CCantixDlgCore* core, IHBWin* layout, HWND main)
    : m_core(core), m_layout(layout), m_main(main) {}

CMainWorkPage::~CMainWorkPage() = default;

// Without a layout, or when Create fails, the returned object has no frame, so its methods have to
// cope with that.
COutputWebShow& CMainWorkPage::Page() {
  if (!m_page.IsFrame() && m_layout)
    m_page.Create(m_main, m_layout);
  return m_page;
}

bool CMainWorkPage::ShowLocalOutput(const CStringW& pid, const CStringW& path, int showDetail) {
  OutputData* work = CantixDataMgr::GetInstance()->FindOutputData(pid);
  if (!work) {
    melodex::WriteLog(melodex::kLogError, L"Not found Output for %s", pid.GetString());
    return false;
  }
  COutputWebShow& page = Page();
  // The scores are stored before the page loads, so a page that asks for them at once gets those
  // of this work.
  page.SetLocalScore(work);
  const bool big = showDetail != 0;
  // The comparison ignores case: ".m4a" and ".M4A" give 0 for sound only, while another ending
  // such as ".mp4" gives 1 for video.
  page.OpenLocalUrl(work->Mid, path, work->Postfix.CompareNoCase(L".m4a") == 0 ? 0 : 1, big);
  // Shown at once: the list's play button has no view of its own to come back to.
  if (big)
    page.DoShowOutputAnimation();
  else
    page.ShowSmallWndWithoutAni();
  return true;
}

void CMainWorkPage::ShowOnlineWork(const CStringW& shareId, int showDetail) {
  COutputWebShow& page = Page();
  page.OpenOnlineUrl(shareId, showDetail != 0);
  if (showDetail)
    page.DoShowOutputAnimation();
  else
    page.ShowSmallWndWithoutAni();
}

void CMainWorkPage::StopWorkPage() {
  m_page.CallWebStop();
}

void CMainWorkPage::ShowBigOutput() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::OnBtnShowBigOutputClick()");
  Page().DoShowOutputAnimation();
}

HWND CMainWorkPage::LoginWnd() {
  // The login manager's windows share the main window's message window.
  return ClientWindows::GetMainWnd() ? ClientWindows::GetMainWnd() : m_main;
}

void CMainWorkPage::ShowCurrentPage(bool shown) {
  if (IPageFrameSeam* frame = m_core->TabFrame(m_core->CurrentTab()))
    frame->Show(shown);
}

// `due` can only raise the global flag; false leaves an earlier request standing.
void CMainWorkPage::SetDefaultCookie(const CStringW& url, bool due) {
  if (due)
    g_bNeedDefaultCookie = true;
  m_core->SetDefaultCookie(url);
}

void CMainWorkPage::SetCurrentSong(const SongResourceData& song) {
  // The work detail's song; the main window takes the record itself over with the message the page posts (10077).
  m_core->SetDetailSong(song);
}

void CMainWorkPage::HideWorkPage() {
  if (m_page.IsFrame())
    m_page.ShowWindow(SW_HIDE);
}

void CMainWorkPage::LocateTab(int tab, int update, const CStringW& url, const CStringW& param) {
  m_core->LocatePage(tab, update, url, param);
}

// The anchor window is tested first, so 1 wins when both kinds of room are open; 0 means neither
// is.
int CMainWorkPage::LiveRoomWindow() {
  CString room;
  if (m_core->services().IsAnchorWindowOpen())
    return 1;
  return m_core->services().IsGuestWindowOpen(&room) ? 2 : 0;
}

void CMainWorkPage::ShowMessage(const wchar_t* text, const wchar_t* caption) {
  m_core->services().MessageBox(text, caption, 0, L"知道了");
}

// Without a layout the rectangle is all zero, which gives the animations nothing to grow into.
RECT CMainWorkPage::MainClientRect() {
  RECT rect{0, 0, 0, 0};
  if (m_layout)
    m_layout->get_ClientRect(&rect);
  return rect;
}
