#pragma once
// The room's current song: GET <CGI base>/fcgi-bin/fcg_room_song?<token>&method=get_cur_song&show_id=<show>&
// room_id=<room> (the audience) or, for the anchor, &method=op_song&show_id=..&room_id=..&song_id=..&state=..&
// req_ts=..&video_ts=..&banzou_ts=.. with the login cookie block. Its reply posts 22829 with wParam the request's
// own RoomSongInfo (valid while the request lives; reset, with only the result, when the reply was not read) and
// lParam the result (0, the network library's code, kResultRoomUnreadable or the reply's subcode). UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

class CProtocolLiveShowRoomSong : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 64u << 10;

  // "get_cur_song" or "op_song".
  void SetMethod(const CStringW& method) { m_strMethod = method; }
  // The task handle; 0 when nothing was sent.
  int GetCurSong(const CStringW& showId, const CStringW& roomId);
  // Refused (logged, 0) unless the method is "op_song".
  int OperateCurSong(const CStringW& showId, const CStringW& roomId, const CStringW& songId, const CStringW& state,
                     const CStringW& reqTs, const CStringW& videoTs, const CStringW& banzouTs);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  const RoomSongInfo& GetRoomSongInfo() const { return m_info; }

 private:
  CStringW m_strMethod = L"get_cur_song";
  RoomSongInfo m_info;
};
