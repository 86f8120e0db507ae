#pragma once
// The client library's update check: GET <CGI base>/fcgi-bin/fcg_cv_update?method=check_update&module_name=pc_cv&
// channel=offical&packet_version=<version>&os_info=<major>.<minor>&is_gray=0&uid=<last login uid> with the cookie
// block that carries no login. The reply stays in the request (GetUpdateInfo); 27025 goes to every registered
// window with (0, task id), (kResultUpdateNetwork, 0) when the request failed, or (kResultUpdateUnreadable, 0) for
// a reply that is not JSON or carries a field of the wrong type. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolRecords.h>

class CProtocol_Update_Cgi : public CProtocolCgiBase {
 public:
  // The task id; 0 when nothing was sent (no configuration store or no CGI host).
  int GetSongInfo();
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  const UpdateCheckRequest& GetUpdateInfo() const { return m_info; }
  // The reader shared with the updater (protocol/UpdateReply.h).
  static int ReadReply(const CStringW& text, UpdateCheckRequest& info);

 private:
  UpdateCheckRequest m_info;
};
