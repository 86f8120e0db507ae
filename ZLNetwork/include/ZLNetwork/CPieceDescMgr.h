#pragma once
// The piece descriptor file of one download, "<target>.zlfpd2": the URL, path, size, flags and the pieces with
// their confirmed bytes, so a later run resumes where this one stopped. Rewritten in place on every tenth
// confirmed write (and at every stop), deleted when the download completes. One per task; every operation holds
// its lock. A file read back is checked whole before anything in it is used.
//
// Format (little-endian, fields back to back; fixed for good):
//   int32 L (URL bytes with their zero, 1..4096) | uint32 L ^ kCheckMask | L bytes: URL scrambled (store)
//   int32 P (path UTF-16 units with their zero, 1..4096) | 2P bytes UTF-16LE path
//   int64 file size | uint32 flags | uint32 N (1..2) | N x {int64 start, int64 length, int64 confirmed,
//   uint32 reserved}
#include <ZLNetwork/DLRequest.h>
#include <ZLNetwork/critical_section.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace ZLNetwork {

class CPieceDescMgr {
 public:
  static const uint32_t kCheckMask = 0x5A4C4644u;
  static const int32_t kMaxText = 4096;
  static const uint32_t kMaxPieces = 2;

  CPieceDescMgr() = default;
  virtual ~CPieceDescMgr();

  // True when "<path>.zlfpd2" and "<path>.zldt" exist, the piece file passes its checks, names the same path
  // and the same file name (UrlKey) and is not finished; the description then holds what was loaded.
  bool CheckExistTask(DLTaskInfo& info);
  bool UpdateTask(const DLTaskInfo& info);
  bool CloseTask(const DLTaskInfo& info, bool remove);
  bool LoadTask(const std::wstring& fileName, DLTaskInfo& info);
  bool WriteTask(const DLTaskInfo& info);
  static std::string UrlKey(const std::string& url);

  // The file's bytes for a description, and the checked reading of such bytes (false with a reason in `error`
  // for anything that does not hold: lengths, counts, pieces contiguous from 0 and covering the size).
  static std::string Serialize(const DLTaskInfo& info);
  static bool Parse(const char* data, size_t size, DLTaskInfo* info, std::string* error);

  // For tests: how many times the file was written.
  int writes() const { return m_writes; }

 private:
  fund::lock::critical_section m_lock;
  FILE* m_file = nullptr;
  uint32_t m_counter = 0;
  int m_writes = 0;
};

}  // namespace ZLNetwork
