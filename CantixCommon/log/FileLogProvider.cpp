/*
 * Collects UTF-16 log text in m_buffer and appends it to one file in larger blocks. A non-null
 * m_pFile means the file is open; without it write, flush and close do nothing, so WriteOut can
 * rely on the handle. There is no locking here, so calls must come from one thread at a time.
 */
#include "log/FileLogProvider.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <win/file.h>
#include <win/shell.h>
#include <win/thread.h>

#include "log/LogAssert.h"

namespace melodex {

void MakePrivateLogFolder(const std::wstring& folder) {
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // Runs for an existing folder too, but tightens only the last folder of the path.
  chmod(win::ToNativePath(folder).c_str(), 0700);
}

FileLogProvider::~FileLogProvider() {
  close();
}

int FileLogProvider::open(const std::map<std::wstring, std::wstring>& config) {
  auto it = config.find(L"logfile");
  std::wstring path = it == config.end() ? std::wstring() : it->second;
  if (path.empty()) {
    LogAssert(L"Log", __LINE__, L"strFilePath.length()");
    return 0;
  }
  size_t slash = path.find_last_of(L"/\\");
  if (slash != std::wstring::npos && slash > 0) {
    MakePrivateLogFolder(path.substr(0, slash));
  }
  // Two starts in one second get the same name (the second hands over and ends): both append, neither
  // truncates the other's lines. Unbuffered, so that each block is one write at the end of the file.
  const int fd = ::open(win::ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The mode given to open counts only for a newly created file, so an existing one is narrowed
  // here.
  if (fd >= 0 && fchmod(fd, 0600) == 0)
    m_pFile = fdopen(fd, "ab");
  // fdopen owns the descriptor only when it succeeds.
  if (!m_pFile && fd >= 0)
    ::close(fd);
  if (m_pFile)
    setvbuf(m_pFile, nullptr, _IONBF, 0);
  m_buffer.reserve(kBufferChars);
  m_dwLastFlush = GetTickCount();
  return m_pFile ? 1 : 0;
}

void FileLogProvider::WriteOut(const char16_t* text, size_t length) {
  if (length == 0)
    return;
  // UTF-16LE on disk whatever the machine's byte order.
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    fwrite(text, sizeof(char16_t), length, m_pFile);
  } else {
    std::string bytes(length * 2, '\0');
    for (size_t i = 0; i < length; ++i) {
      bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    fwrite(bytes.data(), 1, bytes.size(), m_pFile);
  }
}

int FileLogProvider::write(const char16_t* text, unsigned length) {
  if (!m_pFile || !text || length == 0)
    return 0;
  DWORD now = GetTickCount();
  if (length > kBufferChars) {
    // Older buffered text goes first to keep the lines in order.
    WriteOut(m_buffer.data(), m_buffer.size());
    WriteOut(text, length);
    fflush(m_pFile);
    m_buffer.clear();
    m_dwLastFlush = now;
    return 1;
  }
  // Unsigned arithmetic survives the wrap of the tick count: last 0xFFFFFFF0 and now 0x10 give 32
  // - 1 = 31.
  DWORD since = now >= m_dwLastFlush ? now - m_dwLastFlush : now - m_dwLastFlush - 1;  // CUtil::GetTickDistance
  // With 5000 characters waiting, 120 more still fit; 121 more write out the 5000 and start a new
  // block.
  if (m_buffer.size() + length > kBufferChars || since > 10000) {
    WriteOut(m_buffer.data(), m_buffer.size());
    fflush(m_pFile);
    m_buffer.clear();
    m_dwLastFlush = now;
  }
  m_buffer.append(text, length);
  return 1;
}

void FileLogProvider::flush() {
  if (!m_pFile)
    return;
  WriteOut(m_buffer.data(), m_buffer.size());
  fflush(m_pFile);
  m_buffer.clear();
  m_dwLastFlush = GetTickCount();
}

void FileLogProvider::close() {
  if (!m_pFile)
    return;
  // Must precede fclose, which knows nothing of m_buffer.
  flush();
  fclose(m_pFile);
  m_pFile = nullptr;
}

}  // namespace melodex
