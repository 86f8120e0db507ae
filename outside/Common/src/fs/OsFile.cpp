/*
 * Carries the file interface over to a POSIX descriptor and turns errno values into Win32 errors.
 * Read and Write check their arguments, then share Transfer, and ReadAll sizes the buffer and goes
 * through Read. The position is the descriptor's own, so reads, writes and seeks all move the same
 * one. Close sets the descriptor to -1, which is how the other calls know that the file is closed.
 */
#include "fs/OsFile.h"

#include "fs/FileChecks.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/file.h>

#include <limits>

namespace nvcommon {

DWORD Win32FromErrno(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    // Some part of the path is a file where a folder is needed, so the path is at fault and not
    // the last name.
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
  }
  return ERROR_GEN_FAILURE;
}

namespace {

HRESULT FromErrno() {
  return HRESULT_FROM_WIN32(Win32FromErrno(errno));
}

}  // namespace

OsFile::~OsFile() {
  if (fd_ >= 0)
    close(fd_);
}

// Moves the whole block unless the file ends (reads) or fails; *done gets what was moved.
HRESULT OsFile::Transfer(bool write, BYTE* data, size_t count, size_t* done) {
  *done = 0;
  // One call may move less than asked: of 100 bytes, 60 may come first and 40 on the next turn. If
  // the file ends after the 60, the next read gives 0 and the result is S_OK with 60 done.
  while (*done < count) {
    ssize_t n = write ? ::write(fd_, data + *done, count - *done) : ::read(fd_, data + *done, count - *done);
    // A signal came before anything was moved, so the same call is simply made again.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return FromErrno();
    // A write that moves nothing would keep this loop going forever, so it ends as an error.
    if (n == 0)
      return write ? HRESULT_FROM_WIN32(ERROR_WRITE_FAULT) : S_OK;
    *done += static_cast<size_t>(n);
  }
  return S_OK;
}

// The end of the file is no error: it shows as S_OK with a count below the buffer's size, down to
// 0. The buffer keeps its size, so callers must go by the count.
STDMETHODIMP OsFile::Read(INVBuffer* buffer, DWORD* read) {
  if (read)
    *read = 0;
  HRESULT hr = CheckIo(fd_ >= 0, buffer, canRead_);
  if (FAILED(hr))
    return hr;
  size_t done = 0;
  hr = Transfer(false, buffer->GetData(), buffer->GetSize(), &done);
  if (read)
    *read = static_cast<DWORD>(done);
  return hr;
}

// Reads from the current position, not from the start: at 200 in a file of 1000 bytes the buffer
// is set to 800.
STDMETHODIMP OsFile::ReadAll(INVBuffer* buffer) {
  HRESULT hr = CheckIo(fd_ >= 0, buffer, canRead_);
  if (FAILED(hr))
    return hr;
  struct stat st;
  off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (fstat(fd_, &st) != 0 || pos < 0)
    return FromErrno();
  // A position past the end leaves 0 bytes; the plain difference would wrap to a huge unsigned
  // number.
  uint64_t left = st.st_size > pos ? static_cast<uint64_t>(st.st_size - pos) : 0;
  if (left > std::numeric_limits<DWORD>::max())
    return E_OUTOFMEMORY;
  hr = buffer->SetSize(static_cast<DWORD>(left));
  if (FAILED(hr))
    return hr;
  DWORD got = 0;
  hr = Read(buffer, &got);
  if (FAILED(hr))
    return hr;
  return buffer->SetSize(got);  // a file that shrank meanwhile
}

STDMETHODIMP OsFile::Write(INVBuffer* buffer, DWORD* written) {
  if (written)
    *written = 0;
  HRESULT hr = CheckIo(fd_ >= 0, buffer, canWrite_);
  if (FAILED(hr))
    return hr;
  size_t done = 0;
  hr = Transfer(true, buffer->GetData(), buffer->GetSize(), &done);
  if (written)
    *written = static_cast<DWORD>(done);
  return hr;
}

STDMETHODIMP OsFile::Seek(LONGLONG offset, DWORD origin, LONG* error) {
  if (error)
    *error = 0;
  if (fd_ < 0)
    return E_UNEXPECTED;
  int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    if (error)
      *error = ERROR_INVALID_PARAMETER;
    return E_INVALIDARG;
  }
  if (lseek(fd_, static_cast<off_t>(offset), whence) < 0) {
    // The origin is known to be valid by now, so EINVAL means a target before the start of the
    // file.
    DWORD e = errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32FromErrno(errno);
    if (error)
      *error = static_cast<LONG>(e);
    return HRESULT_FROM_WIN32(e);
  }
  return S_OK;
}

STDMETHODIMP OsFile::Tell(ULONGLONG* position) {
  if (!position)
    return E_POINTER;
  if (fd_ < 0)
    return E_UNEXPECTED;
  off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0)
    return FromErrno();
  *position = static_cast<ULONGLONG>(pos);
  return S_OK;
}

STDMETHODIMP OsFile::GetSize(ULONGLONG* size) {
  if (!size)
    return E_POINTER;
  if (fd_ < 0)
    return E_UNEXPECTED;
  struct stat st;
  if (fstat(fd_, &st) != 0)
    return FromErrno();
  *size = static_cast<ULONGLONG>(st.st_size);
  return S_OK;
}

STDMETHODIMP OsFile::Close() {
  if (fd_ >= 0)
    close(fd_);
  // Makes a second Close harmless and keeps the destructor from closing a number that the system
  // may have given to another file by then.
  fd_ = -1;
  return S_OK;
}

}  // namespace nvcommon
