/*
 * Reads or changes the song currently playing in a live room. GetCurSong and OperateCurSong call
 * the same CGI with different methods, and both replies arrive in OnTaskNotifyCompleted, which
 * reads them alike. The result is kept in m_info and its address is posted, so the object must
 * outlive the handling of the message.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolLiveShowRoomSong.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

namespace {

// A missing key and an explicit null both give 0 and count as success. Any other value that is not
// a 64-bit integer, such as the text "12", returns false and leaves out unchanged. The caller must
// pass a JSON object, since the lookup by key needs one.
bool ReadInt64Or(const Json::Value& object, const char* key, int64_t& out) {
  const Json::Value& value = object[key];
  if (value.isNull()) {
    out = 0;
    return true;
  }
  if (!value.isInt64())
    return false;
  out = value.asInt64();
  return true;
}

// Stops at the first field that fails and leaves the earlier ones filled, so callers should pass a
// scratch record. The fallback for state is 3, while the other integers use 0.
bool ReadRoomSong(const Json::Value& data, RoomSongInfo& info) {
  return ReadTextOr(data, "strSongname", info.strSongname) && ReadTextOr(data, "strSingerName", info.strSingerName) &&
         ReadTextOr(data, "strSupportInfo", info.strSupportInfo) && ReadIntOr(data, "state", 3, info.state) &&
         ReadTextOr(data, "strSongid", info.strSongid) && ReadIntOr(data, "uSongListNum", 0, info.uSongListNum) &&
         ReadIntOr(data, "songtype", 0, info.songtype) && ReadTextOr(data, "cover", info.cover) &&
         ReadTextOr(data, "album_mid", info.album_mid) && ReadIntOr(data, "iVersion", 0, info.iVersion) &&
         ReadIntOr(data, "sentence_count", 0, info.sentence_count) &&
         ReadIntOr(data, "is_segment", 0, info.is_segment) && ReadIntOr(data, "segment_start", 0, info.segment_start) &&
         ReadIntOr(data, "segment_end", 0, info.segment_end) && ReadInt64Or(data, "videotimetamp", info.videotimetamp) &&
         ReadInt64Or(data, "banzoutimestamp", info.banzoutimestamp) && ReadTextOr(data, "strMid", info.strMid) &&
         ReadIntOr(data, "iSupporterNum", 0, info.iSupporterNum) && ReadTextOr(data, "strVersion", info.strVersion);
}

}  // namespace

// Only roomId is checked. Unlike OperateCurSong, this does not depend on m_strMethod.
int CProtocolLiveShowRoomSong::GetCurSong(const CStringW& showId, const CStringW& roomId) {
  if (roomId.IsEmpty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kRoomSongCgi, true);
  url.AppendFormat(L"&method=get_cur_song&show_id=%s&room_id=%s", QueryValue(showId).GetString(),
                   QueryValue(roomId).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolLiveShowRoomSong", 45, url);
}

int CProtocolLiveShowRoomSong::OperateCurSong(const CStringW& showId, const CStringW& roomId, const CStringW& songId,
                                              const CStringW& state, const CStringW& reqTs, const CStringW& videoTs,
                                              const CStringW& banzouTs) {
  // m_strMethod must already hold "op_song" when this is called; otherwise the change is refused
  // and logged. The URL spells the method out itself, so the member serves only as a guard here.
  if (m_strMethod != L"op_song") {
    melodex::WriteLog(melodex::kLogError, L"CProtocolLiveShowRoomSong::OperateCurSong(), m_strMethod = %s",
                      m_strMethod.GetString());
    return 0;
  }
  if (roomId.IsEmpty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kRoomSongCgi, true);
  // Seven string values fill seven placeholders by position, so a new parameter must be added at
  // the same place in both lists.
  url.AppendFormat(L"&method=op_song&show_id=%s&room_id=%s&song_id=%s&state=%s&req_ts=%s&video_ts=%s&banzou_ts=%s",
                   QueryValue(showId).GetString(), QueryValue(roomId).GetString(), QueryValue(songId).GetString(),
                   QueryValue(state).GetString(), QueryValue(reqTs).GetString(), QueryValue(videoTs).GetString(),
                   QueryValue(banzouTs).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolLiveShowRoomSong", 62, url);
}

void CProtocolLiveShowRoomSong::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  RoomSongInfo info;
  info.nResult = ret;
  if (ret == 0) {
    info.nResult = kResultRoomUnreadable;
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    if (ParseReply(strDownloadData, kMaxReplyBytes, reply) && ReadEnvelope(reply, envelope)) {
      info.nCode = envelope.code;
      info.nSubCode = envelope.subcode;
      // Taken after the codes are stored, so they are kept when read replaces info. ReadRoomSong
      // may leave it half filled, in which case it is dropped.
      RoomSongInfo read = info;
      if (envelope.code != 0)
        info.nResult = envelope.subcode ? envelope.subcode : kResultRoomUnreadable;
      else if (ReadObjectOr(reply, "data", data) && data->isObject() && ReadRoomSong(*data, read)) {
        info = read;
        info.nResult = 0;
      }
    }
  }
  // Overwritten on failure too: the song fields of the previous reply are then gone, and nResult
  // and the codes tell why.
  m_info = info;
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolLiveShowRoomSong::OnTaskNotifyCompleted(), ret = %d", info.nResult);
  // The record travels in WPARAM and the result in LPARAM, the reverse of CProtocolGetRank. The
  // pointer is sent for failures as well.
  PostNotifyMessage(WM_PROTOCOL_ROOM_SONG, reinterpret_cast<WPARAM>(&m_info), LPARAM(info.nResult));
}
