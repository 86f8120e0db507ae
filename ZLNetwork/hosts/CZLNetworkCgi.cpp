#include "hosts/ZLNetworkHosts.h"

#include <CantixCommon/StrConv.h>

#include <vector>

namespace ZLNetwork {

namespace {
const wchar_t kCgiFile[] = L"ZLNetworkWrapper\\ZLNetworkCgi";
}

CZLNetworkCgi::CZLNetworkCgi() {
  InitEngine();
}

CZLNetworkCgi::~CZLNetworkCgi() {
  // The engine goes first, so no notification reaches this host once its part is gone.
  delete m_pDownload;
  m_pDownload = nullptr;
}

int CZLNetworkCgi::StopZLDLDownload(int hDownloadTask) {
  m_lastResult = 0;
  if (!m_pDownload)
    return 0;
  StreamParam command;
  command << int32_t(CDownload::kCgiRemove) << int32_t(hDownloadTask);
  m_lastResult = hosts::FirstInt(Send(command));
  RemoveCgiCallback(hDownloadTask);
  return 0;
}

int CZLNetworkCgi::Get(CZLNetworkCgiCallback* callback, CStringW url, CStringW headers, int reportFlags) {
  if (!m_pDownload)
    return 0;
  url += L"&outCharset=";
  url += L"utf-8";
  url += L"&format=";
  url += L"json";
  StreamParam command;
  command << int32_t(CDownload::kCgiGet) << url << headers << int32_t(reportFlags);
  // Held until the callback is registered: a caller on another thread than the notifications' may otherwise see
  // its task end (and its completion dropped as unknown) between the engine's answer and the registration.
  Hold registering(&m_cgiLock);
  StreamParam answer = Send(command);
  int32_t result = -1, id = 0;
  answer >> result >> id;
  m_lastResult = result;
  // A refused request has no task: registering it would leave the callback under id 0 for ever.
  if (result != 0 || id == 0)
    return 0;
  AddCgiCallback(id, callback);
  return id;
}

void CZLNetworkCgi::OnTaskNotify(StreamParam& n) {
  int32_t id = 0, kind = 0;
  n >> id >> kind;
  Hold hold(&m_cgiLock);
  auto it = m_cgiCallbacks.find(id);
  if (it == m_cgiCallbacks.end()) {
    hosts::LogAssert(kCgiFile, 75, L"0");
    return;
  }
  CZLNetworkCgiCallback* callback = it->second;
  if (!callback) {
    hosts::LogAssert(kCgiFile, 79, L"pProtocolParser");
    return;
  }
  if (hosts::NotifySizeOrProgress(callback, kind, id, n) || kind != 3)
    return;
  int32_t ret = 0, status = 0;
  n >> ret >> status;
  CStringW text;
  if (ret == 0) {
    std::vector<char> body;
    n >> body;
    text = ZL::utf2t(std::string(body.begin(), body.end()));
  }
  callback->OnTaskNotifyCompleted(ret, text, id);
  StopZLDLDownload(id);
}

}  // namespace ZLNetwork
