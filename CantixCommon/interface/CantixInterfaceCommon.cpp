/*
 * Creates the bridge's server and client objects from CantixApi.dll on first request, then hands
 * out the same pointers again, keeping each object's creation reference here.
 */
#include "CantixInterface_Common.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/ZLFileApi.h>

namespace {

ICCantixApiSvr* g_svr = nullptr;
ICantixApiCli* g_cli = nullptr;

// A failure leaves the cache empty, so the next call tries again, and *out stays untouched. With a
// null out the object is still created and cached. The line argument only labels the log entry.
template <class I>
HRESULT CreateCached(I** cache, REFCLSID clsid, int line, I** out) {
  if (!*cache) {
    const std::wstring path = GetInterfaceLibraryFolder() + L"CantixApi.dll";
    I* created = nullptr;
    const HRESULT hr = ZL::CreateObjectFromFile(path.c_str(), nullptr, clsid, win::uuidof<I>(),
                                                reinterpret_cast<void**>(&created));
    if (FAILED(hr) || !created) {
      melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"CantixInterfaceCommon",
                        line, L"SUCCEEDED(hr)");
      return E_FAIL;
    }
    *cache = created;
  }
  if (out)
    *out = *cache;
  return S_OK;
}

}  // namespace

namespace Cantix {

HRESULT GetICCantixApiSvr(ICCantixApiSvr** out) {
  return CreateCached(&g_svr, CLSID_CantixApiSvr, 18, out);
}

HRESULT GetICantixApiCli(ICantixApiCli** out) {
  return CreateCached(&g_cli, CLSID_CantixApiCli, 35, out);
}

}  // namespace Cantix
