/*
 * Runs song uploads, one entry per pid in m_uploads, on a pool that is made when the first upload
 * needs it. AddUpload describes the work, registers the entry and starts the transfer; the
 * OnUpload methods then look the pid up again and pass the news to the entry's delegate. A failed
 * completion either restarts the same entry on its next server or erases it and reports the
 * outcome. m_servers is the order new uploads start from, while every upload consumes its own copy
 * in info.servers, and m_known stops a backup server from being listed twice.
 */
#include <upload/CUploadSongs.h>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <upload/NIMBOLogin.h>

#include <win/text.h>

#include "report/CReportUpload.h"
#include "report/CTalloReport.h"

namespace {

CString Wide(const std::string& utf8) { return CString(win::Utf8ToWide(utf8).c_str()); }

std::string Key(const NSUpload::ServerEntry& server) { return server.host + ":" + std::to_string(server.port); }

// "host" or "host:port" (the service's lists may name a port; without one it is 80).
bool ParseServer(std::string text, NSUpload::ServerEntry* out) {
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  if (a == std::string::npos)
    return false;
  // Must follow the npos check above: a blank piece has no first character to cut from.
  text = text.substr(a, b - a + 1);
  out->port = 80;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    char* end = nullptr;
    long port = strtol(text.c_str() + colon + 1, &end, 10);
    // Refuses "host:", "host:80x", "host:0" and "host:65536". By then out->port already holds 80,
    // so the result only counts when true is returned.
    if (colon + 1 == text.size() || *end != 0 || port <= 0 || port > 65535)
      return false;
    out->port = uint16_t(port);
    text.resize(colon);
  }
  out->host = text;
  // ":8080" has a good port but leaves no host, so it fails here.
  return !text.empty();
}

const char* BackupKey(int carrier) {
  switch (carrier) {
    case 1:
      return "BackupIp8";
    case 2:
      return "BackupIp5";
    case 3:
      return "BackupIp3";
    default:
      return "BackupIp0";
  }
}

}  // namespace

// Seeds the list with the configured server. AddUpload relies on m_servers having a front, and a
// size of one later tells OnUploadComplete that no backups have been added yet.
CUploadSongs::CUploadSongs() : m_notifier(std::make_shared<EventNotifyMgr>()) {
  NSUpload::ServerEntry first;
  first.host = win::WideToUtf8(vocora::service::GetServerSetting(vocora::service::kUploadHost));
  first.port = vocora::service::GetServerSettingPort(vocora::service::kUploadPort);
  m_servers.push_back(first);
  m_known.insert(Key(first));
}

CUploadSongs::~CUploadSongs() {
  for (auto& [pid, entry] : m_uploads)
    if (entry->upload)
      entry->upload->Cancel();
  // The entries go before the pool they were built with, after their transfers have been told to
  // stop.
  m_uploads.clear();
  m_pool.reset();  // waits for the transfers to let go
  m_notifier.reset();
}

// Creates the pool once. When the system refuses a thread, m_pool stays null and false is
// returned, so a later AddUpload tries again.
bool CUploadSongs::InitThreadPool() {
  if (m_pool)
    return true;
  try {
    m_pool = std::make_shared<ThreadPool>(1, "UploadThread");
  } catch (const std::system_error& e) {
    melodex::WriteLog(melodex::kLogError, L"CUploadSongs:初始化BOOST失败:%u", unsigned(e.code().value()));
  }
  return bool(m_pool);
}

// A nonzero m_connectTimeOutMs doubles as the "already loaded" mark, which works because the
// connect value falls back to 30000 and not to 0. Settings are in seconds: 15 becomes 15000 ms,
// while a missing or negative upload value becomes 0.
void CUploadSongs::LoadTimeOuts() {
  if (m_connectTimeOutMs != 0)
    return;
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  int connect = 0, upload = 0;
  if (store) {
    store->GetInt(vocora::service::kServerDomain, vocora::service::kUploadConnectTimeOut, &connect);
    store->GetInt(vocora::service::kServerDomain, vocora::service::kUploadTimeOut, &upload);
  }
  m_connectTimeOutMs = connect > 0 ? connect * 1000 : 30000;
  m_uploadTimeOutMs = upload > 0 ? upload * 1000 : 0;
}

