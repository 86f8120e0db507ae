#pragma once
// The web key: GET <CGI base>/fcgi-bin/fcg_login_web?<token>&uid=<muid>&openid=<open id>&openkey=<open key> with
// the login cookie block (values URL-encoded). A good reply (data "wkey", "wkey_expire_in", "wkey_renewal_after")
// posts 10110 with lParam a new LoginWebKeyInfo; a failure is reported and posts nothing, so the key in hand stays.
// The address carries the open key: it is never logged. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

#include <map>

class CProtocolLoginGetWebkey : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 64u << 10;

  int GetLoginWebKey(const CStringW& uid, const CStringW& openId, const CStringW& openKey);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;

 private:
  RequestStamps m_pending;
};
