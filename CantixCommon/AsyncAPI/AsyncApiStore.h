#pragma once
// The configuration-store operations the asynchronous calls use (GetUInt, GetString, SetString, GetBinary,
// SetBinary, DeleteKey). By default they go to the shared "ConfigInfo" store (melodex::GetSharedInstance), so
// switches set there are honoured and the stored answers are kept across runs; tests may install their own.
#include <win/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Util::SystemAPI {

class AsyncApiStore {
 public:
  virtual ~AsyncApiStore() = default;
  virtual bool GetUInt(const wchar_t* domain, const wchar_t* key, UINT* out) = 0;
  virtual bool GetString(const wchar_t* domain, const wchar_t* key, std::wstring* out) = 0;
  virtual void SetString(const wchar_t* domain, const wchar_t* key, const wchar_t* value) = 0;
  virtual bool GetBinary(const wchar_t* domain, const wchar_t* key, std::vector<uint8_t>* out) = 0;
  virtual void SetBinary(const wchar_t* domain, const wchar_t* key, const uint8_t* bytes, size_t length) = 0;
  virtual bool DeleteKey(const wchar_t* domain, const wchar_t* key) = 0;
};

// The installed store, else the shared "ConfigInfo" store; never null. The caller keeps ownership of what it
// installs; null restores the shared store.
AsyncApiStore* GetAsyncApiStore();
void SetAsyncApiStore(AsyncApiStore* store);

// A switch of "DOMAIN_GLOBAL": absent (or no store) means 1.
UINT ReadAsyncSwitch(const wchar_t* key);

}  // namespace Util::SystemAPI
