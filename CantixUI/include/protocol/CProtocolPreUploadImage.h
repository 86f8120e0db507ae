#pragma once
// Asks whether the service has a picture already: GET <CGI base>/fcgi-bin/fcg_image?<token>&method=preupload&
// img_md5=<the file's MD5> with the login cookie block. Its reply posts 10094 with wParam the result and lParam a
// new UploadResultInfo: "img_url", an empty second and third text and "img_exist". UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

class CProtocolPreUploadImage : public CProtocolCgiBase {
 public:
  // The theme and cover window takes covers up to 10 MB (0xA00000 bytes); each of them can be asked about.
  static constexpr size_t kMaxImageBytes = 0xA00000;

  // The task handle; 0 when nothing was sent (no CGI host, a file that cannot be read or is too long).
  int GetSongInfo(const CStringW& file);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  const UploadResultInfo& GetResult() const { return m_result; }

 private:
  UploadResultInfo m_result;
};
