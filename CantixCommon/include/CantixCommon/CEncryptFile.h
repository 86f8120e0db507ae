#pragma once
// One small encrypted data file: on disk in the padded TEA framing under the data-file key, in memory as wide
// text (UTF-16LE bytes) while in use. Made only by melodex::GetEncryptFile; content changes are guarded by the
// manager's lock, the reference count is interlocked. Written back (atomically, mode 0600) by the manager's
// flush, by the last Release of a file the manager no longer holds, or when the library unloads.
#include <win/oleauto.h>
#include <win/types.h>

#include <atomic>
#include <string>

class CEncryptFile {
 public:
  BOOL LoadData(std::wstring& text);
  // A new system string for the caller to free (null for empty content); FALSE for a null out pointer or
  // when the string cannot be made (ERROR_NOT_ENOUGH_MEMORY).
  BOOL LoadData(BSTR* text);
  BOOL SaveData(const std::wstring& text);
  BOOL SaveData(BSTR text);
  // A null buffer or a zero count is refused (empty text is never stored).
  BOOL SaveData(const BYTE* bytes, DWORD count);
  BOOL SaveToMedium();
  BOOL LoadFromMedium(const wchar_t* path);
  long AddRef();
  long Release();
  long GetRefCnt() const { return m_refs.load(); }

 private:
  friend class CEncryptFileMgr;
  CEncryptFile() = default;
  ~CEncryptFile();

  std::string m_content;
  bool m_dirty = false;
  std::wstring m_path;
  std::atomic<long> m_refs{0};
};
