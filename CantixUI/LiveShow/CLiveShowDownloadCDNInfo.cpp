/*
 * Finds the fastest of a set of download servers and keeps the answer for later downloads.
 * StartGetCDNSpeedInfo asks for the server list, the reply comes back as a window message and
 * starts a race in which each server delivers the same test file, and a second message brings the
 * winner. Replies and timers all arrive at one hidden window, so it has to exist before anything
 * is asked. m_cdnInfo is the shared state: the list reply fills it, the race adds the final host,
 * and SaveCDNInfo and LoadCDNInfo carry it through the settings store as XML.
 */
#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/ClientWindows.h>
#include <HBHost/IStatusMgrHost.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <LiveShow/CreateDirectoryTree.h>
#include <protocol/ProtocolCommon.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "CantixInterface_Common.h"
#include "report/CReportDownload.h"

namespace {

const wchar_t kSource[] = L"LiveShow\\LiveShowDownloadCDNInfo";
const wchar_t kDomain[] = L"CDN_";
const wchar_t kKey[] = L"CdnInfo";

// Counted for the process: a later race that is still unfinished logs its time-out at its first tick.
std::atomic<int> g_watchTicks{0};

IConfigInfo* Store() {
  return static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
}

}  // namespace

CLiveShowDownloadCDNInfo* CLiveShowDownloadCDNInfo::GetInstance() {
  // Released at process exit.
  static CZLPSharePtr<CLiveShowDownloadCDNInfo> instance = [] {
    CZLPSharePtr<CLiveShowDownloadCDNInfo> made;
    made = new CLiveShowDownloadCDNInfo;
    return made;
  }();
  // Registered after the instance, so it runs before the instance is destroyed at exit.
  static const bool guarded = (GuardHostsAtExit(), true);
  (void)guarded;
  return instance.Get();
}

int CLiveShowDownloadCDNInfo::RaceWatchTicks() {
  return g_watchTicks;
}

CLiveShowDownloadCDNInfo::CLiveShowDownloadCDNInfo() {
  InitializeCriticalSection(&m_lock);
}

CLiveShowDownloadCDNInfo::~CLiveShowDownloadCDNInfo() {
  // The window goes before the lock and the other members, so WM_DESTROY still finds a whole
  // object.
  DestroyWindow();
  DeleteCriticalSection(&m_lock);
}

