#include "hosts/ZLNetworkHosts.h"

#include <CantixCommon/Log.h>

namespace ZLNetwork {

namespace {
const wchar_t kDLFile[] = L"ZLNetworkWrapper\\ZLNetworkDL";
}

CZLNetworkDLAndRead::CZLNetworkDLAndRead() {
  InitEngine();
}

CZLNetworkDLAndRead::~CZLNetworkDLAndRead() {
  delete m_pDownload;
  m_pDownload = nullptr;
}

int CZLNetworkDLAndRead::StopZLDLDownload(int hDownloadTask) {
  m_lastResult = 0;
  if (!m_pDownload)
    return 0;
  StreamParam command;
  command << int32_t(CDownload::kRemove) << int32_t(hDownloadTask);
  m_lastResult = hosts::FirstInt(Send(command));
  RemoveDLCallback(hDownloadTask);
  melodex::WriteLog(2, L"CZLNetworkDLAndRead::StopZLDLDownload(), hDownloadTask = %d", hDownloadTask);
  return 0;
}

int CZLNetworkDLAndRead::Download(CZLNetworkDLCallback* callback, CStringW url, CStringW savePath, int flags,
                                  CStringW, CStringW) {
  if (!m_pDownload) {
    melodex::WriteLog(4, L"CZLNetworkDLAndRead::Download(), m_pDownload == NULL");
    return 0;
  }
  StreamParam command;
  command << int32_t(CDownload::kDownload) << url << savePath << int32_t(flags) << std::wstring() << std::wstring();
  // Held until the callback is registered: a caller on another thread than the notifications' may otherwise see
  // its task end (and its completion dropped as unknown) between the engine's answer and the registration.
  Hold registering(&m_dlLock);
  StreamParam answer = Send(command);
  int32_t result = -1, id = 0;
  answer >> result >> id;
  if (result != 0) {
    melodex::WriteLog(4, L"CZLNetworkDLAndRead::Download(), ret = %d", result);
    return 0;
  }
  AddDLCallback(id, callback);
  return id;
}

int CZLNetworkDLAndRead::Read(int hTask, int offset, void* buffer, int length, int* bytesRead) {
  if (!m_pDownload)
    return 0;
  StreamParam command;
  // The offset is widened with a zero high part: -1 reads at 4294967295.
  command << int32_t(CDownload::kRead) << int32_t(hTask) << int64_t(static_cast<uint32_t>(offset))
          << static_cast<char*>(buffer) << int32_t(length) << bytesRead;
  return hosts::FirstInt(Send(command));
}

void CZLNetworkDLAndRead::OnTaskNotify(StreamParam& n) {
  int32_t id = 0, kind = 0;
  n >> id >> kind;
  Hold hold(&m_dlLock);
  auto it = m_dlCallbacks.find(id);
  if (it == m_dlCallbacks.end())
    return;
  CZLNetworkDLCallback* callback = it->second;
  if (!callback) {
    hosts::LogAssert(kDLFile, 282, L"pProtocolParser");
    return;
  }
  if (hosts::NotifySizeOrProgress(callback, kind, id, n) || kind != 3)
    return;
  // The task stays registered and in the engine so its bytes can still be read.
  hosts::DLCompletion c = hosts::ReadDLCompletion(n);
  melodex::WriteLog(2, L"CZLNetworkDLAndRead::OnTaskNotify(), ret == %d", c.ret);
  callback->OnTaskNotifyCompleted(c.ret, id, c.isCache, 0);
}

}  // namespace ZLNetwork
