#pragma once
// The log bundle's upload: POST <CGI base>/fcgi-bin/fcg_crash_report?<token> with the body "data=<Base64 of the
// file>&ReportType=stuck_log|sdk_log&md5=<the file's MD5>&filename=<its name>" and the login cookie block. Nothing
// is posted back: the result is only logged. UI thread.
#include <protocol/CProtocolPostBase.h>
#include <protocol/ProtocolCommon.h>

class CProtocolUploadLogs : public CProtocolPostBase {
 public:
  // A bundle is at most 50 MiB of logs, zipped.
  static constexpr size_t kMaxBundleBytes = 64u << 20;

  // `stuck` 1: "stuck_log", else "sdk_log". The task handle; 0 when nothing was sent (no POST host, or a file that
  // cannot be read or is too long).
  int UploadVocoraLogs(const CStringW& path, int stuck);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
};
