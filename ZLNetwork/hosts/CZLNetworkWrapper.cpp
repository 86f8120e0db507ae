#include "hosts/ZLNetworkHosts.h"

#include <CantixCommon/Log.h>

#include <new>

namespace ZLNetwork {

namespace {
const wchar_t kWrapperFile[] = L"ZLNetworkWrapper\\ZLNetworkWrapper";
}

CZLNetworkWrapper::CZLNetworkWrapper() {
  m_pDownload = new (std::nothrow) CDownload(this);
}

CZLNetworkWrapper::~CZLNetworkWrapper() {
  // Normally gone already: each host lets go of its engine before its own part is destroyed.
  delete m_pDownload;
}

void CZLNetworkWrapper::InitEngine() {
  if (!m_pDownload)
    return;
  StreamParam proxy;
  proxy << int32_t(CDownload::kSetProxy) << int32_t(5);
  m_pDownload->DownloadControl(proxy);
}

StreamParam CZLNetworkWrapper::Send(StreamParam& command) {
  if (!m_pDownload)
    return StreamParam();
  return m_pDownload->DownloadControl(command);
}

int CZLNetworkWrapper::TaskIp(int hTask, int* ip, uint16_t* port) {
  if (!m_pDownload)
    return E_FAIL;
  StreamParam command;
  command << int32_t(CDownload::kFindTaskIp) << int32_t(hTask);
  StreamParam answer = Send(command);
  int32_t address = 0;
  uint16_t number = 0;
  answer >> address >> number;
  if (ip)
    *ip = address;
  if (port)
    *port = number;
  return 0;
}

void CZLNetworkWrapper::AddCgiCallback(int id, CZLNetworkCgiCallback* callback) {
  Hold hold(&m_cgiLock);
  if (!m_cgiCallbacks.emplace(id, callback).second)
    hosts::LogAssert(kWrapperFile, 30, L"0");
}

void CZLNetworkWrapper::AddDLCallback(int id, CZLNetworkDLCallback* callback) {
  Hold hold(&m_dlLock);
  if (!m_dlCallbacks.emplace(id, callback).second)
    hosts::LogAssert(kWrapperFile, 42, L"0");
}

void CZLNetworkWrapper::AddPostCallback(int id, CZLNetworkPostCallback* callback) {
  Hold hold(&m_postLock);
  if (!m_postCallbacks.emplace(id, callback).second)
    hosts::LogAssert(kWrapperFile, 54, L"0");
}

void CZLNetworkWrapper::RemoveCgiCallback(int id) {
  Hold hold(&m_cgiLock);
  m_cgiCallbacks.erase(id);
}

void CZLNetworkWrapper::RemoveDLCallback(int id) {
  Hold hold(&m_dlLock);
  m_dlCallbacks.erase(id);
}

void CZLNetworkWrapper::RemovePostCallback(int id) {
  Hold hold(&m_postLock);
  m_postCallbacks.erase(id);
}

namespace hosts {

DLCompletion ReadDLCompletion(StreamParam& n) {
  DLCompletion c;
  int32_t ret = 0;
  std::string message;
  n >> ret >> message;
  c.ret = ret;
  c.isCache = message == "file exists." ? 1 : 0;
  if (ret == 108) {
    int32_t status = 0;
    n >> status;
    c.httpStatus = status;
  }
  return c;
}

void LogAssert(const wchar_t* file, int line, const wchar_t* what) {
  std::wstring format = L"Assert failed!! File:%s, line:%d, operation:";
  format += what;
  melodex::WriteLog(4, format.c_str(), file, line);
}

int FirstInt(StreamParam answer) {
  int32_t v = 0;
  answer >> v;
  return v;
}

}  // namespace hosts

}  // namespace ZLNetwork