HWND CLiveShowDownloadCDNInfo::CreateHiddenWindow(HWND parent) {
  return Create(parent, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
}

// Also the periodic refresh: OnTimer calls it again each time kTimerCheckCdnUpdate fires.
// Restarting the timer here means that a call made in between puts the next refresh off by a full
// kRefreshMs. The result is S_OK even when the request did not start; only m_bInfoPending tells
// the difference.
HRESULT CLiveShowDownloadCDNInfo::StartGetCDNSpeedInfo() {
  if (!IsWindow())
    CreateHiddenWindow(GetDesktopWindow());
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadCDNInfo::StartGetCDNSpeedInfo()");
  KillTimer(m_hWnd, kTimerCheckCdnUpdate);
  SetTimer(m_hWnd, kTimerCheckCdnUpdate, kRefreshMs, nullptr);
  // Registered before the request goes out, so that the reply has a window to reach.
  // OnCDNSpeedTestOK takes the registration back, which is why it is repeated on each start.
  m_speedCompete.RegNotifyWnd(m_hWnd);
  m_bInfoAsked = TRUE;
  if (m_speedCompete.GetCDNSpeedInfo())
    m_bInfoPending = TRUE;
  return S_OK;
}

// A registration is good for one answer, as TellWaiters empties the list. A null window and one
// already waiting are ignored, so nobody is told twice about the same reply.
void CLiveShowDownloadCDNInfo::WaitForCDNInfo(HWND hWnd) {
  if (hWnd && std::find(m_vecInfoWaiters.begin(), m_vecInfoWaiters.end(), hWnd) == m_vecInfoWaiters.end())
    m_vecInfoWaiters.push_back(hWnd);
}

void CLiveShowDownloadCDNInfo::TellWaiters(int ret) {
  m_bInfoPending = FALSE;
  std::vector<HWND> waiters;
  // Swapping empties the member before the posts and ends each registration. The waiters read the
  // outcome from wParam: 0, the reply's error code, or kResultCdnInfoUnreadable when there was no
  // record.
  waiters.swap(m_vecInfoWaiters);
  for (HWND hWnd : waiters)
    PostMessageW(hWnd, kMsgInfoArrived, WPARAM(ret), 0);
}

// Both protocol messages carry a heap record in lParam, and the handler called here takes it over
// and deletes it. Timers of the hidden window end up in OnTimer.
LRESULT CLiveShowDownloadCDNInfo::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  switch (msg) {
    case WM_DESTROY:
      KillTimer(m_hWnd, kTimerCheckCdnUpdate);
      return 0;
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_PROTOCOL_CDN_INFO:
      OnCDNSpeedInfoOK(int(wParam), reinterpret_cast<CdnInfo*>(lParam));
      return 0;
    case WM_PROTOCOL_CDN_RACE:
      OnCDNSpeedTestOK(int(wParam), reinterpret_cast<CdnRaceResult*>(lParam));
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

// Owns info and frees it on each path. A failed reply leaves m_cdnInfo as it was, so the previous
// servers and key stay in use, but the waiters are still told and m_bInfoPending is cleared.
void CLiveShowDownloadCDNInfo::OnCDNSpeedInfoOK(int ret, CdnInfo* info) {
  if (!info) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCDNSpeedInfoOK(), NULL == pstCDNInfo");
    LogProtocolAssert(kSource, 249, L"FALSE");
    TellWaiters(kResultCdnInfoUnreadable);
    return;
  }
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCDNSpeedInfoOK(), dwRet = %d", ret);
    delete info;
    LogProtocolAssert(kSource, 257, L"FALSE");
    TellWaiters(ret);
    return;
  }
  // The final host is the outcome of a race, not of this reply. It is carried over the assignment
  // so that the last winner stays in place until the new race has ended.
  const CStringW finalHost = m_cdnInfo.strFinalHost;
  m_cdnInfo = *info;
  m_cdnInfo.strFinalHost = finalHost;
  delete info;
  // The waiters hear of the server list and key here, before the race has started; strFinalHost
  // may still be the earlier winner at that point.
  TellWaiters(0);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolSpeedCompete::OnCDNSpeedInfoOK(), vecVctServer num = %d",
                    int(m_cdnInfo.vecVctServer.size()));
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolSpeedCompete::OnCDNSpeedInfoOK(), m_strVKey = %s",
                    m_cdnInfo.strVKey.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolSpeedCompete::OnCDNSpeedInfoOK(), m_strCantixPrefix = %s",
                    m_cdnInfo.strCantixPrefix.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolSpeedCompete::OnCDNSpeedInfoOK(), m_strCantixSuffix = %s",
                    m_cdnInfo.strCantixSuffix.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolSpeedCompete::OnCDNSpeedInfoOK(), m_strTestFileWifi = %s",
                    m_cdnInfo.strTestFileWifi.GetString());
  SetTimer(m_hWnd, kTimerRaceWatch, kRaceWatchMs, nullptr);
  StartCDNSpeedTest();
}

CStringW CLiveShowDownloadCDNInfo::RaceFolder() {
  // The folder belongs to the race alone, because CleanSetupEnvironment deletes the files in it.
  // The name is appended without a separator, so the temporary path has to end with one to put the
  // folder inside it.
  return CStringW(CCachePathMgr::Instance().GetCantixTempPath().c_str()) + L"CdnRace";
}

// A failed deletion is only logged and the race goes on with the leftovers in place.
void CLiveShowDownloadCDNInfo::CleanSetupEnvironment() {
  const CStringW folder = RaceFolder();
  if (melodex::PathIsDirectoryW(folder) && !DeleteFilesInTree(folder))
    melodex::WriteLog(melodex::kLogError, L"CleanSetupEnvironment(), DeleteDir Failed, err = %d", int(GetLastError()));
}

