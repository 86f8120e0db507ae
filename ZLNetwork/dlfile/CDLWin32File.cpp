#include <ZLNetwork/CDLFS.h>

#include <win/file.h>

namespace ZLNetwork {

CDLWin32File::~CDLWin32File() {
  if (m_file)
    CloseHandle(m_file);
}

bool CDLWin32File::Open() {
  if (m_file)
    return true;
  std::wstring temp = m_target + L".zldt";
  const bool existed = GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES;
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  // Allocated at the full length; what an earlier run wrote below it stays.
  LARGE_INTEGER at;
  at.QuadPart = m_size;
  bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  at.QuadPart = 0;
  ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  if (!ok) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    // A size the file cannot take (beyond the largest file the disk allows): nothing is left of the try.
    if (!existed)
      DeleteFileW(temp.c_str());
    SetLastError(error);
    return false;
  }
  m_file = file;
  m_position = 0;
  m_current = temp;
  return true;
}

bool CDLWin32File::Write(int64_t offset, const char* data, uint32_t length) {
  if (!m_file)
    return false;
  if (offset != m_position) {
    LARGE_INTEGER move;
    // Forward moves are relative to where the last write ended; backward ones go from the start.
    const bool forward = m_position >= 0 && offset > m_position;
    move.QuadPart = forward ? offset - m_position : offset;
    if (!SetFilePointerEx(m_file, move, nullptr, forward ? FILE_CURRENT : FILE_BEGIN))
      return false;
    ++m_seeks;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(m_file, data, length, &written, nullptr);
  m_position = offset + written;
  if (!ok) {
    // The pointer is wherever the failed write left it: seek absolutely next time.
    m_position = -1;
    return false;
  }
  return written == length;
}

bool CDLWin32File::Close(bool rename) {
  if (m_file) {
    CloseHandle(m_file);
    m_file = nullptr;
    m_position = 0;
  }
  if (!rename)
    return true;
  if (m_current.empty() || _wrename(m_current.c_str(), m_target.c_str()) != 0)
    return false;
  m_current = m_target;
  return true;
}

}  // namespace ZLNetwork
