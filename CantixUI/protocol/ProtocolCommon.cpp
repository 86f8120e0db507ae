/*
 * Shared helpers of the protocol classes: they find the network hosts, build request URLs and the
 * cookie header, start tasks, and check or encode values. A usual request runs from MakeCgiUrl
 * through QueryValue to StartCgi or StartPost, which enter the task in the caller's list; the
 * completion must take it out of the same list. RequestStamps adds a start time and URL per task
 * for reports. Functions that start a task return 0 when no host is available.
 */
#include <CantixCommon/Base64.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Md5.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/CUtil.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/CProtocolTaskList.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolText.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include <win/file.h>
#include <win/thread.h>

namespace {

// Set once by the handler of GuardHostsAtExit and never cleared; from then on FindClientHost finds
// nothing.
std::atomic<bool> g_exiting{false};

// The protocol bases cancel a request's running tasks through the live host of the client's registry; a host that
// is gone (after the registry let its hosts go at exit) is never made again for that.
ZLNetwork::IZLNetworkCommon* FindClientHost(int kind) {
  if (g_exiting)
    return nullptr;
  void* service = GlobalCommonClass::GetInstance()->FindGlobalClass(kind);
  if (!service)
    return nullptr;
  // The registry hands out a void pointer. It is cast to the exact interface first, so that the
  // conversion to the common base can adjust the address; a direct cast to the base could not.
  switch (kind) {
    case GlobalCommonClass::kCgiHost:
      return static_cast<ZLNetwork::IZLNetworkCgi*>(service);
    case GlobalCommonClass::kDownloadHost:
      return static_cast<ZLNetwork::IZLNetworkDL*>(service);
    case GlobalCommonClass::kPostHost:
      return static_cast<ZLNetwork::IZLNetworkPost*>(service);
    default:
      return nullptr;
  }
}

// The comma expression installs the finder while this constant is initialized, so no start-up call
// is needed.
const bool g_finderInstalled = (ProtocolBase::SetHostFinder(&FindClientHost), true);

void* Service(int type) {
  return GlobalCommonClass::GetInstance()->GetGlobalClass(type);
}

}  // namespace

void GuardHostsAtExit() {
  // Exit handlers and static destructors run in reverse order, so the flag is set before statics
  // completed ahead of this call are destroyed. Called too early, it would be set after them.
  std::atexit([] { g_exiting = true; });
}

void LogProtocolAssert(const wchar_t* source, int line, const wchar_t* what) {
  std::wstring format = L"Assert failed!! File:%s, line:%d, operation:";
  // The text becomes part of the format string, so it must not contain a percent sign.
  format += what;
  melodex::WriteLog(melodex::kLogError, format.c_str(), source, line);
}

ZLNetwork::IZLNetworkCgi* GetCgiHost(const wchar_t* source, int line) {
  auto* host = static_cast<ZLNetwork::IZLNetworkCgi*>(Service(GlobalCommonClass::kCgiHost));
  if (!host)
    LogProtocolAssert(source, line, L"pZLNetworkCgi");
  return host;
}

ZLNetwork::IZLNetworkDL* GetDownloadHost(const wchar_t* source, int line) {
  auto* host = static_cast<ZLNetwork::IZLNetworkDL*>(Service(GlobalCommonClass::kDownloadHost));
  if (!host)
    LogProtocolAssert(source, line, L"pZLNetworkDL");
  return host;
}

IStatusMgrHost* GetStatusMgr(const wchar_t* source, int line) {
  auto* manager = static_cast<IStatusMgrHost*>(Service(GlobalCommonClass::kStatusMgr));
  if (!manager)
    LogProtocolAssert(source, line, L"pStatusMgrHost");
  return manager;
}

