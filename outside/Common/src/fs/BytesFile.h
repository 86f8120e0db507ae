#pragma once
// A file over bytes in memory: a file of a memory storage (its bytes shared with every other open of that file)
// or a package entry (a private copy, read-only).
#include <Common/FS.h>
#include <Common/NVObject.h>

#include <memory>
#include <mutex>
#include <vector>

namespace nvcommon {

struct MemoryBlob {
  std::mutex lock;
  std::vector<uint8_t> bytes;
};

class BytesFile : public Util::Com::TObject<INVFile> {
 public:
  BytesFile(std::shared_ptr<MemoryBlob> blob, bool canRead, bool canWrite)
      : blob_(std::move(blob)), canRead_(canRead), canWrite_(canWrite) {}

  STDMETHODIMP Read(INVBuffer* buffer, DWORD* read) override;
  STDMETHODIMP ReadAll(INVBuffer* buffer) override;
  STDMETHODIMP Write(INVBuffer* buffer, DWORD* written) override;
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, LONG* error) override;
  STDMETHODIMP Tell(ULONGLONG* position) override;
  STDMETHODIMP GetSize(ULONGLONG* size) override;
  STDMETHODIMP Close() override;

 private:
  std::shared_ptr<MemoryBlob> blob_;  // null once closed
  bool canRead_;
  bool canWrite_;
  uint64_t position_ = 0;
};

}  // namespace nvcommon
