/*
 * Runs two downloads in a row and reports them to the registered windows as one. GetCompete starts
 * the package and remembers its address and path; when the package arrives, the completion handler
 * builds the signature's address and path from them and starts the second download. The two task
 * ids tell the handlers which stage a notification belongs to, and m_tasks filters out tasks that
 * are not this object's.
 */
#include <CantixCommon/Log.h>
#include <VocoraUp/CProtocolDownloadPackage.h>

namespace {

ZLNetwork::IZLNetworkDL* DownloadHost() {
  ZLNetwork::IZLNetworkDL* host = nullptr;
  if (!CreateZLNetworkDLHost(&host) || !host) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s",
                      L"CantixUp\\ProtocolDownloadPackage", 30, L"pZLNetworkDL");
    return nullptr;
  }
  return host;
}

}  // namespace

int CProtocolDownloadPackage::ProgressPosition(int64_t total, int64_t received) {
  if (total <= 0 || received <= 0)
    return 0;
  // Half of the package, 500 of 1000 bytes, is 127.5 and gives 127. The cap on the next line holds
  // the range when more bytes arrive than were announced.
  const double pos = double(received) / double(total) * 255.0;
  return pos >= 255.0 ? 255 : int(pos);
}

int CProtocolDownloadPackage::GetCompete(const CStringW& url, const CStringW& path) {
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadPackage::GetCompete()");
  ZLNetwork::IZLNetworkDL* host = DownloadHost();
  if (!host)
    return 0;
  m_url = url;
  m_path = path;
  // Cleared so that an id left from an earlier run cannot be taken for this run's signature.
  m_signatureTask = 0;
  m_packageTask = host->Download(this, url, path, 0, CStringW(), CStringW());
  if (m_packageTask)
    m_tasks.Add(m_packageTask);
  return m_packageTask;
}

void CProtocolDownloadPackage::OnTaskNotifyFileSize(int64_t fileSize, int hTask) {
  if (hTask != m_packageTask || !m_tasks.Has(hTask))
    return;
  // Keeps the low 32 bits, so a size below 2 GB comes through unchanged; the unsigned cast in the
  // post keeps the sign from spreading into a wider WPARAM.
  m_iFileSize = int(uint32_t(uint64_t(fileSize) & 0xFFFFFFFFu));
  melodex::WriteLog(melodex::kLogInfo, L"CCantixUpDlg::OnTaskNotifyFileSize(), iFileSize = %d", m_iFileSize);
  PostNotifyMessage(WM_CANTIXUP_DOWNLOAD_FILESIZE, WPARAM(uint32_t(m_iFileSize)), 0);
}

void CProtocolDownloadPackage::OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) {
  if (hTask != m_packageTask || !m_tasks.Has(hTask))
    return;
  PostNotifyMessage(WM_CANTIXUP_DOWNLOAD_PROGRESS, WPARAM(ProgressPosition(total, received)), 0);
}

void CProtocolDownloadPackage::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  if (!m_tasks.Take(hTask))
    return;
  melodex::WriteLog(melodex::kLogInfo,
                    L"CProtocolDownloadPackage::OnTaskNotifyCompleted(), 下载完成后的处理， 在主线程中去执行");
  if (hTask == m_packageTask && ret == 0) {
    // The package alone is not done: its signature comes the same way, beside it.
    m_packageTask = 0;
    ZLNetwork::IZLNetworkDL* host = DownloadHost();
    m_signatureTask = host ? host->Download(this, m_url + L".sig", m_path + L".sig", 0, CStringW(), CStringW()) : 0;
    // Returning without a post keeps the windows waiting: the completion message follows when the
    // signature's own task ends.
    if (m_signatureTask) {
      m_tasks.Add(m_signatureTask);
      return;
    }
    ret = kSignatureNotStarted;
  }
  if (hTask == m_signatureTask && ret != 0)
    melodex::WriteLog(melodex::kLogError, L"CProtocolDownloadPackage::OnTaskNotifyCompleted(), the package's signature did not arrive, ret = %d, http = %d", ret, nHttpErrorCode);
  m_packageTask = m_signatureTask = 0;
  // Reached for a failed package, a signature that could not start, or a finished signature;
  // widening through intptr_t keeps a negative result such as -1 intact for a receiver that casts
  // back to int.
  PostNotifyMessage(WM_CANTIXUP_DOWNLOAD_COMPLETED, WPARAM(intptr_t(ret)), 0);
}
