/*
 * Asks for the download servers and the URL pieces used with them, and checks them before they are
 * passed on. GetCDNSpeedInfo starts the request and stamps it; OnTaskNotifyCompleted takes the
 * stamp, lets ReadReply fill a CdnInfo, reports the result with its elapsed time and posts
 * WM_PROTOCOL_CDN_INFO. The message goes out for failures as well, so a receiver must look at the
 * result code first.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/UrlEncoding.h>
#include <protocol/CProtocolSpeedCompete.h>
#include <protocol/ProtocolReply.h>
#include <protocol/ProtocolText.h>

#include <win/thread.h>

#include "CantixInterface_Common.h"
#include "report/CReportDownload.h"

using namespace ProtocolBase;

namespace {

// A prefix, suffix or test-file path goes into download URLs as it is: letters, digits, "_", "-", "." and (for a
// path) "/", never a ".." segment.
bool IsUrlPart(const CStringW& text, bool path) {
  if (text.GetLength() > 256)
    return false;
  for (int i = 0; i < text.GetLength(); ++i) {
    const wchar_t c = text[i];
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
                    c == L'-' || c == L'.' || (path && c == L'/');
    if (!ok)
      return false;
  }
  // As a path, "a/b.bin" passes while "/a" and "a/../b" do not. An empty text passes in both
  // modes.
  return !path || (text.Find(L"..") < 0 && (text.IsEmpty() || text[0] != L'/'));
}

}  // namespace

int CProtocolSpeedCompete::GetCDNSpeedInfo() {
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(L"protocol\\ProtocolSpeedCompete", 40);
  if (!host)
    return 0;
  CStringW udid = GetGUID().c_str();
  melodex::UTF8URLEncode(udid);
  RequestStamp stamp;
  stamp.url = MakeCgiUrl(vocora::service::kCdnInfoCgi, false);
  stamp.url.AppendFormat(vocora::service::kCdnInfoQuery, udid.GetString());
  stamp.startTick = GetTickCount();
  const int hTask = host->Get(this, stamp.url, GetLoginCookieHeader(), 0);
  m_pending.Keep(m_tasks, hTask, stamp);
  // The return value says that a host was found; it is not the task id, which reaches the receiver
  // in CdnInfo::hTask.
  return 1;
}

// Returns 0 with a full record, the service's own error with just the envelope fields set, or
// kResultCdnInfoUnreadable. The caller sets info.hTask beforehand, and it survives whenever info
// is rewritten.
int CProtocolSpeedCompete::ReadReply(const CStringW& text, CdnInfo& info) {
  Json::Value reply;
  ReplyEnvelope envelope;
  if (!ParseReply(text, kMaxReplyBytes, reply) || !ReadEnvelope(reply, envelope))
    return kResultCdnInfoUnreadable;
  CdnInfo read;
  read.hTask = info.hTask;
  read.iCode = envelope.code;
  read.iSubCode = envelope.subcode;
  read.strMessage = envelope.message;
  read.iDefault = envelope.defaultValue;
  if (envelope.code != 0) {
    info = read;
    return envelope.subcode ? envelope.subcode : envelope.code;
  }
  const Json::Value* data = nullptr;
  // The chain stops at the first failure, so isObject() must come before the member reads, and the
  // IsUrlPart checks must follow the reads that fill their fields.
  bool ok = ReadObjectOr(reply, "data", data) && data->isObject() && ReadIntOr(*data, "iFromTag", 0, read.iFromTag) &&
            ReadText(*data, "strCantixPrefix", read.strCantixPrefix) &&
            ReadText(*data, "strCantixSuffix", read.strCantixSuffix) &&
            ReadTextOr(*data, "strNotePrefix", read.strNotePrefix) &&
            ReadTextOr(*data, "strNoteSuffix", read.strNoteSuffix) &&
            ReadTextOr(*data, "strServerCheck", read.strServerCheck) &&
            ReadText(*data, "strTestFileWifi", read.strTestFileWifi) && ReadText(*data, "vkey", read.strVKey) &&
            IsUrlPart(read.strCantixPrefix, false) && IsUrlPart(read.strCantixSuffix, false) &&
            IsUrlPart(read.strNotePrefix, false) && IsUrlPart(read.strNoteSuffix, false) &&
            IsUrlPart(read.strTestFileWifi, true) && read.strVKey.GetLength() <= 512;
  static const char kServers[] = "vctServer";
  // sizeof counts the closing zero: 10 bytes less 1 leaves the 9 characters of the name.
  const Json::Value* servers = ok ? data->find(kServers, kServers + sizeof kServers - 1) : nullptr;
  ok = ok && servers && servers->isArray();
  if (ok) {
    for (const Json::Value& server : *servers) {
      // An entry that is not a string fails the whole reply, unlike a string that is no usable
      // prefix, which is skipped below.
      if (!server.isString()) {
        ok = false;
        break;
      }
      CStringW prefix;
      Utf8ToCStringW(-1, prefix, server.asCString());
      // A server that is not a plain http prefix is dropped, the others still serve.
      if (!IsServerPrefix(prefix)) {
        melodex::WriteLog(melodex::kLogError, L"CProtocolSpeedCompete::ReadReply(), server dropped, length = %d",
                          prefix.GetLength());
        continue;
      }
      // Servers beyond the cap are ignored. The list may also end up empty with result 0, when no
      // entry passed the prefix check.
      if (read.vecVctServer.size() < kMaxServers)
        read.vecVctServer.push_back(prefix);
    }
  }
  if (!ok) {
    // Wipes the fields already read, so the receiver gets no half-filled record, only the task id.
    info = CdnInfo();
    info.hTask = read.hTask;
    return kResultCdnInfoUnreadable;
  }
  info = read;
  return 0;
}

void CProtocolSpeedCompete::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  RequestStamp stamp;
  if (!m_pending.Take(m_tasks, hTask, stamp))
    return;
  CdnInfo info;
  info.hTask = hTask;
  const int result = ret != 0 ? ret : ReadReply(strDownloadData, info);
  const int cost = int(TicksSince(stamp.startTick));
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolSpeedCompete::OnTaskNotifyCompleted(), ret = %d, cost = %d", result,
                    cost);
  CReportDownload::GetInstance()->ReportDownloadCdnInfo(result, CStringW(), cost);
  PostNotifyRecord(WM_PROTOCOL_CDN_INFO, WPARAM(result), info);
}
