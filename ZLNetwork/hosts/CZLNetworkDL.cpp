#include "hosts/ZLNetworkHosts.h"

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/Log.h>

namespace ZLNetwork {

namespace {
const wchar_t kDLFile[] = L"ZLNetworkWrapper\\ZLNetworkDL";
}

CZLNetworkDL::CZLNetworkDL() {
  InitEngine();
  if (m_pDownload) {
    // Only the first such command of the process counts: the first download host fixes folder and limit.
    StreamParam cache;
    cache << int32_t(CDownload::kSetDownloadCacheDir) << CCachePathMgr::Instance().GetCantixTempPath()
          << int32_t(500);
    m_pDownload->DownloadControl(cache);
  }
}

CZLNetworkDL::~CZLNetworkDL() {
  delete m_pDownload;
  m_pDownload = nullptr;
}

int CZLNetworkDL::StopZLDLDownload(int hDownloadTask) {
  m_lastResult = 0;
  if (!m_pDownload)
    return 0;
  StreamParam command;
  command << int32_t(CDownload::kRemove) << int32_t(hDownloadTask);
  m_lastResult = hosts::FirstInt(Send(command));
  RemoveDLCallback(hDownloadTask);
  melodex::WriteLog(2, L"CZLNetworkDL::StopZLDLDownload(), hDownloadTask = %d", hDownloadTask);
  return 0;
}

int CZLNetworkDL::Download(CZLNetworkDLCallback* callback, CStringW url, CStringW savePath, int flags, CStringW,
                           CStringW) {
  if (!m_pDownload) {
    melodex::WriteLog(4, L"CZLNetworkDL::Download(), m_pDownload == NULL");
    return 0;
  }
  // This host never asks for the special download kinds.
  StreamParam command;
  command << int32_t(CDownload::kDownload) << url << savePath << int32_t(0) << std::wstring() << std::wstring();
  StreamParam answer = Send(command);
  int32_t result = -1, id = 0;
  answer >> result >> id;
  if (result != 0) {
    melodex::WriteLog(4, L"CZLNetworkDL::Download(), ret = %d", result);
    return 0;
  }
  AddDLCallback(id, callback);
  return id;
}

void CZLNetworkDL::OnTaskNotify(StreamParam& n) {
  int32_t id = 0, kind = 0;
  n >> id >> kind;
  Hold hold(&m_dlLock);
  auto it = m_dlCallbacks.find(id);
  if (it == m_dlCallbacks.end())
    return;
  CZLNetworkDLCallback* callback = it->second;
  if (!callback) {
    hosts::LogAssert(kDLFile, 109, L"pProtocolParser");
    return;
  }
  if (hosts::NotifySizeOrProgress(callback, kind, id, n) || kind != 3)
    return;
  hosts::DLCompletion c = hosts::ReadDLCompletion(n);
  melodex::WriteLog(2, L"CZLNetworkDL::OnTaskNotify(), ret == %d", c.ret);
  callback->OnTaskNotifyCompleted(c.ret, id, c.isCache, c.httpStatus);
  StopZLDLDownload(id);
}

}  // namespace ZLNetwork
