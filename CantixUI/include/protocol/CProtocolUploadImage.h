#pragma once
// A picture's upload: POST <CGI base>/fcgi-bin/fcg_image?<token>&method=upload&file_size=<bytes>&img_md5=<MD5>&
// img_url=<the cover's image address> with the body "img_data=<Base64 of the file>" and the login cookie block.
// Its reply posts 10094 with wParam the result and lParam a new UploadResultInfo: the cover record with the
// address the service gave ("img_url"). UI thread.
#include <protocol/CProtocolPostBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

#include <map>

class CProtocolUploadImage : public CProtocolPostBase {
 public:
  static constexpr size_t kMaxImageBytes = 8u << 20;

  // `cover`: image address, title, local file, a number. The task handle; 0 when nothing was sent (no POST host,
  // a file that cannot be read, is empty or too long).
  int UploadImage(const UploadResultInfo& cover);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;

 private:
  std::map<int, UploadResultInfo> m_covers;
};
