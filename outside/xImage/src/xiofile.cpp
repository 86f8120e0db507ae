/*
 * Gives a stdio stream the interface of a file object, forwarding each operation to the matching C
 * call. A null m_fp means closed, and the operations then return a failure value instead of
 * calling stdio. Open sets m_close for a stream it opened itself, and Close, also run by the
 * destructor, calls fclose only when that flag is set.
 */
#include <xImage/xiofile.h>

CxIOFile::CxIOFile(FILE* fp) : m_fp(fp) {}

CxIOFile::~CxIOFile() {
  Close();
}

bool CxIOFile::Open(const char* path, const char* mode) {
  if (m_fp || !path || !mode)
    return false;
  m_fp = fopen(path, mode);
  m_close = m_fp != nullptr;
  return m_fp != nullptr;
}

bool CxIOFile::Close() {
  bool ok = true;
  if (m_fp && m_close)
    ok = fclose(m_fp) == 0;
  m_fp = nullptr;
  m_close = false;
  return ok;
}

size_t CxIOFile::Read(void* buffer, size_t size, size_t count) {
  return m_fp ? fread(buffer, size, count, m_fp) : 0;
}

size_t CxIOFile::Write(const void* buffer, size_t size, size_t count) {
  return m_fp ? fwrite(buffer, size, count, m_fp) : 0;
}

bool CxIOFile::Seek(int32_t offset, int origin) {
  return m_fp && fseek(m_fp, offset, origin) == 0;
}

int32_t CxIOFile::Tell() {
  return m_fp ? static_cast<int32_t>(ftell(m_fp)) : 0;
}

int32_t CxIOFile::Size() {
  if (!m_fp)
    return -1;
  // The size is found by seeking to the end, so the old position is saved and restored.
  long here = ftell(m_fp);
  fseek(m_fp, 0, SEEK_END);
  long size = ftell(m_fp);
  fseek(m_fp, here, SEEK_SET);
  return static_cast<int32_t>(size);
}

bool CxIOFile::Flush() {
  return m_fp && fflush(m_fp) == 0;
}

bool CxIOFile::Eof() {
  return !m_fp || feof(m_fp) != 0;
}

long CxIOFile::Error() {
  return m_fp ? ferror(m_fp) : 1;
}

long CxIOFile::GetC() {
  return m_fp ? getc(m_fp) : -1;
}
