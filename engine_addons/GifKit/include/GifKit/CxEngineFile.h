#pragma once
// CxEngineFile: a CxFile on a file of the UI engine's file system, so that the picture library reads and
// writes the engine's storages as well as the disk. A path that names no mounted storage is a disk path and is
// opened as "OSRoot:" followed by it. One object per open file, used by one thread at a time.
#include <Common/FS.h>
#include <Common/NVString.h>
#include <win/com.h>
#include <xImage/xfile.h>

class CxEngineFile : public CxFile {
 public:
  // Opens the path with an engine file mode (FS::CreateFileW); an empty or missing path opens nothing.
  CxEngineFile(LPCWSTR path, DWORD mode);
  ~CxEngineFile() override;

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

  bool IsOpen() const { return m_open; }
  // The engine path it was opened with.
  const CNVStringW& GetPath() const { return m_path; }

 private:
  CComPtr<INVFile> m_file;
  CNVStringW m_path;
  bool m_open = false;
};
