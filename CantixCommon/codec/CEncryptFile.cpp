/*
 * Keeps a file's text in memory as UTF-16LE bytes and stores it on disk enciphered with padded
 * TEA. LoadFromMedium fills m_content and m_path; the SaveData calls only replace m_content and
 * mark it dirty. SaveToMedium enciphers and writes it later, when the manager's Flush or the
 * destructor calls it. The content is used under CEncryptFileMgr::Lock(), the same lock that
 * guards the manager's map.
 */
#include <CantixCommon/CEncryptFile.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Tea.h>
#include <win/file.h>
#include <win/sync.h>
#include <win/text.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "codec/CEncryptFileMgr.h"

// The options file and its kin hold user state: only their owner reads them.
constexpr mode_t kEncryptFileMode = 0600;

// The last chance to write a change back, reached when Release drops the final reference. An
// unchanged file passes without touching the disk.
CEncryptFile::~CEncryptFile() {
  if (!SaveToMedium())
    melodex::WriteLog(melodex::kLogError, L"call SaveToMedium for %s failed with errno %u.", m_path.c_str(),
                      ::GetLastError());
}

BOOL CEncryptFile::LoadData(std::wstring& text) {
  std::lock_guard<std::recursive_mutex> hold(CEncryptFileMgr::Lock());
  text = win::FromUtf16LE(m_content.data(), m_content.size());
  return TRUE;
}

BOOL CEncryptFile::LoadData(BSTR* text) {
  if (!text) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:pbsBuf", L"EncryptFile",
                      __LINE__);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> hold(CEncryptFileMgr::Lock());
  *text = nullptr;
  // Empty content is a success with a null *text, so callers must check the pointer too. Otherwise
  // they own the string and free it with SysFreeString.
  if (m_content.empty())
    return TRUE;
  const std::wstring wide = win::FromUtf16LE(m_content.data(), m_content.size());
  *text = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!*text) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL CEncryptFile::SaveData(BSTR text) {
  return SaveData(std::wstring(text ? text : L"", text ? ::SysStringLen(text) : 0));
}

BOOL CEncryptFile::SaveData(const std::wstring& text) {
  const std::string bytes = win::ToUtf16LE(text);
  return SaveData(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

BOOL CEncryptFile::SaveData(const BYTE* bytes, DWORD count) {
  // Empty input is refused, so neither a null BSTR nor an empty string clears the content; the old
  // bytes stay.
  if (!bytes || count == 0)
    return FALSE;
  std::lock_guard<std::recursive_mutex> hold(CEncryptFileMgr::Lock());
  m_content.assign(reinterpret_cast<const char*>(bytes), count);
  m_dirty = true;
  return TRUE;
}

BOOL CEncryptFile::SaveToMedium() {
  std::lock_guard<std::recursive_mutex> hold(CEncryptFileMgr::Lock());
  if (!m_dirty || m_path.empty())
    return TRUE;
  std::vector<unsigned char> out(melodex::TeaPaddedLength(m_content.size()));
  unsigned char key[melodex::kDataFileKeySize];
  melodex::GetDataFileKey(key);
  size_t outLength = 0;
  melodex::TeaEncryptPadded(reinterpret_cast<const unsigned char*>(m_content.data()), m_content.size(), key,
                            out.data(), &outLength);
  if (!win::WriteFileAtomically(win::ToNativePath(m_path), out.data(), outLength, kEncryptFileMode))
    return FALSE;
  // Cleared only after the write succeeded, so a failed file stays dirty and the next Flush tries
  // again.
  m_dirty = false;
  return TRUE;
}

BOOL CEncryptFile::LoadFromMedium(const wchar_t* path) {
  if (!path) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:parpFileName",
                      L"EncryptFile", __LINE__);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> hold(CEncryptFileMgr::Lock());
  m_content.clear();
  const std::string native = win::ToNativePath(path);
  std::ifstream in(native, std::ios::binary);
  if (!in) {
    // A missing file is created empty (it is written at the next write-back).
    if (::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && !win::WriteFileAtomically(native, "", 0, kEncryptFileMode))
      return FALSE;
  } else {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) {
      std::vector<unsigned char> plain(bytes.size());
      // Goes in as the room in plain and comes back as the length of the deciphered text.
      size_t n = plain.size();
      // Bytes that do not decipher load as empty content.
      if (melodex::TeaDecryptPadded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &n,
                                    plain.data()))
        m_content.assign(reinterpret_cast<const char*>(plain.data()), n);
    }
  }
  // Set only on success: while m_path is empty SaveToMedium does nothing, so GetFile can delete a
  // file whose first load failed without writing to disk.
  m_path = path;
  return TRUE;
}

long CEncryptFile::AddRef() { return ++m_refs; }

long CEncryptFile::Release() {
  // Kept in a local because the object may be gone by the return.
  const long left = --m_refs;
  if (left == 0)
    delete this;
  return left;
}
