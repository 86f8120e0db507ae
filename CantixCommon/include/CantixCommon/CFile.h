#pragma once
// A Win32 file object: the path it was opened with and its handle. One object, one thread; the destructor closes
// the file. Failures are reported by return values (and the last error), never thrown.
#include <win/file.h>
#include <win/types.h>

#include <string>
#include <vector>

namespace ZL {

class CFile {
 public:
  CFile() = default;
  ~CFile();

  bool Open(const wchar_t* path, DWORD access, DWORD disposition, DWORD share);
  // Read: existing file, shared for reading. Write: shared for reading; truncated when `truncate` is set and the
  // file exists, else opened or created and written from its start without being shortened.
  bool Open(const wchar_t* path, bool read, bool truncate);
  bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
  void Close();
  const std::wstring& GetFilename() const { return m_strPath; }
  DWORD GetSize() const;
  bool GetTime(unsigned long long* created, unsigned long long* accessed, unsigned long long* written) const;

  DWORD Read(BYTE* buffer, DWORD n);
  bool Read(std::vector<BYTE>& bytes);
  // UTF-16LE units, size / 2 characters, no byte-order-mark handling.
  bool Read(std::wstring& text);
  // Leading zero bytes are skipped.
  bool Read(std::string& bytes);
  DWORD Write(const BYTE* buffer, DWORD n);
  bool Write(const std::string& bytes);
  bool Seek(long distance, DWORD method);
  DWORD GetCurPosition() const;

  static DWORD GetSize(const wchar_t* path);

 private:
  bool ReadWhole(std::string& bytes);

  std::wstring m_strPath;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
};

}  // namespace ZL