// Returns the address with the g_tk_openkey parameter added, or the parameter alone for an empty
// address. The parameter is a hash of the open key or the web key, as openKeyChoice says. Without
// a status manager the result is empty.
CStringW AppendCgiCommonParams(const CStringW& address, BOOL flag, BOOL openKeyChoice) {
  (void)g_finderInstalled;
  IStatusMgrHost* manager = GetStatusMgr(L"protocol\\ProtocolCommon", 60);
  if (!manager)
    return CStringW();
  UserLoginInfo login;
  manager->get_UserLoginInfo(&login);
  CStringW tokens;
  tokens.Format(L"g_tk_openkey=%u", HashLoginKey(openKeyChoice ? login.strOpenKey : login.strWebKey));
  if (address.IsEmpty())
    return tokens;
  CStringW out = address;
  // "p" continues with "?", "p?a=1" with "&", while "p?" and "p?a=1&" already end in a separator.
  if (out.Find(L'?') < 0)
    out += L'?';
  else if (out[out.GetLength() - 1] != L'?' && out[out.GetLength() - 1] != L'&')
    out += L'&';
  return out + tokens;
}

// With tokens the URL ends in a parameter, so whatever a caller appends must begin with "&";
// without them it ends in "?" and the first parameter follows directly.
CStringW MakeCgiUrl(const wchar_t* path, bool tokens) {
  using namespace vocora::service;
  CStringW url = (GetServerSetting(kCgiBase) + path + L"?").c_str();
  if (tokens)
    url += AppendCgiCommonParams(CStringW(), FALSE, TRUE);
  return url;
}

CStringW GetLoginCookieHeader(bool withLogin) {
  using namespace vocora::service;
  CStringW header = L"Cookie: ver=";
  header += melodex::GetVersionValue().c_str();
  header += L"; qua=";
  header += CUtil::GetQua().c_str();
  header += L"; ";
  // Without a status manager the login fields stay empty but the header keeps its form. The cookie
  // named openkey carries the web key, whereas MakeCgiUrl hashes the open key.
  if (withLogin) {
    UserLoginInfo login;
    if (IStatusMgrHost* manager = GetStatusMgr(L"protocol\\ProtocolCommon", 94))
      manager->get_UserLoginInfo(&login);
    header += L"openid=" + login.strOpenId + L"; openkey=" + login.strWebKey;
  }
  // Ends the cookie line and adds a second header to the same string; each line needs its own
  // CRLF.
  header += L"\r\nReferer: ";
  header += (GetServerSetting(kWebBase) + L"/pcclient").c_str();
  header += L"\r\n";
  return header;
}

bool IsServiceId(const CStringW& id) {
  if (id.IsEmpty() || id.GetLength() > 64)
    return false;
  for (int i = 0; i < id.GetLength(); ++i) {
    const wchar_t c = id[i];
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
          c == L'-'))
      return false;
  }
  return true;
}

bool IsServerPrefix(const CStringW& prefix) {
  const int n = prefix.GetLength();
  // Seven characters of scheme, at least one of host and the closing slash make 9 the shortest
  // length. The slash lets a file name be appended directly; https fails the comparison.
  if (n <= 8 || n > 512 || prefix.Left(7).CompareNoCase(L"http://") != 0 || prefix[n - 1] != L'/')
    return false;
  for (int i = 0; i < n; ++i)
    if (prefix[i] <= L' ' || prefix[i] > L'~')
      return false;
  // A host must follow the scheme.
  return prefix[7] != L'/';
}

DWORD TicksSince(DWORD startTick) {
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
  // 32. It holds for spans under about 49.7 days.
  return GetTickCount() - startTick;
}

void RequestStamps::Keep(ProtocolBase::CProtocolTaskList& tasks, int hTask, const RequestStamp& stamp) {
  // Zero means that no task was started, so neither a list entry nor a stamp is made.
  if (!hTask)
    return;
  tasks.Add(hTask);
  m_stamps[hTask] = stamp;
}

bool RequestStamps::Take(ProtocolBase::CProtocolTaskList& tasks, int hTask, RequestStamp& stamp) {
  // The stamp is removed even if the task list no longer knows the task, so stamps do not pile up.
  // The return value comes from the list alone.
  auto it = m_stamps.find(hTask);
  if (it != m_stamps.end()) {
    stamp = it->second;
    m_stamps.erase(it);
  }
  return tasks.Take(hTask);
}

