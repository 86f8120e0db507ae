/*
 * Maps the picture library's file calls onto an engine file. The constructor picks the path and
 * opens the file, and the other calls work on that one handle, failing when there is none. Reads
 * and writes wrap the caller's memory in a temporary engine buffer, so nothing is copied here. The
 * single-byte calls go through the same two block functions.
 */
#include <GifKit/CxEngineFile.h>

#include <Common/NVData.h>

CxEngineFile::CxEngineFile(LPCWSTR path, DWORD mode) {
  if (!path || !*path)
    return;
  m_path = FS::IsFileSystemFile(path) ? CNVStringW(path) : CNVStringW(L"OSRoot:") + path;
  INVFile* file = nullptr;
  if (SUCCEEDED(FS::CreateFileW(m_path, mode, &file)) && file) {
    // Attach takes over the reference that came with the file, without adding another.
    m_file.Attach(file);
    m_open = true;
  }
}

CxEngineFile::~CxEngineFile() {
  Close();
}

bool CxEngineFile::Close() {
  m_file.Release();
  m_path.Empty();
  return true;
}

size_t CxEngineFile::Read(void* buffer, size_t size, size_t count) {
  // The division refuses a byte count beyond 32 bits: size 4 with count 0x40000000 would wrap to
  // 0.
  if (!m_file || !buffer || size == 0 || count == 0 || count > 0xFFFFFFFFu / size)
    return 0;
  const DWORD wanted = static_cast<DWORD>(size * count);
  CComPtr<INVBuffer> bytes;
  if (!Util::Data::CreateNVBuffer(&bytes) || !bytes)
    return 0;
  // The engine buffer only lends the caller's memory to the read.
  bytes->Attach(buffer, wanted);
  DWORD read = 0;
  HRESULT hr = m_file->Read(bytes, &read);
  // Detached before the result is checked, so the buffer lets go of the caller's memory on failure
  // too.
  bytes->Detach();
  if (FAILED(hr))
    return 0;
  const size_t n = read < wanted ? read : wanted;
  return n % size == 0 ? n / size : 0;
}

size_t CxEngineFile::Write(const void* buffer, size_t size, size_t count) {
  if (!m_file || !buffer || size == 0 || count == 0 || count > 0xFFFFFFFFu / size)
    return 0;
  const DWORD total = static_cast<DWORD>(size * count);
  CComPtr<INVBuffer> bytes;
  if (!Util::Data::CreateNVBuffer(&bytes) || !bytes)
    return 0;
  bytes->Attach(const_cast<void*>(buffer), total);
  DWORD written = 0;
  HRESULT hr = m_file->Write(bytes, &written);
  bytes->Detach();
  return SUCCEEDED(hr) && written == total ? size * count : 0;
}

bool CxEngineFile::Seek(int32_t offset, int origin) {
  if (!m_file)
    return false;
  LONG error = 0;
  // A failing seek that leaves no error code is a failure all the same.
  return SUCCEEDED(m_file->Seek(offset, static_cast<DWORD>(origin), &error)) && error == 0;
}

int32_t CxEngineFile::Tell() {
  ULONGLONG position = 0;
  if (!m_file || FAILED(m_file->Tell(&position)))
    return 0;
  return static_cast<int32_t>(position);
}

int32_t CxEngineFile::Size() {
  ULONGLONG size = 0;
  if (!m_file || FAILED(m_file->GetSize(&size)))
    return -1;
  // Sizes above 2,147,483,647 do not fit the return type and give -1.
  return size > 0x7FFFFFFF ? -1 : static_cast<int32_t>(size);
}

bool CxEngineFile::Flush() {
  return false;
}

bool CxEngineFile::Eof() {
  return false;
}

long CxEngineFile::Error() {
  return 0;
}

bool CxEngineFile::PutC(unsigned char c) {
  return Write(&c, 1, 1) == 1;
}

long CxEngineFile::GetC() {
  unsigned char c = 0;
  // The byte is unsigned, so 0xFF returns 255 and stays distinct from -1.
  return Read(&c, 1, 1) == 1 ? c : -1;
}
