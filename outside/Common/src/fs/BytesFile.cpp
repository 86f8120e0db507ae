/*
 * Gives file semantics to a byte vector that several open files may share. The blob's lock guards
 * the bytes and their size, while the position belongs to one BytesFile and is not covered by that
 * lock. Read, ReadAll and Write pass CheckIo before they lock the blob, then copy at the position
 * and advance it. The position may lie beyond the end, which reads treat as no data and writes
 * fill with zeros.
 */
#include "fs/BytesFile.h"

#include "fs/FileChecks.h"

#include <string.h>
#include <win/file.h>

#include <algorithm>
#include <limits>

namespace nvcommon {

// Bytes a memory file may grow to: as large as a package entry.
constexpr uint64_t kMaxMemoryFile = 1ull << 30;

// Reading at the end succeeds with 0 bytes. With 100 bytes, position 90 and a 64-byte buffer, 10
// are copied; the buffer keeps its size, so only `read` tells how many are valid.
STDMETHODIMP BytesFile::Read(INVBuffer* buffer, DWORD* read) {
  if (read)
    *read = 0;
  HRESULT hr = CheckIo(blob_ != nullptr, buffer, canRead_);
  if (FAILED(hr))
    return hr;
  std::lock_guard<std::mutex> g(blob_->lock);
  uint64_t size = blob_->bytes.size();
  size_t n = position_ >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(buffer->GetSize(), size - position_));
  if (n)
    memcpy(buffer->GetData(), blob_->bytes.data() + position_, n);
  position_ += n;
  if (read)
    *read = static_cast<DWORD>(n);
  return S_OK;
}

STDMETHODIMP BytesFile::ReadAll(INVBuffer* buffer) {
  HRESULT hr = CheckIo(blob_ != nullptr, buffer, canRead_);
  if (FAILED(hr))
    return hr;
  std::lock_guard<std::mutex> g(blob_->lock);
  uint64_t size = blob_->bytes.size();
  // Compared before subtracting, because the unsigned difference would wrap for a position past
  // the end.
  uint64_t left = position_ >= size ? 0 : size - position_;
  if (left > std::numeric_limits<DWORD>::max())
    return E_OUTOFMEMORY;
  // Unlike Read, this resizes the buffer to exactly the bytes that remain.
  hr = buffer->SetSize(static_cast<DWORD>(left));
  if (FAILED(hr))
    return hr;
  if (left)
    memcpy(buffer->GetData(), blob_->bytes.data() + position_, static_cast<size_t>(left));
  position_ += left;
  return S_OK;
}

STDMETHODIMP BytesFile::Write(INVBuffer* buffer, DWORD* written) {
  if (written)
    *written = 0;
  HRESULT hr = CheckIo(blob_ != nullptr, buffer, canWrite_);
  if (FAILED(hr))
    return hr;
  DWORD n = buffer->GetSize();
  std::lock_guard<std::mutex> g(blob_->lock);
  if (position_ + n > kMaxMemoryFile)
    return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  try {
    // Grows but never shrinks the file. With 10 bytes and position 20, writing 5 makes it 25 long
    // with bytes 10 to 19 zero.
    if (blob_->bytes.size() < position_ + n)
      blob_->bytes.resize(static_cast<size_t>(position_ + n), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (n)
    memcpy(blob_->bytes.data() + position_, buffer->GetData(), n);
  position_ += n;
  if (written)
    *written = n;
  return S_OK;
}

STDMETHODIMP BytesFile::Seek(LONGLONG offset, DWORD origin, LONG* error) {
  if (error)
    *error = 0;
  if (!blob_)
    return E_UNEXPECTED;
  LONGLONG base;
  switch (origin) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = static_cast<LONGLONG>(position_);
      break;
    case FILE_END: {
      std::lock_guard<std::mutex> g(blob_->lock);
      base = static_cast<LONGLONG>(blob_->bytes.size());
      break;
    }
    default:
      if (error)
        *error = ERROR_INVALID_PARAMETER;
      return E_INVALIDARG;
  }
  // The first half catches a result before the start, the second a sum beyond LONGLONG, tested by
  // subtraction so that the check itself cannot overflow. Both report ERROR_NEGATIVE_SEEK.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<LONGLONG>::max() - offset)) {
    if (error)
      *error = ERROR_NEGATIVE_SEEK;
    return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
  }
  // The end of the file is no limit here; the size changes only when something is written.
  position_ = static_cast<uint64_t>(base + offset);
  return S_OK;
}

STDMETHODIMP BytesFile::Tell(ULONGLONG* position) {
  if (!position)
    return E_POINTER;
  if (!blob_)
    return E_UNEXPECTED;
  *position = position_;
  return S_OK;
}

STDMETHODIMP BytesFile::GetSize(ULONGLONG* size) {
  if (!size)
    return E_POINTER;
  if (!blob_)
    return E_UNEXPECTED;
  std::lock_guard<std::mutex> g(blob_->lock);
  *size = blob_->bytes.size();
  return S_OK;
}

// Drops only this file's share of the blob, so other opens keep their bytes. Closing again is
// harmless.
STDMETHODIMP BytesFile::Close() {
  blob_.reset();
  return S_OK;
}

}  // namespace nvcommon
