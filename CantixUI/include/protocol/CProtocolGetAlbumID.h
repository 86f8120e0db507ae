#pragma once
// The album-id request: GET <CGI base>/fcgi-bin/fcg_album_id?<token>&cantix_mid=<mid> with the login cookie block.
// It keeps data "albummid" of the last good reply and posts 22839 with wParam 0, kResultAlbumIdNetwork (the request
// failed) or kResultAlbumIdReply (a "code" other than 0, no JSON, or no usable album id) and lParam the task handle.
// UI thread; running tasks are cancelled when it is destroyed.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>

#include <map>

class CProtocolGetAlbumID : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 64u << 10;

  // The task handle; 0 when nothing was sent.
  int GetAlbumID(const CStringW& mid);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  const CStringW& GetAlbumMid() const { return m_strAlbumMid; }
  void Stop() { m_tasks.CancelAll(); }

 private:
  RequestStamps m_pending;
  CStringW m_strAlbumMid;
};
