#pragma once
// The server configuration: GET <CGI base>/fcgi-bin/fcg_server_conf?<token> with the login cookie block. A good
// reply's data ({domain: {key: text}}) is merged into the status manager's configuration as the network access
// configuration is (a domain of the reply replaces the domain of that name whole). Every completion posts 22854 with
// wParam the result (0, the network library's code, the reply's subcode, or kResultServerConfUnreadable) and lParam
// a new ServerConfInfo. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolRecords.h>

class CProtocolGetServerConf : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 1u << 20;
  static constexpr size_t kMaxDomains = 256;
  static constexpr size_t kMaxKeys = 1024;

  int GetServerConf();
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  // Reads a reply's configuration; the result code as above.
  static int ReadReply(const CStringW& text, ServerConfInfo& info);
};
