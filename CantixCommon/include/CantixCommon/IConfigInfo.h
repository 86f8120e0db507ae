#pragma once
// The configuration store: two levels of wide-string names (domain, then key) over wide-string values, held in
// memory and saved as one encrypted JSON file in the user data folder. Reached through
// melodex::GetSharedInstance("ConfigInfo") (or made by melodex::CreateInstance for the other store files).
// Every operation takes the store's (re-entrant) lock, so any thread may use a store.
//
// Saving: SetString saves at once when the last throttled save lies more than 5 s back (by win::GetClock());
// changes in between wait for a later change, an explicit Save, the store's Release, or the end of the process
// or the unload of this library, which save every live store that has unsaved changes. "DOMAIN_TEMP" is never
// written. The file is read and written through the file layer ("MemoryFS") and replaced atomically (temporary
// file, flush, rename) with mode 0600; a save counts only what reached the disk. The previous good file is kept
// as the "_" backup, and a main file that does not load is restored from it.
#include <win/types.h>

class IConfigInfo {
 public:
  virtual long Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  virtual BOOL Save() = 0;
  virtual BOOL SaveToFile(const wchar_t* path) = 0;
  virtual int GetDomainSize(const wchar_t* domain) = 0;
  virtual BOOL DeleteDomain(const wchar_t* domain) = 0;
  virtual BOOL DeleteKey(const wchar_t* domain, const wchar_t* key) = 0;
  virtual void FreeString(wchar_t* text) = 0;
  virtual void FreeBuffer(BYTE* buffer) = 0;
  // With `value` the text is handed out in CoTaskMemAlloc memory, freed with FreeString; null only tests.
  virtual BOOL GetString(const wchar_t* domain, const wchar_t* key, wchar_t** value) = 0;
  virtual void SetString(const wchar_t* domain, const wchar_t* key, const wchar_t* value) = 0;
  virtual BOOL GetInt(const wchar_t* domain, const wchar_t* key, int* value) = 0;
  virtual void SetInt(const wchar_t* domain, const wchar_t* key, int value) = 0;
  virtual BOOL GetUInt(const wchar_t* domain, const wchar_t* key, unsigned int* value) = 0;
  virtual void SetBool(const wchar_t* domain, const wchar_t* key, BOOL value) = 0;
  virtual BOOL GetInt64(const wchar_t* domain, const wchar_t* key, long long* value) = 0;
  virtual void SetInt64(const wchar_t* domain, const wchar_t* key, long long value) = 0;
  virtual BOOL GetDWord(const wchar_t* domain, const wchar_t* key, DWORD* value) = 0;
  virtual void SetDWord(const wchar_t* domain, const wchar_t* key, DWORD value) = 0;
  // The buffer is freed with FreeBuffer.
  virtual BOOL GetBinary(const wchar_t* domain, const wchar_t* key, BYTE** buffer, DWORD* length) = 0;
  virtual void SetBinary(const wchar_t* domain, const wchar_t* key, const BYTE* bytes, DWORD length) = 0;
  virtual BOOL IsSaveDisabled() = 0;
  virtual void SetSaveDisabled(BOOL disabled) = 0;

 protected:
  virtual ~IConfigInfo() = default;
};
