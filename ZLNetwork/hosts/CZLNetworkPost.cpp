#include "hosts/ZLNetworkHosts.h"

#include <CantixCommon/StrConv.h>

#include <vector>

namespace ZLNetwork {

namespace {
const wchar_t kPostFile[] = L"ZLNetworkWrapper\\ZLNetworkPost";
}

CZLNetworkPost::CZLNetworkPost() {
  InitEngine();
}

CZLNetworkPost::~CZLNetworkPost() {
  delete m_pDownload;
  m_pDownload = nullptr;
}

int CZLNetworkPost::StopZLDLDownload(int hDownloadTask) {
  m_lastResult = 0;
  if (!m_pDownload)
    return 0;
  StreamParam command;
  command << int32_t(CDownload::kCgiRemove) << int32_t(hDownloadTask);
  m_lastResult = hosts::FirstInt(Send(command));
  RemovePostCallback(hDownloadTask);
  return 0;
}

int CZLNetworkPost::Post(CZLNetworkPostCallback* callback, CStringW url, CStringW body, CStringW headers,
                         int reportFlags) {
  if (!m_pDownload)
    return 0;
  std::string narrow = ZL::t2a(body);
  StreamParam command;
  command << int32_t(CDownload::kCgiPost) << url << headers << int32_t(reportFlags)
          << std::vector<char>(narrow.begin(), narrow.end()) << int32_t(1);
  // Held until the callback is registered: a caller on another thread than the notifications' may otherwise see
  // its task end (and its completion dropped as unknown) between the engine's answer and the registration.
  Hold registering(&m_postLock);
  StreamParam answer = Send(command);
  int32_t result = -1, id = 0;
  answer >> result >> id;
  m_lastResult = result;
  // As for Get: a refused request registers nothing.
  if (result != 0 || id == 0)
    return 0;
  AddPostCallback(id, callback);
  return id;
}

void CZLNetworkPost::OnTaskNotify(StreamParam& n) {
  int32_t id = 0, kind = 0;
  n >> id >> kind;
  Hold hold(&m_postLock);
  auto it = m_postCallbacks.find(id);
  if (it == m_postCallbacks.end()) {
    hosts::LogAssert(kPostFile, 82, L"0");
    return;
  }
  CZLNetworkPostCallback* callback = it->second;
  if (!callback) {
    hosts::LogAssert(kPostFile, 86, L"pProtocolParser");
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
    body.push_back('\0');
    text = melodex::Utf8ToCString(body.data());
  }
  callback->OnTaskNotifyCompleted(ret, text, id);
  StopZLDLDownload(id);
}

}  // namespace ZLNetwork