// Turns the server list into one candidate download per server and starts them. It fails with
// E_FAIL when there is no window, no server, or no file name left after cleaning.
// m_bDownloadFinish drops to FALSE first, and OnCDNSpeedTestOK raises it again.
HRESULT CLiveShowDownloadCDNInfo::StartCDNSpeedTest() {
  if (!IsWindow()) {
    LogProtocolAssert(kSource, 123, L"m_hWnd");
    return E_FAIL;
  }
  m_bDownloadFinish = FALSE;
  CleanSetupEnvironment();
  const CStringW folder = RaceFolder();
  if (!melodex::PathIsDirectoryW(folder))
    CreateDirectoryTree(folder);
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StartCDNSpeedTest(), strRootDir = %s", folder.GetString());
  const int servers = int(m_cdnInfo.vecVctServer.size());
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StartCDNSpeedTest(), nUrlDownloadNum = %d", servers);
  if (servers == 0) {
    LogProtocolAssert(kSource, 136, L"nUrlDownloadNum");
    return E_FAIL;
  }
  // The test file's path becomes the tail of a local file name: only its name characters are kept there.
  CStringW tail = m_cdnInfo.strTestFileWifi;
  SanitizeFileName(tail);
  if (tail.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::StartCDNSpeedTest(), no usable test file");
    return E_FAIL;
  }
  // Encoded in a local copy: m_cdnInfo.strVKey must stay raw, since SaveCDNInfo stores it and the
  // next race would otherwise encode it twice.
  CStringW vkey = m_cdnInfo.strVKey;
  melodex::UTF8URLEncode(vkey);
  CStringW guid = GetGUID().c_str();
  melodex::UTF8URLEncode(guid);
  srand(unsigned(time(nullptr)));
  // Held while the candidate list is emptied and refilled, and released before the downloads
  // start.
  EnterCriticalSection(&m_lock);
  // A race tests this run's servers only. The earlier run's candidates would download the same URLs again, and the
  // network library stops a running download whose URL a new one asks for: they would never end.
  m_testFile.ClearCandidates();
  for (const CStringW& server : m_cdnInfo.vecVctServer) {
    CdnTestFileInfo candidate;
    // Server and test file are joined as they are, so the slash between them must come from one of
    // the two. Server S/ with file t.bin, key K, guid G and tag 30 gives
    // S/t.bin?vkey=K&guid=G&fromtag=30.
    candidate.strUrl.Format(L"%s%s?vkey=%s&guid=%s&fromtag=%d", server.GetString(),
                            m_cdnInfo.strTestFileWifi.GetString(), vkey.GetString(), guid.GetString(),
                            m_cdnInfo.iFromTag);
    candidate.strHost = server;
    // Two candidates never share a file, not even when two races start within one second (same seed).
    auto taken = [&](const CStringW& path) {
      return std::any_of(m_testFile.m_vecSpeedInfo.begin(), m_testFile.m_vecSpeedInfo.end(),
                         [&](const CdnTestFileInfo& c) { return c.strLocalPath == path; });
    };
    do {
      // The random number goes in front of the cleaned tail: 41 and t.bin give 41t.bin. If an
      // earlier candidate already has that path, the loop draws again.
      candidate.strFileName.Format(L"%d%s", rand(), tail.GetString());
      candidate.strLocalPath = folder + L"/" + candidate.strFileName;
    } while (taken(candidate.strLocalPath));
    m_testFile.m_vecSpeedInfo.push_back(candidate);
  }
  LeaveCriticalSection(&m_lock);
  m_testFile.RegNotifyWnd(m_hWnd);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadTestFile::StartCDNSpeedDownload()");
  m_testFile.TestingCDNDownloadSpeed();
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadTestFile::StartCDNSpeedDownload(), end");
  return S_OK;
}

