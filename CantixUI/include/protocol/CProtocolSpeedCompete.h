#pragma once
// The CDN-information request: GET <CGI base>/fcgi-bin/fcg_cdn_info?iNetType=2&strOpenUDID=<device id>&vctDomain=
// with the login cookie block and without the token parameters. Its completion reports the request and posts 22831
// to every registered window with lParam a new CdnInfo (the window frees it) and wParam 0 (full record), the
// network library's code (empty record), kResultCdnInfoUnreadable (no JSON, or a field missing, mistyped or not
// usable in a URL; empty record), or the reply's subcode when its "code" is not 0 (only code, subcode, message and
// default). UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/CdnInfo.h>
#include <protocol/ProtocolCommon.h>

#include <map>

class CProtocolSpeedCompete : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 256u << 10;
  // At most this many servers are taken from a reply.
  static constexpr size_t kMaxServers = 64;

  // 1 when sent; 0 (with the assertion line "pZLNetworkCgi") without a CGI host.
  int GetCDNSpeedInfo();
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  void Stop() { m_tasks.CancelAll(); }

  // Reads a reply into `info`; the result code as above (0 for a good reply).
  static int ReadReply(const CStringW& text, CdnInfo& info);

 private:
  RequestStamps m_pending;
};
