#pragma once
// The song-information request: GET <CGI base>/fcgi-bin/fcg_song_info?<token>&cantix_mid=<mid>&type=<type> with
// the login cookie block. Its completion reads the reply into a ProtocolSongInfo, keeps a copy and posts 22833 to
// every registered window with wParam 0 (or the network library's code, the reply's subcode when its "code" is not
// 0, or kResultSongInfoUnreadable for a reply that is not a readable song record) and lParam a new copy of the
// record, which the window frees. Used on the UI thread; running tasks are cancelled when it is destroyed.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolSongInfo.h>

#include <map>

class CProtocolGetSongInfo : public CProtocolCgiBase {
 public:
  // The reply's size bound (its contents carry the lyrics and the note data).
  static constexpr size_t kMaxReplyBytes = 16u << 20;

  CProtocolGetSongInfo() = default;
  // The task handle; 0 when nothing was sent (no CGI host, or an id that is not a service id).
  int GetSongInfo(const CStringW& mid, const CStringW& type);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  // The record of the last reply.
  const ProtocolSongInfo& GetLastSongInfo() const { return m_lastInfo; }
  // Cancels whatever is running.
  void Stop() { m_tasks.CancelAll(); }

  // Reads a reply into `info` (the envelope first; a "code" of 0 also needs the data fields). The result code the
  // request reports: 0, the reply's subcode, or kResultSongInfoUnreadable.
  static int ReadReply(const CStringW& text, ProtocolSongInfo& info);

 private:
  struct Pending {
    CStringW mid;
    DWORD startTick;
    CStringW url;
  };
  std::map<int, Pending> m_pending;
  ProtocolSongInfo m_lastInfo;
};
