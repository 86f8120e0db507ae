#pragma once
// The configuration-store operations the asynchronous calls use (GetUInt, GetString, SetString, GetBinary,
// SetBinary, DeleteKey of the shared "ConfigInfo" store). Until the shared store is reachable from here no store
// is installed: switches read as absent (1) and nothing is kept across runs. Tests install their own.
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

// Null when there is no store. The caller keeps ownership of what it installs.
AsyncApiStore* GetAsyncApiStore();
void SetAsyncApiStore(AsyncApiStore* store);

// A switch of "DOMAIN_GLOBAL": absent (or no store) means 1.
UINT ReadAsyncSwitch(const wchar_t* key);

}  // namespace Util::SystemAPI
