#pragma once
// The updater's update check: GET <CGI host>/fcgi-bin/fcg_cv_update?method=check_update&module_name=pc_cv&
// channel=offical&packet_version=<version>&os_info=<major>.<minor>&is_gray=0&uid=<last login uid>, with a cookie
// block that carries no login. The reply stays in the request (GetUpdateInfo); 27025 goes to every registered
// window with (0, task id), (1010000, 0) when the request failed, or (1010001, 0) for a reply that cannot be read
// (the reply is then logged). The reply is read by the client's own reader (protocol/UpdateReply.h). UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolRecords.h>

#include <win/cstring.h>

class CProtocol_Update_Cgi : public ProtocolBase::CProtocolCgiBase {
 public:
  // The task id; 0 when nothing was sent (no configuration store or no CGI host).
  unsigned SengCgi();
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  const UpdateCheckRequest& GetUpdateInfo() const { return m_info; }

  // The request's address for the last-login user `uid` (empty when there is none).
  static CStringW MakeUrl(const CStringW& uid);
  // "Cookie: ver=<version>; qua=<qua>; \r\nReferer: <site>/pcclient\r\n".
  static CStringW GetLoginCookieHeader();

 private:
  UpdateCheckRequest m_info;
};
