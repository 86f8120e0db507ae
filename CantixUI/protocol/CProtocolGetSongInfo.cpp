/*
 * Fetches what is needed to play a song: file ids, segment bounds, flags, lyrics and notes.
 * GetSongInfo stores the requested id, start tick and URL per task, and OnTaskNotifyCompleted
 * hands the id to ReadReply, which compares it with the one in the reply. The outcome is then
 * reported, kept in m_lastInfo and posted, in that order, for failures as well.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolGetSongInfo.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>

#include <win/thread.h>

#include "report/CReportDownload.h"

using namespace ProtocolBase;

namespace {

const wchar_t kSource[] = L"protocol\\ProtocolGetSongInfo";

// A file id may be missing (the task checks what it needs) but, when present, it travels in URLs as it is.
bool ReadFileId(const Json::Value& data, const char* key, CStringW& out) {
  return ReadTextOr(data, key, out) && (out.IsEmpty() || IsServiceId(out));
}

// The text sits one level down, in the strContent member of the object stored under key.
bool ReadContent(const Json::Value& map, const char* key, CStringW& out) {
  const Json::Value* entry = nullptr;
  return ReadObjectOr(map, key, entry) && ReadTextOr(*entry, "strContent", out);
}

}  // namespace

int CProtocolGetSongInfo::GetSongInfo(const CStringW& mid, const CStringW& type) {
  // Both values go into the URL without QueryValue, so whatever fails IsServiceId is refused here.
  // The log gives only the length.
  if (!IsServiceId(mid) || !IsServiceId(type)) {
    melodex::WriteLog(melodex::kLogError, L"CProtocolGetSongInfo::GetSongInfo(), refused id, length = %d",
                      mid.GetLength());
    return 0;
  }
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(kSource, 40);
  if (!host)
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kSongInfoCgi, true);
  url.AppendFormat(vocora::service::kSongInfoQuery, mid.GetString(), type.GetString());
  const DWORD start = GetTickCount();
  const int hTask = host->Get(this, url, GetLoginCookieHeader(), 0);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetSongInfo::GetSongInfo(), strMid = %s, hTask = %d",
                    mid.GetString(), hTask);
  // Only a started task gets an entry. Completion looks up m_pending for each handle that m_tasks
  // accepts, so the two must be filled together.
  if (hTask) {
    m_tasks.Add(hTask);
    m_pending[hTask] = Pending{mid, start, url};
  }
  return hTask;
}

// The caller must set info.m_strCantixMid to the requested id first. Once the envelope is readable
// its fields are stored in info even if the method then fails; the song fields are stored only on
// success.
int CProtocolGetSongInfo::ReadReply(const CStringW& text, ProtocolSongInfo& info) {
  Json::Value reply;
  ReplyEnvelope envelope;
  if (!ParseReply(text, kMaxReplyBytes, reply) || !ReadEnvelope(reply, envelope))
    return kResultSongInfoUnreadable;
  info.iCode = envelope.code;
  info.iSubCode = envelope.subcode;
  info.strMessage = envelope.message;
  info.iDefault = envelope.defaultValue;
  if (envelope.code != 0)
    // A failure whose subcode is 0 must not read as success.
    return envelope.subcode ? envelope.subcode : envelope.code;
  const Json::Value* data = nullptr;
  const Json::Value* contents = nullptr;
  // Starts as a copy of info, so the envelope fields and the requested id are still there when it
  // is assigned back.
  ProtocolSongInfo read = info;
  CStringW mid;
  // The order matters: data and contents are set by earlier links of the chain and dereferenced by
  // later ones. The first field that fails ends the reading.
  const bool ok = ReadObjectOr(reply, "data", data) && data->isObject() && ReadTextOr(*data, "strCantixMid", mid) &&
                  ReadIntOr(*data, "iAdjust", 0, read.iAdjust) && ReadIntOr(*data, "iHasCp", 0, read.iHasCp) &&
                  ReadIntOr(*data, "iHasSegment", 0, read.iHasSegment) &&
                  ReadIntOr(*data, "iSegmentStartMs", 0, read.iSegmentStartMs) &&
                  ReadIntOr(*data, "iSegmentEndMs", 0, read.iSegmentEndMs) &&
                  ReadIntOr(*data, "iStatus", 0, read.iStatus) && ReadUIntOr(*data, "lSongMask", 0, read.lSongMask) &&
                  ReadFileId(*data, "strFileMid", read.strFileMid) &&
                  ReadFileId(*data, "strAccompanyFileMid", read.strAccompanyFileMid) &&
                  ReadFileId(*data, "strSongFileMid", read.strSongFileMid) &&
                  ReadTextOr(*data, "strHcContentPassBack", read.strHcContentPassBack) &&
                  ReadObjectOr(*data, "mapContent", contents) &&
                  ReadContent(*contents, "CONTENT_LRC", read.strContentLrc) &&
                  ReadContent(*contents, "CONTENT_ZRC", read.strContentZrc) &&
                  ReadContent(*contents, "CONTENT_ROMA", read.strContentRoma) &&
                  ReadContent(*contents, "CONTENT_NOTE", read.strContentNote);
  // A reply for another song is rejected: asked for "A" and answered "B", the result is
  // unreadable. If either id is empty there is nothing to compare and the reply passes.
  if (!ok || (!mid.IsEmpty() && mid != info.m_strCantixMid && !info.m_strCantixMid.IsEmpty()))
    return kResultSongInfoUnreadable;
  if (!mid.IsEmpty())
    read.m_strCantixMid = mid;
  info = read;
  return 0;
}

void CProtocolGetSongInfo::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  // Copied out before the erase, since the id and start tick are needed below.
  Pending pending = m_pending[hTask];
  m_pending.erase(hTask);
  ProtocolSongInfo info;
  info.m_hTask = hTask;
  // Must come before ReadReply, which would otherwise have no requested id to compare with.
  info.m_strCantixMid = pending.mid;
  info.m_nResult = ret != 0 ? ret : ReadReply(strDownloadData, info);
  if (info.m_nResult == kResultSongInfoUnreadable)
    melodex::WriteLog(melodex::kLogError, L"CProtocolGetSongInfo::OnTaskNotifyCompleted(), unreadable reply, length = %d",
                      strDownloadData.GetLength());
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetSongInfo::OnTaskNotifyCompleted(), hTask = %d, ret = %d",
                    hTask, info.m_nResult);
  CReportDownload::GetInstance()->ReportDownloadSongInfo(info.m_nResult, pending.mid, int(TicksSince(pending.startTick)));
  // Replaced on failure too, so m_lastInfo describes the last finished request and not the last
  // good one.
  m_lastInfo = info;
  PostNotifyRecord(WM_PROTOCOL_SONG_INFO, WPARAM(info.m_nResult), info);
}