// Returns 0 once the transfer has been started, otherwise an error code with no entry added for
// this call. The delegate is called for as long as the entry stays in m_uploads, so it has to live
// that long.
int CUploadSongs::AddUpload(const CString& pid, NSUpload::IDelegate* delegate) {
  if (!InitThreadPool())
    return 1000301;
  LoadTimeOuts();
  auto entry = std::make_shared<Entry>();
  entry->delegate = delegate;
  NSUpload::UploadInfo info;
  info.connectTimeOutMs = m_connectTimeOutMs;
  info.uploadTimeOutMs = m_uploadTimeOutMs;
  entry->upload = std::make_shared<CProtocolUploadSongsTcp>(info, m_pool, this);
  if (int code = entry->upload->InitUploadInfo(pid))
    return code;
  // Registered before BeginUpload, because the callbacks ignore a pid they can't find. emplace
  // leaves a running upload of the same pid untouched; the new one is dropped unstarted.
  if (!m_uploads.emplace(pid, entry).second)
    return 1000314;
  NSUpload::UploadInfo& described = entry->upload->info();
  // A copy for this upload to use up; failures seen by OnUploadComplete reorder m_servers, so the
  // front is the server to try first now.
  described.servers = m_servers;
  described.host = m_servers.front().host;
  described.port = m_servers.front().port;
  entry->upload->BeginUpload();
  return 0;
}

BOOL CUploadSongs::Cancel(const CString& pid) {
  auto found = m_uploads.find(pid);
  if (found == m_uploads.end() || !found->second->upload)
    return FALSE;
  // Keeps the entry alive after the erase, since its server and retry count are still needed for
  // the report.
  std::shared_ptr<Entry> entry = found->second;
  entry->upload->Cancel();
  m_uploads.erase(found);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::Cancel(), 取消上传, strPid = %s, bIsReport = %d",
                    pid.GetString(), 1);
  const NSUpload::UploadInfo& info = entry->upload->info();
  // The statistic carries the retry count: cancelled on the first try gives 1000330, after two
  // retries 1000332.
  ReportResult(pid, 1000330, 1000330 + entry->retries, {info.host, info.port});
  return TRUE;
}

// A start that arrives after Cancel has erased the entry finds nothing and is dropped.
void CUploadSongs::OnUploadStart(const CString& pid) {
  auto found = m_uploads.find(pid);
  if (found == m_uploads.end() || !found->second->upload)
    return;
  melodex::WriteLog(melodex::kLogInfo, L"CUploadSongs:OnUploadStart strPID = %s", pid.GetString());
  if (found->second->delegate)
    found->second->delegate->OnUploadStart(pid);
}

void CUploadSongs::OnUploadProgress(const CString& pid, uint64_t done, uint64_t total) {
  auto found = m_uploads.find(pid);
  if (found != m_uploads.end() && found->second->upload && found->second->delegate)
    found->second->delegate->OnUploadProgress(pid, done, total);
}

// 1900000 itself does not count, only codes above it. OnUploadComplete also retries 1000321, which
// it tests separately.
bool CUploadSongs::IsRetryableError(int code) { return code == 1000322 || code > 1900000; }

// Extends m_servers with the configured backups for the client's carrier and hands the upload the
// whole new list. With A:80 in use and the setting "B,C:8080,A", the list becomes A:80, B:80,
// C:8080; if A failed, the caller then drops it and the retry goes to B.
void CUploadSongs::AddBackupServers(Entry& entry) {
  NSUpload::UploadInfo& info = entry.upload->info();
  if (!info.servers.empty())
    info.servers.pop_front();
  m_known.insert(Key({info.host, info.port}));
  int carrier = NIMBOLogin::GetSDK(0)->getWWANCarrierByClientInfo();
  const char* key = BackupKey(carrier);
  melodex::WriteLog(melodex::kLogInfo, L"CUploadSongs:OnUploadComplete:默认上传IP列表 = %s",
                    win::Utf8ToWide(key).c_str());
  std::string list;
  auto* status =
      static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  if (status)
    status->get_ConfigValue("Upload", key, &list);
  size_t at = 0;
  // An empty list or a trailing comma yields one empty piece, which ParseServer rejects. After the
  // last piece, at is one past the size and the loop ends.
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos)
      comma = list.size();
    NSUpload::ServerEntry server;
    // The key is only inserted once the text has parsed; a server already in m_known is skipped.
    if (ParseServer(list.substr(at, comma - at), &server) && m_known.insert(Key(server)).second)
      m_servers.push_back(server);
    at = comma + 1;
  }
  info.servers = m_servers;
}

