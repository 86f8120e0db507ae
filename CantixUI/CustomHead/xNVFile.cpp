/*
 * Puts a file of the platform's file system behind the image library's CxFile calls. Open settles
 * the path and takes the INVFile that the other calls work on, until Close lets it go. Read and
 * Write lend the caller's memory to an INVBuffer for the length of one transfer. Without a file
 * the calls return their failure or zero value instead of touching the pointer.
 */
#include "CustomHead/xNVFile.h"

#include <Common/NVAssert.h>
#include <Common/NVData.h>
#include <win/text.h>

namespace {

constexpr wchar_t kSource[] = L"xnvfile.h";

// A begin and an end record around one operation.
class PerfScope {
 public:
  // The text is built once and kept, so the end record carries the same path as the begin record,
  // and early returns are recorded too. The function name is held as a bare pointer and must
  // outlive the scope, as a literal does.
  PerfScope(int level, const wchar_t* what, const std::wstring& path, const wchar_t* function, int line)
      : m_level(level), m_text(std::wstring(what) + L"<" + path + L">"), m_function(function), m_line(line) {
    Util::Perf::Record(m_level, (m_text + L".Begin").c_str(), m_function, kSource, m_line);
  }
  ~PerfScope() { Util::Perf::Record(m_level, (m_text + L".End").c_str(), m_function, kSource, m_line); }

 private:
  int m_level;
  std::wstring m_text;
  const wchar_t* m_function;
  int m_line;
};

}  // namespace

CxNVFile::CxNVFile(const wchar_t* path, DWORD mode) {
  PerfScope perf(2, L"*.FS-NVFileInit", path ? path : L"", L"CxNVFile::CxNVFile", 13);
  if (!path) {
    m_bOpen = 1;
    return;
  }
  if (*path)
    Open(path, mode);
}

CxNVFile::~CxNVFile() {
  Close();
}

bool CxNVFile::Open(const wchar_t* path, DWORD mode) {
  if (m_pFile || !path)
    return false;
  // Stored before the attempt and left in place when it fails, because the assertion below prints
  // it.
  m_strPath = FS::IsFileSystemFile(path) ? std::wstring(path) : std::wstring(L"OSRoot:") + path;
  INVFile* file = nullptr;
  if (SUCCEEDED(FS::CreateFileW(m_strPath.c_str(), mode, &file)) && file) {
    // Attach takes over the reference that CreateFileW handed out, without adding another.
    m_pFile.Attach(file);
    m_bOpen = 1;
    return true;
  }
  NVAssert(win::FormatW(L"里个文件打不开： %s flag=%08X", m_strPath.c_str(), mode).c_str(), kSource, 44);
  return false;
}

bool CxNVFile::Close() {
  m_pFile.Release();
  m_strPath.clear();
  return true;
}

size_t CxNVFile::Read(void* buffer, size_t size, size_t count) {
  PerfScope perf(1, L"*.FS-xFileRead", m_strPath, L"CxNVFile::Read", 86);
  // The zero test comes before the division. The last test keeps size * count within a DWORD: with
  // size 4, at most 0x3FFFFFFF elements pass.
  if (!m_pFile || !buffer || size == 0 || count == 0 || count > 0xFFFFFFFFu / size)
    return 0;
  const DWORD wanted = static_cast<DWORD>(size * count);
  CComPtr<INVBuffer> nvBuffer;
  if (!Util::Data::CreateNVBuffer(&nvBuffer) || !nvBuffer)
    return 0;
  nvBuffer->Attach(buffer, wanted);
  DWORD read = 0;
  HRESULT hr = m_pFile->Read(nvBuffer, &read);
  // Detached before the result is looked at, so the wrapper holds no pointer to the caller's
  // memory on either path.
  nvBuffer->Detach();
  if (FAILED(hr))
    return 0;
  if (read > wanted)
    read = wanted;
  return read % size == 0 ? read / size : 0;
}

size_t CxNVFile::Write(const void* buffer, size_t size, size_t count) {
  PerfScope perf(1, L"*.FS-xFileWrite", m_strPath, L"CxNVFile::Write", 104);
  if (!m_pFile || !buffer || size == 0 || count == 0 || count > 0xFFFFFFFFu / size)
    return 0;
  const DWORD bytes = static_cast<DWORD>(size * count);
  CComPtr<INVBuffer> nvBuffer;
  if (!Util::Data::CreateNVBuffer(&nvBuffer) || !nvBuffer)
    return 0;
  // The buffer only lends the caller's bytes to the write.
  nvBuffer->Attach(const_cast<void*>(buffer), bytes);
  DWORD written = 0;
  HRESULT hr = m_pFile->Write(nvBuffer, &written);
  nvBuffer->Detach();
  return SUCCEEDED(hr) && written == bytes ? size * count : 0;
}

bool CxNVFile::Seek(int32_t offset, int origin) {
  PerfScope perf(1, L"*.FS-xFileSeek", m_strPath, L"CxNVFile::Seek", 119);
  if (!m_pFile)
    return false;
  // Success is judged by this out value, not by what the call returns.
  LONG error = 0;
  m_pFile->Seek(offset, static_cast<DWORD>(origin), &error);
  return error == 0;
}

int32_t CxNVFile::Tell() {
  PerfScope perf(1, L"*.FS-xFileTell", m_strPath, L"CxNVFile::Tell", 128);
  if (!m_pFile)
    return 0;
  ULONGLONG position = 0;
  m_pFile->Tell(&position);
  return static_cast<int32_t>(position);
}

int32_t CxNVFile::Size() {
  if (!m_pFile)
    return -1;
  ULONGLONG size = 0;
  if (FAILED(m_pFile->GetSize(&size)))
    return -1;
  return static_cast<int32_t>(size);
}

bool CxNVFile::Flush() {
  return false;
}

bool CxNVFile::Eof() {
  return false;
}

long CxNVFile::Error() {
  return 0;
}

bool CxNVFile::PutC(unsigned char c) {
  return Write(&c, 1, 1) == 1;
}

long CxNVFile::GetC() {
  unsigned char c = 0;
  // The byte is unsigned, so 0xFF comes back as 255 and stays distinct from the -1 of a failed
  // read.
  return Read(&c, 1, 1) == 1 ? c : -1;
}