// Owns result, which may be null; the host is then empty and replaces the earlier final host. The
// host is copied out before the record is deleted, since the status manager, m_cdnInfo and the log
// all need it.
void CLiveShowDownloadCDNInfo::OnCDNSpeedTestOK(int ret, CdnRaceResult* result) {
  melodex::WriteLog(melodex::kLogInfo, L"EndCDNSpeedDownload");
  if (result)
    CReportDownload::GetInstance()->ReportDownloadCdnRace(ret, CStringW(), int(result->uElapsed));
  if (ret != 0)
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCDNSpeedTestOK(), dwRet = %d", ret);
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnCDNSpeedTestOK()");
  IStatusMgrHost* manager = GetStatusMgr(kSource, 312);
  // Without a status manager only the record is released: the final host, the finish flag and the
  // stored settings stay as they were.
  if (!manager) {
    delete result;
    return;
  }
  const CStringW host = result ? result->strHost : CStringW();
  manager->put_LastHost(host);
  m_cdnInfo.strFinalHost = host;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::EndCDNSpeedDownload(), strFinalHost = %s", host.GetString());
  delete result;
  m_bDownloadFinish = TRUE;
  if (IsWindow()) {
    // The race is over, so both requests let go of the window. StartGetCDNSpeedInfo and
    // StartCDNSpeedTest register it again for the next round.
    m_speedCompete.UnRegNotifyWnd(m_hWnd);
    m_testFile.UnRegNotifyWnd(m_hWnd);
  } else {
    LogProtocolAssert(kSource, 204, L"m_hWnd");
  }
  // The record is already deleted, so the main window gets the result code alone, with 0 in
  // lParam.
  if (HWND main = ClientWindows::GetMainWnd())
    PostMessageW(main, WM_PROTOCOL_CDN_RACE, WPARAM(ret), 0);
  SaveCDNInfo();
}

// The race watch stops its timer and sets it again for as long as the race is unfinished and the
// count allows. Ticks 1 to 9 re-arm it (9 * 1000 is below 10000), the tenth logs the time-out. It
// only logs: the downloads are not stopped, and a late result is still handled.
void CLiveShowDownloadCDNInfo::OnTimer(UINT_PTR id) {
  if (id == kTimerRaceWatch) {
    KillTimer(m_hWnd, kTimerRaceWatch);
    const int ticks = ++g_watchTicks;
    if (!m_bDownloadFinish) {
      if (ticks * 1000 < 10000)
        SetTimer(m_hWnd, kTimerRaceWatch, kRaceWatchMs, nullptr);
      else
        melodex::WriteLog(melodex::kLogError, L"Error:  CDN download all out of time.");
    }
  } else if (id == kTimerCheckCdnUpdate) {
    melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadCDNInfo::OnTimer(), TIMER_CHECK_CDN_UPDATE");
    KillTimer(m_hWnd, kTimerCheckCdnUpdate);
    StartGetCDNSpeedInfo();
  }
}

