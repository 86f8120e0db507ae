#pragma once
// A work's detail: GET <CGI base>/fcgi-bin/fcg_work_detail?<token>&shareid=<share id> with the login cookie block.
// Its reply posts 24029: wParam the result (0, the network library's code, kResultOutputInfoUnreadable or the
// reply's subcode) and lParam a new OutputInfo (the share id always; the detail when the result is 0). The live
// work task derives from it. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

#include <map>

class CProtocolGetOutputInfo : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 64u << 10;

  // The task handle; 0 when nothing was sent (no CGI host, or a share id that is empty or no service id).
  int GetOutputInfo(const CStringW& shareId);
  // Cancels the running requests; nothing is posted for them.
  void StopTask();
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;

 private:
  std::map<int, CStringW> m_shareIds;
};
