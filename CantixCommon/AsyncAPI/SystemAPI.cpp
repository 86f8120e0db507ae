/*
 * Chooses between a direct host lookup and the asynchronous front end, and passes proxy detection
 * to its singleton. The front end is used on the client main thread alone, before shutdown and
 * with its switch non-zero; other calls resolve in place.
 */
#include <CantixCommon/SystemAPI.h>

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/AsyncApiStore.h"
#include "AsyncAPI/AsyncThread.h"
#include "AsyncAPI/CAsyncAutoDetectIEProxy.h"
#include "AsyncAPI/HostByNameFrontEnd.h"

namespace Util::SystemAPI {

hostent* GetHostByName(const char* name) {
  if (!IsClientMainThread() || IsShutDown() || ReadAsyncSwitch(L"AllowedAsyncGetHostByname") == 0)
    return ResolveHost(name);
  return sysapi_gethostbyname::GetHostByNameInternal(name);
}

bool GetAutoDetectIEProxy(const wchar_t* url, Proxy_Util& out) {
  std::wstring key(url ? url : L"");
  return CAsyncAutoDetectIEProxy::Instance().GetResult(key, out);
}

void UnInit() {
  if (!MarkShutDown())
    return;
  if (IsClientMainThread()) {
    sysapi_gethostbyname::UnInitHostByName();
    UnInitAsyncFramework();
    AsyncThread::WaitForAll(1000);
  }
}

}  // namespace Util::SystemAPI
