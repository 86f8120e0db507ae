#pragma once
// A disk file behind INVFile: one POSIX descriptor, closed by Close or the last Release.
#include <Common/FS.h>
#include <Common/NVObject.h>

namespace nvcommon {

class OsFile : public Util::Com::TObject<INVFile> {
 public:
  OsFile(int fd, bool canRead, bool canWrite) : fd_(fd), canRead_(canRead), canWrite_(canWrite) {}
  ~OsFile() override;

  STDMETHODIMP Read(INVBuffer* buffer, DWORD* read) override;
  STDMETHODIMP ReadAll(INVBuffer* buffer) override;
  STDMETHODIMP Write(INVBuffer* buffer, DWORD* written) override;
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, LONG* error) override;
  STDMETHODIMP Tell(ULONGLONG* position) override;
  STDMETHODIMP GetSize(ULONGLONG* size) override;
  STDMETHODIMP Close() override;

 private:
  HRESULT Transfer(bool write, BYTE* data, size_t count, size_t* done);
  int fd_;  // -1 once closed
  bool canRead_;
  bool canWrite_;
};

// The Win32 error for an errno value of the file calls.
DWORD Win32FromErrno(int err);

}  // namespace nvcommon