void CUploadSongs::OnUploadComplete(const CString& pid, int code, const CString& shareId, const CString& detail) {
  auto found = m_uploads.find(pid);
  if (found == m_uploads.end() || !found->second->upload) {
    melodex::WriteLog(melodex::kLogError, L"CUploadSongs:OnUploadComplete, pProUpload.get() == nullptr");
    return;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CUploadSongs:OnUploadComplete, strPID = %s", pid.GetString());
  // Held here because the entry leaves the map below, while info, the delegate and the retry count
  // are used afterwards.
  std::shared_ptr<Entry> entry = found->second;
  NSUpload::UploadInfo& info = entry->upload->info();
  if (m_servers.size() == 1)
    AddBackupServers(*entry);

  CString share = shareId;
  // On success the id comes from the upload itself, not from the shareId argument. An empty id
  // turns success into 1000320, which goes through the failure branch below but is not retried.
  if (code == 0) {
    share = Wide(entry->upload->GetShareId());
    melodex::WriteLog(melodex::kLogInfo, L"CUploadSongs:OnUploadComplete, strShareID = %s", share.GetString());
    if (share.IsEmpty())
      code = 1000320;
    else if (CantixDataMgr* catalogue = CantixDataMgr::GetInstance())
      catalogue->SetOutputDataShareID(pid, share);
  }
  if (code != 0 && code != -501) {
    if (!info.servers.empty()) {
      NSUpload::ServerEntry failed = info.servers.front();
      info.servers.pop_front();
      // Moves the failed server to the back only while it is still in front. If two uploads fail
      // on A, the first turns A, B into B, A and the second leaves that order alone.
      if (!m_servers.empty() && m_servers.front() == failed) {
        m_servers.pop_front();
        m_servers.push_back(failed);
      }
    }
    // Needs a server left, a retryable code and a retry to spare. The entry stays in the map and
    // the delegate hears nothing of the failed try.
    if (!info.servers.empty() && (code == 1000321 || IsRetryableError(code)) && entry->retries < kMaxRetries) {
      Retry(*entry);
      return;
    }
  }

  // Erased before the delegate is called, so a delegate that adds the same pid again is not
  // refused as a duplicate.
  m_uploads.erase(found);
  if (entry->delegate)
    entry->delegate->OnUploadComplete(pid, code, share, detail);
  CString clientIp, localDns;
  ReadClientIpConfig(clientIp, localDns);
  melodex::WriteLog(melodex::kLogInfo,
                    L"CUploadSongs:OnUploadComplete, strClientIP = %s, strLocalDns = %s, strIp = %s, uPort = %d",
                    clientIp.GetString(), localDns.GetString(), Wide(info.host).GetString(), int(info.port));
  // With the login kinds set by RefreshLogin, -100 is reported as 1042007 or 1042008. Only success
  // has a statistic: 1020004 at the first try, 1020005 after one retry.
  const int reportCode = code == -100 ? 1042000 + info.loginKind : code;
  ReportResult(pid, reportCode, reportCode == 0 ? 1020004 + entry->retries : 0, {info.host, info.port});
}

void CUploadSongs::ReportResult(const CString& pid, int code, int statValue, const NSUpload::ServerEntry& server) {
  CString clientIp, localDns;
  ReadClientIpConfig(clientIp, localDns);
  CReportUpload::GetInstance()->ReportUploadResult(pid, code, clientIp, Wide(server.host), server.port, localDns);
  if (statValue != 0)
    CTalloReport::GetInstance()->AddReport(29, statValue, 0, CString());
}

void CUploadSongs::Retry(Entry& entry) {
  // A copy, as replacing entry.upload below gives up the entry's hold on the object that owns the
  // original. The list must not be empty; its front stays in place so that the next failure can
  // remove it.
  NSUpload::UploadInfo info = entry.upload->info();
  melodex::WriteLog(melodex::kLogInfo, L"CUploadSongs:Retry 重试上传任务: strPID = %s", Wide(info.pid).GetString());
  info.host = info.servers.front().host;
  info.port = info.servers.front().port;
  info.shareId.clear();
  entry.upload = std::make_shared<CProtocolUploadSongsTcp>(info, m_pool, this);
  // Reads the login again, so a key stored by accessTokenUpdated since the last try is used for
  // this one.
  entry.upload->RefreshLogin();
  ++entry.retries;
  entry.upload->BeginUpload();
}
