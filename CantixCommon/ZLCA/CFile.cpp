/*
 * Wraps one Win32 file handle and the path it was opened with. A successful Open comes first;
 * reads, writes and seeks then share the handle's file position, and Close or the destructor
 * releases it. With no file open, calls report failure or zero instead of reaching the system. The
 * text readers load the whole file through ReadWhole and then adapt the bytes.
 */
#include <CantixCommon/CFile.h>
#include <CantixCommon/Log.h>
#include <win/sync.h>
#include <win/text.h>

namespace ZL {

CFile::~CFile() { Close(); }

bool CFile::Open(const wchar_t* path, DWORD access, DWORD disposition, DWORD share) {
  // An object that already holds a file refuses a second one until Close, so a live handle is not
  // overwritten.
  if (!path || IsOpen())
    return false;
  m_strPath = path;
  m_hFile = ::CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE) {
    melodex::WriteLog(melodex::kLogDebug, L"CA_File Open error code is:%u. %s", ::GetLastError(), path);
    m_strPath.clear();
    return false;
  }
  return true;
}

bool CFile::Open(const wchar_t* path, bool read, bool truncate) {
  if (read)
    return Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  // OPEN_ALWAYS creates a missing file but keeps the contents of an existing one, with writing
  // starting at offset 0. TRUNCATE_EXISTING fails on a missing file, hence the check that the path
  // exists first.
  DWORD disposition = OPEN_ALWAYS;
  if (truncate && path && ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
    disposition = TRUNCATE_EXISTING;
  return Open(path, GENERIC_WRITE, disposition, FILE_SHARE_READ);
}

void CFile::Close() {
  if (IsOpen())
    ::CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  m_strPath.clear();
}

DWORD CFile::GetSize() const { return IsOpen() ? ::GetFileSize(m_hFile, nullptr) : 0; }

bool CFile::GetTime(unsigned long long* created, unsigned long long* accessed, unsigned long long* written) const {
  if (!IsOpen())
    return false;
  FILETIME c{}, a{}, w{};
  if (!::GetFileTime(m_hFile, &c, &a, &w))
    return false;
  // FILETIME comes in two 32-bit halves, joined here into one count of 100 ns ticks: high 1 and
  // low 2 give 4294967298.
  auto join = [](const FILETIME& t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  if (created)
    *created = join(c);
  if (accessed)
    *accessed = join(a);
  if (written)
    *written = join(w);
  return true;
}

DWORD CFile::Read(BYTE* buffer, DWORD n) {
  DWORD got = 0;
  if (!buffer || !IsOpen() || !::ReadFile(m_hFile, buffer, n, &got, nullptr))
    return 0;
  return got;
}

bool CFile::Read(std::vector<BYTE>& bytes) {
  bytes.clear();
  if (!IsOpen())
    return false;
  const DWORD size = GetSize();
  if (size == 0)
    return true;
  bytes.resize(size);
  DWORD got = 0;
  const bool ok = ::ReadFile(m_hFile, bytes.data(), size, &got, nullptr) != FALSE;
  // Shrinks to what was really read, so a short read leaves no zero padding behind.
  bytes.resize(got);
  return ok;
}

// Demands the full file size in one read, so the position must be at the start; a short read
// empties the result and fails.
bool CFile::ReadWhole(std::string& bytes) {
  const DWORD size = GetSize();
  bytes.resize(size);
  DWORD got = 0;
  if (size == 0)
    return true;
  if (!::ReadFile(m_hFile, bytes.data(), size, &got, nullptr) || got != size) {
    bytes.clear();
    return false;
  }
  return true;
}

bool CFile::Read(std::wstring& text) {
  text.clear();
  if (!IsOpen())
    return false;
  std::string bytes;
  if (!ReadWhole(bytes))
    return false;
  // UTF-16 needs byte pairs, so an odd last byte is dropped: 7 bytes are decoded as 6.
  text = win::FromUtf16LE(bytes.data(), bytes.size() & ~size_t{1});
  return true;
}

bool CFile::Read(std::string& bytes) {
  bytes.clear();
  if (!IsOpen())
    return false;
  if (!ReadWhole(bytes))
    return false;
  // Strips leading zero bytes only; later ones stay. A file of nothing but zeros gives an empty
  // string and still succeeds.
  const size_t first = bytes.find_first_not_of('\0');
  bytes.erase(0, first == std::string::npos ? bytes.size() : first);
  return true;
}

DWORD CFile::Write(const BYTE* buffer, DWORD n) {
  DWORD put = 0;
  if (!buffer || !IsOpen() || !::WriteFile(m_hFile, buffer, n, &put, nullptr))
    return 0;
  return put;
}

bool CFile::Write(const std::string& bytes) {
  if (!IsOpen())
    return false;
  if (bytes.empty())
    return true;
  return Write(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())) == bytes.size();
}

bool CFile::Seek(long distance, DWORD method) {
  if (!IsOpen())
    return false;
  LARGE_INTEGER d;
  d.QuadPart = distance;
  return ::SetFilePointerEx(m_hFile, d, nullptr, method) != FALSE;
}

DWORD CFile::GetCurPosition() const {
  if (!IsOpen())
    return 0xFFFFFFFFu;
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  // Moving by zero from the current position changes nothing and reports where the pointer stands.
  if (!::SetFilePointerEx(m_hFile, zero, &now, FILE_CURRENT))
    return 0xFFFFFFFFu;
  return static_cast<DWORD>(now.QuadPart);
}

DWORD CFile::GetSize(const wchar_t* path) {
  if (!path)
    return 0;
  // The local object closes the handle on return. A result of 0 can mean an empty file or one that
  // could not be opened.
  CFile file;
  return file.Open(path, true, false) ? file.GetSize() : 0;
}

}  // namespace ZL