void CLiveShowDownloadCDNInfo::SaveCDNInfo() {
  IConfigInfo* store = Store();
  if (!store) {
    LogProtocolAssert(kSource, 337, L"pConfigInfo");
    return;
  }
  // Without a suffix the record is not written, so whatever the store already holds is kept.
  if (m_cdnInfo.strCantixSuffix.IsEmpty()) {
    melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadCDNInfo::SaveCDNInfo(), m_cdnInfo.strCantixSuffix.IsEmpty");
    return;
  }
  CMarkup markup;
  markup.SetDoc(L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CdnInfo/>\r\n");
  markup.FindElem(L"CdnInfo");
  markup.IntoElem();
  // LoadCDNInfo searches forward through the siblings, so the elements must be written in the
  // order in which it reads them. A new field needs the same place in both methods.
  markup.AddElem(L"FinalHost", m_cdnInfo.strFinalHost.GetString());
  for (const CStringW& server : m_cdnInfo.vecVctServer) {
    markup.AddElem(L"VctServer");
    markup.IntoElem();
    markup.AddElem(L"HostUrl", server.GetString());
    markup.OutOfElem();
  }
  markup.AddElem(L"TestFile", m_cdnInfo.strTestFileWifi.GetString());
  markup.AddElem(L"VKey", m_cdnInfo.strVKey.GetString());
  markup.AddElem(L"FromTag", m_cdnInfo.iFromTag);
  markup.AddElem(L"CantixPrefix", m_cdnInfo.strCantixPrefix.GetString());
  markup.AddElem(L"CantixSuffix", m_cdnInfo.strCantixSuffix.GetString());
  markup.AddElem(L"NotePrefix", m_cdnInfo.strNotePrefix.GetString());
  markup.AddElem(L"NoteSuffix", m_cdnInfo.strNoteSuffix.GetString());
  markup.OutOfElem();
  store->SetString(kDomain, kKey, markup.GetDoc().c_str());
  store->Save();
}

// Merges the stored record into m_cdnInfo: a field whose element is missing keeps its present
// value. A missing store, key or root element, or text that does not parse, changes nothing.
void CLiveShowDownloadCDNInfo::LoadCDNInfo() {
  IConfigInfo* store = Store();
  if (!store) {
    LogProtocolAssert(kSource, 423, L"pConfigInfo");
    return;
  }
  wchar_t* text = nullptr;
  if (!store->GetString(kDomain, kKey, &text) || !text) {
    melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadCDNInfo::LoadCDNInfo(), CdnInfo key not exist");
    return;
  }
  CMarkup markup;
  const bool parsed = markup.SetDoc(text);
  // The text belongs to the store and is released here, ahead of the parse check, so that the
  // failure path frees it too.
  store->FreeString(text);
  if (!parsed) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadCDNInfo::LoadCDNInfo(), markup.SetDoc failed");
    return;
  }
  if (!markup.FindElem(L"CdnInfo")) {
    LogProtocolAssert(kSource, 443, L"markup.FindElem(_T(\"CdnInfo\"))");
    return;
  }
  markup.IntoElem();
  auto text_of = [&markup](const wchar_t* name, CStringW& field) {
    if (markup.FindElem(name))
      field = markup.GetData().c_str();
  };
  // Read into a copy first, so a refused host leaves the present one untouched. An empty host is
  // accepted, as it is what SaveCDNInfo writes when no winner is known.
  CStringW finalHost = m_cdnInfo.strFinalHost;
  text_of(L"FinalHost", finalHost);
  // The stored record names servers that downloads go to: only plain server prefixes are taken back.
  if (finalHost.IsEmpty() || IsServerPrefix(finalHost))
    m_cdnInfo.strFinalHost = finalHost;
  std::vector<CStringW> servers;
  // Tells a record without servers from one whose servers were refused. With no VctServer at all
  // the present list stays; with two entries of which one is refused the list becomes the other
  // one; with both refused it becomes empty.
  bool any = false;
  while (markup.FindElem(L"VctServer")) {
    any = true;
    markup.IntoElem();
    if (markup.FindElem(L"HostUrl")) {
      const CStringW server = markup.GetData().c_str();
      if (IsServerPrefix(server))
        servers.push_back(server);
    }
    markup.OutOfElem();
  }
  if (any)
    m_cdnInfo.vecVctServer = servers;
  text_of(L"TestFile", m_cdnInfo.strTestFileWifi);
  text_of(L"VKey", m_cdnInfo.strVKey);
  // Text that does not start with a number gives 0.
  if (markup.FindElem(L"FromTag"))
    m_cdnInfo.iFromTag = int(wcstol(markup.GetData().c_str(), nullptr, 10));
  text_of(L"CantixPrefix", m_cdnInfo.strCantixPrefix);
  text_of(L"CantixSuffix", m_cdnInfo.strCantixSuffix);
  text_of(L"NotePrefix", m_cdnInfo.strNotePrefix);
  text_of(L"NoteSuffix", m_cdnInfo.strNoteSuffix);
}
