/*
 * Lets a reader follow a file that is still being written, without handing out bytes beyond the
 * readable mark. Open sets the total size, SetReadable moves the mark as data arrives, and Read
 * checks both before touching the handle. After MarkEnded reads return kEnded until a file is
 * opened again. Each method holds m_lock.
 */
#include <ZLNetwork/CDLReadFile.h>
#include <ZLNetwork/scoped_lock.h>

#include <win/file.h>

namespace ZLNetwork {

namespace {
typedef fund::lock::scoped_lock<> Hold;
}

CDLReadFile::~CDLReadFile() {
  Hold hold(m_lock);
  // The owner closes first; a handle left open is not leaked.
  if (m_file && m_file != INVALID_HANDLE_VALUE)
    CloseHandle(m_file);
  m_file = nullptr;
}

void CDLReadFile::Open(const std::wstring& path, int64_t total) {
  Hold hold(m_lock);
  m_total = total;
  m_readable = 0;
  m_path = path;
  if (m_file && m_file != INVALID_HANDLE_VALUE)
    CloseHandle(m_file);
  m_file = nullptr;
  // All three share modes, so that the file can still be written, renamed or deleted while this
  // handle is open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  m_file = file;
  // A total of zero asks for the whole file as it stands: its length becomes both total and
  // readable mark.
  if (total == 0) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size)) {
      m_total = size.QuadPart;
      m_readable = size.QuadPart;
    }
  }
  m_state = 0;
}

void CDLReadFile::SetReadable(int64_t size) {
  Hold hold(m_lock);
  m_readable = size;
}

void CDLReadFile::MarkEnded() {
  Hold hold(m_lock);
  m_state = 1;
}

void CDLReadFile::Close() {
  Hold hold(m_lock);
  if (m_file && m_file != INVALID_HANDLE_VALUE)
    CloseHandle(m_file);
  m_file = nullptr;
  m_readable = 0;
  m_total = 0;
}

int CDLReadFile::Read(int64_t offset, char* buffer, int length, int* bytesRead) {
  Hold hold(m_lock);
  if (m_state == 1)
    return kEnded;
  if (m_total == 0 || !m_file)
    return kNotReadable;
  if (offset >= m_total)
    return kPastEnd;
  if (offset > m_readable)
    return kNotReadable;
  if (offset < 0)
    return kNegativeOffset;
  int64_t count = length < 0 ? 0 : length;
  // With 1000 bytes readable, 200 asked for at offset 900 give 100; at offset 1000 the read
  // succeeds with none.
  if (offset + count > m_readable)
    count = m_readable - offset;
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN))
    return kEnded;
  DWORD got = 0;
  if (count > 0 && (!buffer || !ReadFile(m_file, buffer, static_cast<DWORD>(count), &got, nullptr)))
    return kEnded;
  if (bytesRead)
    *bytesRead = static_cast<int>(got);
  return kReadOk;
}

}  // namespace ZLNetwork