int RequestStamps::StartDownload(ZLNetwork::CZLNetworkDLCallback* callback, ProtocolBase::CProtocolTaskList& tasks,
                                 const wchar_t* source, int line, const CStringW& url, const CStringW& path) {
  ZLNetwork::IZLNetworkDL* host = GetDownloadHost(source, line);
  if (!host)
    return 0;
  // Taken before the download starts, so the measured time includes the call itself.
  const RequestStamp stamp{GetTickCount(), url, path};
  const int hTask = host->Download(callback, url, path, 0, CStringW(), CStringW());
  Keep(tasks, hTask, stamp);
  return hTask;
}

int DownloadResultCode(int ret, int httpStatus) {
  if (ret == 0)
    return 0;
  // The engine's 108 is a server that answered with an HTTP error.
  return ret == 108 && httpStatus > 0 ? kResultHttpBase + httpStatus : ret;
}

void TaskServerAddress(ZLNetwork::IZLNetworkCommon* host, int hTask, CStringW& ip, uint16_t& port) {
  // Cleared first, so each early return leaves an empty address and port 0 instead of the caller's
  // old values.
  ip.Empty();
  port = 0;
  int address = 0;
  uint16_t number = 0;
  if (!host || host->GetTaskIP(hTask, &address, &number) != 0 || address == 0)
    return;
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = static_cast<in_addr_t>(address);
  if (inet_ntop(AF_INET, &in, text, sizeof text))
    ip = CStringW(text);
  port = ntohs(number);  // the engine keeps it in network byte order
}

ZLNetwork::IZLNetworkPost* GetPostHost(const wchar_t* source, int line) {
  auto* host = static_cast<ZLNetwork::IZLNetworkPost*>(Service(GlobalCommonClass::kPostHost));
  if (!host)
    LogProtocolAssert(source, line, L"pZLNetworkPost");
  return host;
}

int StartCgi(ZLNetwork::CZLNetworkCgiCallback* callback, ProtocolBase::CProtocolTaskList& tasks,
             const wchar_t* source, int line, const CStringW& url) {
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(source, line);
  if (!host)
    return 0;
  const int hTask = host->Get(callback, url, GetLoginCookieHeader(), 0);
  // Only a real task id enters the list; a host that returns 0 leaves nothing to wait for.
  if (hTask)
    tasks.Add(hTask);
  return hTask;
}

int StartPost(ZLNetwork::CZLNetworkPostCallback* callback, ProtocolBase::CProtocolTaskList& tasks,
              const wchar_t* source, int line, const CStringW& url, const CStringW& body) {
  ZLNetwork::IZLNetworkPost* host = GetPostHost(source, line);
  if (!host)
    return 0;
  const int hTask = host->Post(callback, url, body, GetLoginCookieHeader(), 0);
  if (hTask)
    tasks.Add(hTask);
  return hTask;
}

// Reads the whole file or nothing: on failure bytes is empty. An empty file succeeds with empty
// bytes, so callers that need content must test for that themselves.
bool ReadLocalFile(const CStringW& path, size_t maxBytes, std::string& bytes) {
  bytes.clear();
  if (path.IsEmpty())
    return false;
  FILE* file = _wfopen(path.GetString(), L"rb");
  if (!file)
    return false;
  char buffer[64 * 1024];
  size_t n = 0;
  bool ok = true;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
    // Tested before appending, so the result never exceeds the limit; a file of exactly maxBytes
    // still passes.
    if (bytes.size() + n > maxBytes) {
      ok = false;
      break;
    }
    bytes.append(buffer, n);
  }
  if (ferror(file))
    ok = false;
  fclose(file);
  if (!ok)
    bytes.clear();
  return ok;
}

CStringW FormBase64(const std::string& bytes) {
  const std::string text =
      melodex::EncodeBase64A(reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
  CStringW encoded(std::wstring(text.begin(), text.end()).c_str());
  // Base64 uses "+", "/" and "=", which have meanings of their own in a form body; an unescaped
  // "+" would arrive as a space.
  melodex::URLEncode(encoded);
  return encoded;
}

CStringW Md5HexOf(const std::string& bytes) {
  unsigned char digest[16];
  melodex::Md5Digest(bytes.data(), digest, bytes.size());
  CStringW hex;
  for (unsigned char byte : digest)
    hex.AppendFormat(L"%02x", byte);
  return hex;
}

CStringW QueryValue(const CStringW& value) {
  CStringW encoded = value;
  melodex::UTF8URLEncode(encoded);
  return encoded;
}
