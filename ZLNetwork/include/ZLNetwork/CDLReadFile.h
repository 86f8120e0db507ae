#pragma once
// The read-through reader of one download in read mode: a second, read-only handle on the data file while the
// file store keeps writing it, and the count of bytes from offset 0 that are already on disk. The download task
// opens it, raises the readable count as writes complete and marks it ended when the download fails or stops;
// Read comes from any caller thread. One lock serialises everything, the file read included, so Close waits for
// a running Read.
#include <ZLNetwork/critical_section.h>
#include <stdint.h>

#include <string>

#include <win/types.h>

namespace ZLNetwork {

class CDLReadFile {
 public:
  enum Result : int {
    kReadOk = 0,
    kNotReadable = 302,
    kPastEnd = 303,
    kEnded = 304,
    kNegativeOffset = 305,
  };

  CDLReadFile() = default;
  ~CDLReadFile();
  CDLReadFile(const CDLReadFile&) = delete;
  CDLReadFile& operator=(const CDLReadFile&) = delete;

  // Opens an existing file; with total 0 the whole present file is readable.
  void Open(const std::wstring& path, int64_t total);
  void SetReadable(int64_t size);
  void MarkEnded();
  void Close();
  int Read(int64_t offset, char* buffer, int length, int* bytesRead);

 private:
  fund::lock::critical_section m_lock;
  int64_t m_total = 0;
  int64_t m_readable = 0;
  std::wstring m_path;
  int m_state = 0;
  HANDLE m_file = nullptr;
};

}  // namespace ZLNetwork
