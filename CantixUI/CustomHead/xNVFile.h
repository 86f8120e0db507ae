#pragma once
// CxNVFile: lets the image library read and write files of the UI platform's file system, so that pictures come
// from its storages ("res:", "UserSysWinTemp:", "HeadImageZipStorage:") as well as from disk. A path that names
// no mounted storage is a disk path and is opened as "OSRoot:" followed by it. One adapter per open file, used by
// the thread that runs the library call owning it.
#include <Common/FS.h>
#include <win/com.h>
#include <xImage/xfile.h>

#include <string>

class CxNVFile : public CxFile {
 public:
  // A null path leaves the adapter without a file but marked open; an empty one leaves it closed.
  CxNVFile(const wchar_t* path, DWORD mode);
  ~CxNVFile() override;

  // False when a file is already open or this one cannot be opened (an assertion names it and the mode).
  bool Open(const wchar_t* path, DWORD mode);

  bool Close() override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  bool Seek(int32_t offset, int origin) override;
  int32_t Tell() override;
  int32_t Size() override;
  bool Flush() override;
  bool Eof() override;
  long Error() override;
  bool PutC(unsigned char c) override;
  long GetC() override;

  bool IsOpenFlagSet() const { return m_bOpen != 0; }
  const std::wstring& GetPath() const { return m_strPath; }

 private:
  CComPtr<INVFile> m_pFile;
  DWORD m_bOpen = 0;
  std::wstring m_strPath;
};
