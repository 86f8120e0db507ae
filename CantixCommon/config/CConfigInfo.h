#pragma once
// The configuration store behind IConfigInfo (see there for its promises). Made only by the factory.
#include <CantixCommon/IConfigInfo.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CConfigInfo : public IConfigInfo {
 public:
  typedef std::map<std::wstring, std::map<std::wstring, std::wstring>> DomainMap;

  // `fileName` null means "ConfigInfo2.dat".
  explicit CConfigInfo(const wchar_t* fileName);

  long Release() override;
  HMODULE GetModuleInstance() override;
  BOOL Save() override;
  BOOL SaveToFile(const wchar_t* path) override;
  int GetDomainSize(const wchar_t* domain) override;
  BOOL DeleteDomain(const wchar_t* domain) override;
  BOOL DeleteKey(const wchar_t* domain, const wchar_t* key) override;
  void FreeString(wchar_t* text) override;
  void FreeBuffer(BYTE* buffer) override;
  BOOL GetString(const wchar_t* domain, const wchar_t* key, wchar_t** value) override;
  void SetString(const wchar_t* domain, const wchar_t* key, const wchar_t* value) override;
  BOOL GetInt(const wchar_t* domain, const wchar_t* key, int* value) override;
  void SetInt(const wchar_t* domain, const wchar_t* key, int value) override;
  BOOL GetUInt(const wchar_t* domain, const wchar_t* key, unsigned int* value) override;
  void SetBool(const wchar_t* domain, const wchar_t* key, BOOL value) override;
  BOOL GetInt64(const wchar_t* domain, const wchar_t* key, long long* value) override;
  void SetInt64(const wchar_t* domain, const wchar_t* key, long long value) override;
  BOOL GetDWord(const wchar_t* domain, const wchar_t* key, DWORD* value) override;
  void SetDWord(const wchar_t* domain, const wchar_t* key, DWORD value) override;
  BOOL GetBinary(const wchar_t* domain, const wchar_t* key, BYTE** buffer, DWORD* length) override;
  void SetBinary(const wchar_t* domain, const wchar_t* key, const BYTE* bytes, DWORD length) override;
  BOOL IsSaveDisabled() override;
  void SetSaveDisabled(BOOL disabled) override;

  // The store file's bytes -> domains; false when the bytes do not decipher or the text does not parse (the
  // domains the parser delivered before a fault are kept).
  static bool DecodeFile(const std::string& bytes, DomainMap& domains);
  // Domains -> the store file's bytes ("DOMAIN_TEMP" left out).
  static std::string EncodeFile(const DomainMap& domains);
  // Base64 in lines of 76 characters separated by CR LF.
  static std::string EncodeBinaryText(const BYTE* bytes, DWORD length);

  // Saves every live store that has unsaved changes (process end, library unload).
  static void SaveAllLiveStores();

 private:
  ~CConfigInfo() override;
  void Load();
  void Migrate();

  std::recursive_mutex m_lock;
  // One save at a time writes the files. Taken before m_lock, never while holding it: the store's lock is held
  // only to copy its content, so readers and writers of settings never wait for the disk.
  std::mutex m_fileLock;
  DomainMap m_domains;
  bool m_dirty = false;
  bool m_hasLastSave = false;
  uint64_t m_lastSaveMs = 0;
  std::wstring m_fileName;
  std::wstring m_mainPath;
  std::wstring m_backupPath;
  BOOL m_saveDisabled = FALSE;
};
