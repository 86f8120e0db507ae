// The upload description from the login record and the local catalogue.
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixCommon/CUtil.h>
#include <DownloadSongs/CDownloadSongs.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <upload/CProtocolUploadSongsTcp.h>

#include <algorithm>

#include <win/file.h>
#include <win/shell.h>
#include <win/text.h>

namespace {
// Passes the length along, so the conversion does not depend on finding a terminator.
std::string Utf8(const CString& text) { return win::WideToUtf8(std::wstring_view(text.GetString(), size_t(text.GetLength()))); }
}  // namespace

// Touches only the login fields of m_info, which lets CUploadSongs::Retry call it on a description
// that is otherwise complete. A missing status manager and an unknown open type both return
// 1000318 and leave the old id and key in place.
int CProtocolUploadSongsTcp::RefreshLogin() {
  auto* status = static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  if (!status)
    return 1000318;
  UserLoginInfo login;
  status->get_UserLoginInfo(&login);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), info.init(), opentype=%d",
                    login.nOpenType);
  // The login key is a secret: it goes to the server, never to the log.
  if (login.nOpenType == 0) {
    m_info.loginKind = 7;
    melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), openid = %s,loginkey = %s",
                      login.strOpenId.GetString(), L"***");
  } else if (login.nOpenType == 1) {
    m_info.loginKind = 8;
    melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), openid = %d, loginkey = %s",
                      int(wcstol(login.strOpenId.GetString(), nullptr, 10)), L"***");
  } else {
    melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), login error");
    return 1000318;
  }
  m_info.openId = Utf8(login.strOpenId);
  m_info.loginKey = Utf8(login.strOpenKey);
  return 0;
}

// Fills m_info in stages and returns the code of the first stage that fails, 0 when it is
// complete. After a failure m_info is only partly filled and not fit for an upload.
int CProtocolUploadSongsTcp::InitUploadInfo(const CString& pid) {
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), m_strPid = %s", pid.GetString());
  // Starts from an empty description but carries over the server, the server list and the
  // timeouts, which the owner sets. Nothing of an earlier song can remain.
  NSUpload::UploadInfo fresh;
  fresh.host = m_info.host;
  fresh.port = m_info.port;
  fresh.connectTimeOutMs = m_info.connectTimeOutMs;
  fresh.uploadTimeOutMs = m_info.uploadTimeOutMs;
  fresh.servers = m_info.servers;
  m_info = fresh;
  m_info.pid = Utf8(pid);
  if (int code = RefreshLogin())
    return code;

  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  // No catalogue and an unknown pid give the same code, and past this check both pointers can be
  // used.
  OutputData* work = catalogue ? catalogue->FindOutputData(pid) : nullptr;
  if (!work)
    return 1000315;
  CString path = catalogue->GetOutputFilePath(pid);
  if (path.IsEmpty()) {
    melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), strOutputFile is empty");
    return 1000316;
  }
  // Told apart from the empty path above: 1000316 means no path is recorded, 1000317 that the
  // recorded file is gone.
  if (!PathFileExistsW(path.GetString())) {
    melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), strOutputFile = %s",
                      path.GetString());
    return 1000317;
  }
  m_info.filePath = path;
  m_info.mid = Utf8(work->Mid);
  m_info.des = Utf8(work->Des);
  m_info.totalScore = int(work->Score);
  if (CDownloadSongs* songs = CDownloadSongs::GetInstance())
    m_info.albumUrl = Utf8(songs->GetSongAlbumUrl(work->Mid));
  m_info.scores = work->AllScores;
  // A score of -1 is not counted: 80, -1, 95 gives a count of 2, while m_info.scores keeps all
  // three values.
  m_info.sentenceCount = int(std::count_if(work->AllScores.begin(), work->AllScores.end(), [](int32_t s) { return s != -1; }));
  m_info.scoreRank = int(work->ScoreRank);
  melodex::WriteLog(melodex::kLogInfo,
                    L"CProtocolUploadSongsTcp::InitUploadInfo(), score = %d, sentencecount = %d, iScoreRank = %d",
                    m_info.totalScore, m_info.sentenceCount, m_info.scoreRank);
  // The case of the extension is ignored, so ".M4A" also gives 101 and 2; any other extension
  // gives 103 and 1.
  const bool m4a = work->Postfix.CompareNoCase(L".m4a") == 0;
  m_info.uploadKind = m4a ? 101 : 103;
  m_info.mediaType = m4a ? 2 : 1;
  m_info.constant = 3;
  m_info.qua = win::WideToUtf8(CUtil::GetQua());
  m_info.fileSize = GetFileSizeByName(path);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), filesize = %d", int(m_info.fileSize));
  // An empty file is refused before the hash is computed.
  if (m_info.fileSize == 0) {
    melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), info.filesize == 0");
    return 1000319;
  }
  m_info.sha1 = Utf8(GetFileSha1Text(path));
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), sha1 = %s",
                    CString(win::Utf8ToWide(m_info.sha1).c_str()).GetString());
  m_info.passBack = Utf8(work->HcContentPassBack);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadSongsTcp::InitUploadInfo(), m_strHcContentPassBack = %s",
                    work->HcContentPassBack.GetString());
  return 0;
}
