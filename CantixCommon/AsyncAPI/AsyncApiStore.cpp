/*
 * Adapts the shared configuration store to the AsyncApiStore interface and lets another store be
 * installed in its place. Callers go through GetAsyncApiStore on each use, so a change of store
 * takes effect at their next call. With no shared store, reads return false and writes do nothing.
 */
#include "AsyncAPI/AsyncApiStore.h"

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>

#include <atomic>

namespace Util::SystemAPI {

namespace {

// The shared "ConfigInfo" store, looked up on every call so that a store made again (after the shared
// instances were released) is the one used.
class ConfigInfoStore : public AsyncApiStore {
 public:
  bool GetUInt(const wchar_t* domain, const wchar_t* key, UINT* out) override {
    IConfigInfo* store = Store();
    // Read into a local first, so *out is untouched when the call fails.
    unsigned int value = 0;
    if (!store || !store->GetUInt(domain, key, &value))
      return false;
    *out = value;
    return true;
  }
  bool GetString(const wchar_t* domain, const wchar_t* key, std::wstring* out) override {
    IConfigInfo* store = Store();
    wchar_t* value = nullptr;
    if (!store || !store->GetString(domain, key, &value))
      return false;
    *out = value ? value : L"";
    // Freed only after the copy above, and by the store that handed it out. A null value with a
    // successful return reads as an empty string.
    store->FreeString(value);
    return true;
  }
  void SetString(const wchar_t* domain, const wchar_t* key, const wchar_t* value) override {
    if (IConfigInfo* store = Store())
      store->SetString(domain, key, value);
  }
  bool GetBinary(const wchar_t* domain, const wchar_t* key, std::vector<uint8_t>* out) override {
    IConfigInfo* store = Store();
    BYTE* buffer = nullptr;
    DWORD length = 0;
    if (!store || !store->GetBinary(domain, key, &buffer, &length))
      return false;
    // A null buffer counts as length 0 whatever length says, so the range is empty and never
    // starts from null.
    out->assign(buffer, buffer + (buffer ? length : 0));
    store->FreeBuffer(buffer);
    return true;
  }
  void SetBinary(const wchar_t* domain, const wchar_t* key, const uint8_t* bytes, size_t length) override {
    if (IConfigInfo* store = Store())
      store->SetBinary(domain, key, bytes, static_cast<DWORD>(length));
  }
  bool DeleteKey(const wchar_t* domain, const wchar_t* key) override {
    IConfigInfo* store = Store();
    return store && store->DeleteKey(domain, key);
  }

 private:
  static IConfigInfo* Store() { return static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo")); }
};

ConfigInfoStore g_configInfoStore;
std::atomic<AsyncApiStore*> g_store{nullptr};

}  // namespace

AsyncApiStore* GetAsyncApiStore() {
  AsyncApiStore* installed = g_store.load();
  return installed ? installed : &g_configInfoStore;
}

void SetAsyncApiStore(AsyncApiStore* store) {
  // Only the pointer is kept, so the installed store must stay alive until another or null
  // replaces it.
  g_store.store(store);
}

UINT ReadAsyncSwitch(const wchar_t* key) {
  UINT value = 1;
  // Set to 1 again on failure, because an installed store may have written to value before
  // returning false.
  if (!GetAsyncApiStore()->GetUInt(L"DOMAIN_GLOBAL", key, &value))
    value = 1;
  return value;
}

}  // namespace Util::SystemAPI
