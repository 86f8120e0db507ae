#include "AsyncAPI/AsyncApiStore.h"

#include <atomic>

namespace Util::SystemAPI {

namespace {
std::atomic<AsyncApiStore*> g_store{nullptr};
}

AsyncApiStore* GetAsyncApiStore() {
  return g_store.load();
}

void SetAsyncApiStore(AsyncApiStore* store) {
  g_store.store(store);
}

UINT ReadAsyncSwitch(const wchar_t* key) {
  UINT value = 1;
  if (AsyncApiStore* store = GetAsyncApiStore(); store && !store->GetUInt(L"DOMAIN_GLOBAL", key, &value))
    value = 1;
  return value;
}

}  // namespace Util::SystemAPI
